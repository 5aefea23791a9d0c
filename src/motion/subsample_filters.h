// The filters of the sub-sample plane kernels (subsample_planes.h), shared by
// their portable and SIMD forms.
#pragma once

#include <cstdint>

namespace vuk::subsample {

// Taps of phases 1..3 (a quarter, a half, three quarters of a sample) on the
// samples at offsets -lead .. Taps - 1 - lead from the output position; the
// same taps serve both directions. Row 0 is unused.
template <int Taps>
struct filter;

template <>
struct filter<8> {
  static constexpr int lead = 3;
  static constexpr int16_t tap[4][8] = {{0, 0, 0, 0, 0, 0, 0, 0},
                                        {-2, 10, -36, 228, 71, -20, 6, -1},
                                        {-2, 11, -38, 157, 157, -38, 11, -2},
                                        {-1, 6, -20, 71, 228, -36, 10, -2}};
  // One pass to 8 bits: (S + round) >> shift; the vertical intermediate:
  // (S + mid_round) >> mid_shift, at the source's 16x scale.
  static constexpr int32_t round = 2048, shift = 12;
  static constexpr int32_t mid_round = 128, mid_shift = 8;
};

template <>
struct filter<4> {
  static constexpr int lead = 1;
  static constexpr int16_t tap[4][4] = {
      {0, 0, 0, 0}, {-5, 55, 16, -2}, {-4, 36, 36, -4}, {-2, 16, 55, -5}};
  static constexpr int32_t round = 512, shift = 10;
  static constexpr int32_t mid_round = 32, mid_shift = 6;
};

template <int Taps>
constexpr bool filter_is_sound() {
  using f = filter<Taps>;
  for (int p = 1; p <= 3; ++p) {
    int sum = 0;
    for (int k = 0; k < Taps; ++k) sum += f::tap[p][k];
    // The gain is undone by the intermediate's shift, which keeps the 16x
    // scale; one pass to 8 bits shifts 4 more.
    if (sum != (1 << f::mid_shift)) return false;
    if (f::shift != f::mid_shift + 4) return false;
    for (int k = 0; k < Taps; ++k) {
      // The half phase is symmetric (its pair sums rest on it), and the
      // three-quarter phase mirrors the quarter phase.
      if (f::tap[2][k] != f::tap[2][Taps - 1 - k]) return false;
      if (f::tap[3][k] != f::tap[1][Taps - 1 - k]) return false;
    }
  }
  return true;
}
static_assert(filter_is_sound<8>() && filter_is_sound<4>());

// Which phases a member computes: 1..3, or the half phase alone.
constexpr int first_phase(bool half_only) { return half_only ? 2 : 1; }
constexpr int last_phase(bool half_only) { return half_only ? 2 : 3; }

// The plane of vertical phase q and horizontal phase p (quarter samples).
constexpr int plane_of(bool chroma, int q, int p) {
  return chroma ? 2 * (q / 2) + p / 2 : 4 * q + p;
}

// Scratch row of vertical phase q and of the first or second row of a pair.
constexpr int scratch_row(bool half_only, int q, int second) {
  return half_only ? second : 2 * (q - 1) + second;
}

// Column u of a scratch row lies at sample u + scratch_lead.
constexpr int scratch_lead = 8;

}  // namespace vuk::subsample
