// Eight-lane building blocks of the motion-search kernels. Include this header
// only from *_sse4.cpp files: its inline functions carry SSE4.1 and SSSE3
// instructions.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "motion_simd_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vuk {
namespace {

[[gnu::always_inline]] inline __m128i load8_i16(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline __m128i load4_i16(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline void store8_i16(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
[[gnu::always_inline]] inline __m128i load16_u8(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline __m128i load8_u8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
[[gnu::always_inline]] inline uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
[[gnu::always_inline]] inline uint64_t read_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// Eight 8-bit samples of a block W samples wide (8, 4 or 2) from 8 / W
// consecutive rows, zero-extended to 16 bits, in raster order. Reads exactly
// those samples.
template <int W>
[[gnu::always_inline]] inline __m128i rows_u8_as_i16(const uint8_t* p, ptrdiff_t pitch) {
  static_assert(W == 8 || W == 4 || W == 2);
  if constexpr (W == 8) {
    return _mm_cvtepu8_epi16(load8_u8(p));
  } else if constexpr (W == 4) {
    const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(read_u32(p))),
                                         _mm_cvtsi32_si128(static_cast<int>(read_u32(p + pitch))));
    return _mm_cvtepu8_epi16(v);
  } else {
    const uint64_t v = read_u16(p) | read_u16(p + pitch) << 16 | read_u16(p + 2 * pitch) << 32 |
                       read_u16(p + 3 * pitch) << 48;
    return _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(v)));
  }
}

// acc += the squares of a - b, each difference saturated to 16 bits; pairs of
// squares are added into the four 32-bit lanes, wrapping.
[[gnu::always_inline]] inline __m128i add_sq_diff(__m128i acc, __m128i a, __m128i b) {
  const __m128i d = _mm_subs_epi16(a, b);
  return _mm_add_epi32(acc, _mm_madd_epi16(d, d));
}

// acc += the squared differences of a W x H block of 16-bit samples, a
// against b, both `pitch` samples per row. Rows go in groups of eight
// samples; the four-sample remainders of two rows share a group.
template <int W, int H>
[[gnu::always_inline]] inline __m128i sse16_block(__m128i acc, const int16_t* a, const int16_t* b,
                                                  ptrdiff_t pitch) {
  static_assert(W % 4 == 0 && H % 2 == 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x + 8 <= W; x += 8)
      acc = add_sq_diff(acc, load8_i16(a + y * pitch + x), load8_i16(b + y * pitch + x));
  if constexpr (W % 8 == 4) {
    constexpr int x = W - 4;
    for (int y = 0; y < H; y += 2) {
      const __m128i av =
          _mm_unpacklo_epi64(load4_i16(a + y * pitch + x), load4_i16(a + (y + 1) * pitch + x));
      const __m128i bv =
          _mm_unpacklo_epi64(load4_i16(b + y * pitch + x), load4_i16(b + (y + 1) * pitch + x));
      acc = add_sq_diff(acc, av, bv);
    }
  }
  return acc;
}

[[gnu::always_inline]] inline uint32_t sum_lanes_u32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

}  // namespace
}  // namespace vuk
