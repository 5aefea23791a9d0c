// The portable forms of the sub-sample plane kernels, one template for all
// five members. They take the SIMD forms' saturation points (mirrored pair
// sums of the half phase, the vertical intermediate), so both forms agree on
// every input.
#include "motion/subsample_planes.h"

#include <cstddef>

#include "core/sample_arith.h"
#include "motion/subsample_filters.h"

namespace vuk {

namespace {

using namespace subsample;

uint8_t clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// S of phase p over the samples at(k - lead), k = 0..Taps-1.
template <int Taps, class At>
int32_t filter_sum(int p, At at) {
  using f = filter<Taps>;
  int32_t s = 0;
  if (p == 2) {
    for (int j = 0; j < Taps / 2; ++j)
      s += f::tap[2][j] * sat16(int32_t{at(j - f::lead)} + at(Taps - 1 - j - f::lead));
  } else {
    for (int k = 0; k < Taps; ++k) s += f::tap[p][k] * at(k - f::lead);
  }
  return s;
}

template <int Taps, bool HalfOnly, bool Chroma>
void subsample_planes(const int16_t* source, uint8_t* const* planes, uint32_t width,
                      int32_t first_row, int32_t row_pairs, uint32_t pitch, int16_t* scratch) {
  using f = filter<Taps>;
  constexpr int p0 = first_phase(HalfOnly), p1 = last_phase(HalfOnly);
  const ptrdiff_t P = pitch;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t end_row = first_row + 2 * row_pairs;

  // Phases along the row.
  for (int32_t y = first_row; y < end_row; ++y) {
    const int16_t* row = source + y * P;
    for (int p = p0; p <= p1; ++p) {
      uint8_t* out = planes[plane_of(Chroma, 0, p)] + y * P;
      for (int32_t x = 0; x < w; ++x)
        out[x] =
            clamp8((filter_sum<Taps>(p, [&](int o) { return row[x + o]; }) + f::round) >> f::shift);
    }
  }

  // Vertical and two-dimensional phases, a row pair at a time.
  for (int32_t y = first_row; y < end_row; y += 2)
    for (int second = 0; second < 2; ++second) {
      const int32_t row = y + second;
      for (int q = p0; q <= p1; ++q) {
        int16_t* t = scratch + scratch_row(HalfOnly, q, second) * P + scratch_lead;
        for (int32_t u = -4; u < w + 4; ++u) {
          const int16_t* col = source + row * P + u;
          t[u] = sat16((filter_sum<Taps>(q, [&](int o) { return col[o * P]; }) + f::mid_round) >>
                       f::mid_shift);
        }
        uint8_t* vertical = planes[plane_of(Chroma, q, 0)] + row * P;
        for (int32_t x = 0; x < w; ++x) vertical[x] = clamp8(sat16(t[x] + 8) >> 4);
        for (int p = p0; p <= p1; ++p) {
          uint8_t* out = planes[plane_of(Chroma, q, p)] + row * P;
          for (int32_t x = 0; x < w; ++x)
            out[x] = clamp8((filter_sum<Taps>(p, [&](int o) { return t[x + o]; }) + f::round) >>
                            f::shift);
        }
      }
    }
}

}  // namespace

#define VUK_DEFINE_SUBSAMPLE_PLANE_KERNEL(name, taps, half_only, chroma)                          \
  void name##_c(const int16_t* source, uint8_t* const* planes, uint32_t width, int32_t first_row, \
                int32_t row_pairs, uint32_t pitch, int16_t* scratch) {                            \
    subsample_planes<taps, half_only, chroma>(source, planes, width, first_row, row_pairs, pitch, \
                                              scratch);                                           \
  }
VUK_SUBSAMPLE_PLANE_KERNELS(VUK_DEFINE_SUBSAMPLE_PLANE_KERNEL)
#undef VUK_DEFINE_SUBSAMPLE_PLANE_KERNEL

}  // namespace vuk
