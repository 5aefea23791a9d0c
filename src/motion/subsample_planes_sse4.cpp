// The SIMD forms of the sub-sample plane kernels: eight columns per step with
// 16-bit multiply-add pairs; the half phase folds the mirrored samples into
// saturated pair sums first, which halves its products.
#include <cstddef>

#include "motion/motion_simd_sse4.h"
#include "motion/subsample_filters.h"
#include "motion/subsample_planes.h"

namespace vuk {

namespace {

using namespace subsample;

// Eight 16-bit values clamped to 0..255 as bytes.
[[gnu::always_inline]] inline void store8_u8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

[[gnu::always_inline]] inline __m128i tap_pair(int16_t a, int16_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(
      static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}

// Sums of eight outputs in two halves of four 32-bit lanes.
struct sum8 {
  __m128i lo, hi;
};

[[gnu::always_inline]] inline void add_pair(sum8& s, __m128i a, __m128i b, int16_t ta, int16_t tb) {
  const __m128i t = tap_pair(ta, tb);
  s.lo = _mm_add_epi32(s.lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), t));
  s.hi = _mm_add_epi32(s.hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), t));
}

// S of the phases P0..P1 over v[0..Taps-1] (the samples at offsets -lead..):
// the quarter and three-quarter phases share each unpacked sample pair; the
// half phase folds the mirrored samples into saturated pair sums first.
template <int Taps, int P0, int P1>
[[gnu::always_inline]] inline void filter_sums(const __m128i* v, sum8* s) {
  using f = filter<Taps>;
  for (int p = P0; p <= P1; ++p) s[p - P0] = {_mm_setzero_si128(), _mm_setzero_si128()};
  if constexpr (P0 <= 2 && P1 >= 2) {
    __m128i pair[Taps / 2];
    for (int j = 0; j < Taps / 2; ++j) pair[j] = _mm_adds_epi16(v[j], v[Taps - 1 - j]);
    for (int j = 0; j < Taps / 2; j += 2)
      add_pair(s[2 - P0], pair[j], pair[j + 1], f::tap[2][j], f::tap[2][j + 1]);
  }
  if constexpr (P0 == 1) {
    for (int k = 0; k < Taps; k += 2) {
      const __m128i lo = _mm_unpacklo_epi16(v[k], v[k + 1]);
      const __m128i hi = _mm_unpackhi_epi16(v[k], v[k + 1]);
      for (int p : {1, 3}) {
        const __m128i t = tap_pair(f::tap[p][k], f::tap[p][k + 1]);
        s[p - P0].lo = _mm_add_epi32(s[p - P0].lo, _mm_madd_epi16(lo, t));
        s[p - P0].hi = _mm_add_epi32(s[p - P0].hi, _mm_madd_epi16(hi, t));
      }
    }
  }
}

// S of the phases P0..P1 at eight consecutive outputs along a row of samples
// (at: the first output's position), as the sums of the even outputs (0, 2,
// 4, 6) and of the odd ones: each multiply-add takes two neighbouring samples
// straight from a load, so no sample pairs need unpacking; the half phase
// adds each load to the pair-swapped load of its mirror.
struct even_odd {
  __m128i even, odd;
};

template <int Taps, int P0, int P1>
[[gnu::always_inline]] inline void row_sums(const int16_t* at, even_odd* s) {
  using f = filter<Taps>;
  const int16_t* first = at - f::lead;
  for (int p = P0; p <= P1; ++p) s[p - P0] = {_mm_setzero_si128(), _mm_setzero_si128()};
  auto add = [](even_odd& e, __m128i a, __m128i b, __m128i t) {
    e.even = _mm_add_epi32(e.even, _mm_madd_epi16(a, t));
    e.odd = _mm_add_epi32(e.odd, _mm_madd_epi16(b, t));
  };
  if constexpr (P0 <= 2 && P1 >= 2) {
    const __m128i swap = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    auto mirrored = [&](int j, int o) {
      return _mm_adds_epi16(load8_i16(first + j + o),
                            _mm_shuffle_epi8(load8_i16(first + Taps - 2 - j + o), swap));
    };
    for (int j = 0; j < Taps / 2; j += 2)
      add(s[2 - P0], mirrored(j, 0), mirrored(j, 1), tap_pair(f::tap[2][j], f::tap[2][j + 1]));
  }
  if constexpr (P0 == 1) {
    for (int k = 0; k < Taps; k += 2) {
      const __m128i even = load8_i16(first + k), odd = load8_i16(first + k + 1);
      for (int p : {1, 3}) add(s[p - P0], even, odd, tap_pair(f::tap[p][k], f::tap[p][k + 1]));
    }
  }
}

