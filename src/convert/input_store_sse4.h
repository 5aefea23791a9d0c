// Loads and stores of the SIMD input converters. Included only by *_sse4.cpp
// files, which are all built with the same SIMD flags.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "input_store_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <smmintrin.h>

#include <cstdint>

namespace vuk::input_sse4 {

inline __m128i load(const uint8_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// Ordinary stores, not streaming ones: the frame analysis reads the planes
// right after the conversion, and bypassing the cache made the SIMD
// converters slower than the portable ones (the whole 1080p input stage too).
inline void put(void *p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i *>(p), v);
}

inline void put_low8(void *p, __m128i v) {
  _mm_storel_epi64(static_cast<__m128i *>(p), v);
}

} // namespace vuk::input_sse4
