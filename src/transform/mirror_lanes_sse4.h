// Eight-sample helpers shared by the SSE4.1 files of the transform's mirror
// and decimation routines. Include only from *_sse4.cpp files.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "mirror_lanes_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <tmmintrin.h>

#include <cstdint>

namespace vuk::mirror_lanes {

inline __m128i load8(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

inline void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Samples 7..0 of v in lanes 0..7.
inline __m128i reverse8(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
}

// Samples -8..-1 take 7..0 and samples width..width+7 take width-1..width-8.
inline void mirror_row_ends(int16_t* row, int32_t width) {
  store8(row - 8, reverse8(load8(row)));
  store8(row + width, reverse8(load8(row + width - 8)));
}

}  // namespace vuk::mirror_lanes