// (S + round) >> shift of the even and odd outputs, saturated to 16 bits, in
// the order of the outputs.
template <int32_t Round, int Shift>
[[gnu::always_inline]] inline __m128i round_shift(const even_odd& s) {
  const __m128i r = _mm_set1_epi32(Round);
  const __m128i v = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s.even, r), Shift),
                                    _mm_srai_epi32(_mm_add_epi32(s.odd, r), Shift));
  return _mm_shuffle_epi8(v, _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}

// (S + round) >> shift, saturated to 16 bits.
template <int32_t Round, int Shift>
[[gnu::always_inline]] inline __m128i round_shift(const sum8& s) {
  const __m128i r = _mm_set1_epi32(Round);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(s.lo, r), Shift),
                         _mm_srai_epi32(_mm_add_epi32(s.hi, r), Shift));
}

template <int Taps>
[[gnu::always_inline]] inline void load_column(const int16_t* at, ptrdiff_t pitch, __m128i* v) {
  for (int k = 0; k < Taps; ++k) v[k] = load8_i16(at + (k - filter<Taps>::lead) * pitch);
}

template <int Taps, bool HalfOnly, bool Chroma>
void subsample_planes(const int16_t* source, uint8_t* const* planes, uint32_t width,
                      int32_t first_row, int32_t row_pairs, uint32_t pitch, int16_t* scratch) {
  using f = filter<Taps>;
  constexpr int p0 = first_phase(HalfOnly), p1 = last_phase(HalfOnly);
  const ptrdiff_t P = pitch;
  const int32_t w = static_cast<int32_t>(width);
  const int32_t end_row = first_row + 2 * row_pairs;
  __m128i v[Taps];

  sum8 s[p1 - p0 + 1];
  even_odd r[p1 - p0 + 1];
  for (int32_t y = first_row; y < end_row; ++y) {
    const int16_t* row = source + y * P;
    for (int32_t x = 0; x < w; x += 8) {
      row_sums<Taps, p0, p1>(row + x, r);
      for (int p = p0; p <= p1; ++p)
        store8_u8(planes[plane_of(Chroma, 0, p)] + y * P + x,
                  round_shift<f::round, f::shift>(r[p - p0]));
    }
  }

  // Every vertical phase in one pass over the source columns: each
  // intermediate row goes to scratch, and rounded to 8 bits to the plane of
  // its vertical phase alone.
  const __m128i eight = _mm_set1_epi16(8);
  for (int32_t y = first_row; y < end_row; y += 2)
    for (int second = 0; second < 2; ++second) {
      const int32_t row = y + second;
      int16_t* t[p1 - p0 + 1];
      uint8_t* vertical[p1 - p0 + 1];
      for (int q = p0; q <= p1; ++q) {
        t[q - p0] = scratch + scratch_row(HalfOnly, q, second) * P + scratch_lead;
        vertical[q - p0] = planes[plane_of(Chroma, q, 0)] + row * P;
      }
      for (int32_t u = -8; u < w + 8; u += 8) {
        load_column<Taps>(source + row * P + u, P, v);
        filter_sums<Taps, p0, p1>(v, s);
        for (int q = p0; q <= p1; ++q) {
          const __m128i m = round_shift<f::mid_round, f::mid_shift>(s[q - p0]);
          store8_i16(t[q - p0] + u, m);
          if (u >= 0) store8_u8(vertical[q - p0] + u, _mm_srai_epi16(_mm_adds_epi16(m, eight), 4));
        }
      }
      for (int q = p0; q <= p1; ++q)
        for (int32_t x = 0; x < w; x += 8) {
          row_sums<Taps, p0, p1>(t[q - p0] + x, r);
          for (int p = p0; p <= p1; ++p)
            store8_u8(planes[plane_of(Chroma, q, p)] + row * P + x,
                      round_shift<f::round, f::shift>(r[p - p0]));
        }
    }
}

}  // namespace

#define VUK_DEFINE_SUBSAMPLE_PLANE_KERNEL(name, taps, half_only, chroma)                          \
  void name##_sse4(const int16_t* source, uint8_t* const* planes, uint32_t width,                 \
                   int32_t first_row, int32_t row_pairs, uint32_t pitch, int16_t* scratch) {      \
    subsample_planes<taps, half_only, chroma>(source, planes, width, first_row, row_pairs, pitch, \
                                              scratch);                                           \
  }
VUK_SUBSAMPLE_PLANE_KERNELS(VUK_DEFINE_SUBSAMPLE_PLANE_KERNEL)
#undef VUK_DEFINE_SUBSAMPLE_PLANE_KERNEL

}  // namespace vuk
