// Eight-lane forms of the cell-kernel arithmetic of cell_arith.h. Include this
// header only from *_sse4.cpp files: its inline functions carry SSE4.1 and
// SSSE3 instructions.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "cell_arith_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <smmintrin.h>

#include "transform/cell_arith.h"

namespace vuk {

inline __m128i add_sat16_x8(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
inline __m128i sub_sat16_x8(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
inline __m128i sub_wrap16_x8(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
// Lanes read as unsigned afterwards: -32768 gives 32768.
inline __m128i mag16_x8(__m128i v) { return _mm_abs_epi16(v); }

// Four 16-bit samples into the low half of a register, and back.
inline __m128i load4_x16(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void store4_x16(int16_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// Eight exact 32-bit sums of 16-bit terms times 16-bit taps.
struct acc32_x8 {
  __m128i lo;
  __m128i hi;
};

inline acc32_x8 acc32_start(int32_t v) { return {_mm_set1_epi32(v), _mm_set1_epi32(v)}; }

// acc += ta * a + tb * b in every lane, exactly (the taps are small, so no
// product pair can reach 2^31).
inline void acc32_add2(acc32_x8& acc, __m128i a, int32_t ta, __m128i b, int32_t tb) {
  const __m128i taps = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(tb) << 16) |
                                                           (static_cast<uint32_t>(ta) & 0xFFFF)));
  acc.lo = _mm_add_epi32(acc.lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps));
  acc.hi = _mm_add_epi32(acc.hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps));
}

// Arithmetic shift of every sum, then a saturating pack to 16 bits.
inline __m128i acc32_finish_sat16(const acc32_x8& acc, int shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  return _mm_packs_epi32(_mm_sra_epi32(acc.lo, count), _mm_sra_epi32(acc.hi, count));
}

// sym_filter_sat16 in eight lanes: lane i filters the line whose centre is
// lane i of `centre` and whose samples at distance k are lane i of
// below[k - 1] and above[k - 1].
template <int N>
inline __m128i sym_filter_sat16_x8(__m128i centre, const __m128i (&below)[N],
                                   const __m128i (&above)[N], const sym_taps<N>& taps,
                                   int32_t round, int shift) {
  acc32_x8 acc = acc32_start(round);
  __m128i pair[N];
  for (int k = 0; k < N; ++k) pair[k] = add_sat16_x8(below[k], above[k]);
  acc32_add2(acc, centre, taps.centre, pair[0], taps.dist[0]);
  int k = 1;
  for (; k + 1 < N; k += 2) acc32_add2(acc, pair[k], taps.dist[k], pair[k + 1], taps.dist[k + 1]);
  if (k < N) acc32_add2(acc, pair[k], taps.dist[k], _mm_setzero_si128(), 0);
  return acc32_finish_sat16(acc, shift);
}

}  // namespace vuk
