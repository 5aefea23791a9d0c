// SIMD building blocks of the output members. Included only by *_sse4.cpp
// files; everything here has internal linkage, so no SSE4.1 code can be
// merged into a portable file.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "output_simd_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <smmintrin.h>

#include <cstdint>
#include <cstring>

namespace vuk {
namespace {

// Ordinary loads and stores. The output rows are the caller's picture,
// which the caller usually reads soon after (to show or to write out);
// streaming stores that bypass the cache measured no faster on a whole 1080p
// picture and up to twice as slow on pictures that stay in the cache.
inline __m128i load_samples(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store_bytes(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// 8-bit rule for 16 samples: clamp((x + 8) >> 4, 0, 255); the saturating add
// keeps the top of the range at 255.
inline __m128i to_u8(__m128i a, __m128i b) {
  const __m128i r = _mm_set1_epi16(8);
  return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(a, r), 4),
                          _mm_srai_epi16(_mm_adds_epi16(b, r), 4));
}

// 10-bit rule: clamp((x + 2) >> 2, 0, 1023).
inline __m128i to_w10(__m128i a) {
  const __m128i v = _mm_srai_epi16(_mm_adds_epi16(a, _mm_set1_epi16(2)), 2);
  return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(1023));
}

// 16-bit rule: clamp(x, 0, 4095) << 4.
inline __m128i to_w16(__m128i a) {
  const __m128i v = _mm_min_epi16(_mm_max_epi16(a, _mm_setzero_si128()), _mm_set1_epi16(4095));
  return _mm_slli_epi16(v, 4);
}

// Runs `step` over n elements of `Block` source samples from each of the
// sources, writing OutBytes per element. A row's last partial block is a
// whole block flush with the row's end (it stores again values already
// stored); in a row shorter than one block it goes through zero-padded
// copies. Nothing past n is read or written.
template <int Block, int OutBytes, int Sources, class Step>
inline void run_blocks(uint8_t* d, const int16_t* const (&src)[Sources], int32_t n, Step&& step) {
  const int16_t* s[Sources];
  auto block_at = [&](int32_t i) {
    for (int k = 0; k < Sources; ++k) s[k] = src[k] + i;
    step(d + static_cast<int64_t>(i) * OutBytes, s);
  };
  int32_t i = 0;
  for (; i + Block <= n; i += Block) block_at(i);
  if (i == n) return;
  if (n >= Block) return block_at(n - Block);
  alignas(16) int16_t tmp[Sources][Block] = {};
  alignas(16) uint8_t out[Block * OutBytes];
  for (int k = 0; k < Sources; ++k) {
    std::memcpy(tmp[k], src[k], sizeof(int16_t) * n);
    s[k] = tmp[k];
  }
  step(out, s);
  std::memcpy(d, out, static_cast<size_t>(n) * OutBytes);
}

// Runs `step` over the pixels of two output rows that share one chroma row:
// each step takes 8 chroma samples and 16 luma samples per row and writes 16
// pixels of PixelBytes into each row. With Neighbour the step also reads the
// chroma sample after its block; the blocks that lack it, and the last partial
// block, go through copies padded with the row's last chroma sample. Without
// it the last partial block is a whole block flush with the row's end, as in
// run_blocks.
template <int PixelBytes, bool Neighbour, class Step>
inline void run_pixel_blocks(uint8_t* d0, uint8_t* d1, const int16_t* y0, const int16_t* y1,
                             const int16_t* cb, const int16_t* cr, int32_t width, Step&& step) {
  const int32_t n = width / 2;
  const int32_t full = Neighbour ? (n > 8 ? (n - 1) / 8 * 8 : 0) : n - n % 8;
  auto block_at = [&](int32_t j) {
    const int64_t o = int64_t{2} * j * PixelBytes;
    step(d0 + o, d1 + o, y0 + 2 * j, y1 + 2 * j, cb + j, cr + j);
  };
  for (int32_t j = 0; j < full; j += 8) block_at(j);
  const int32_t rest = n - full;
  if (rest == 0) return;
  if (!Neighbour && full > 0) return block_at(n - 8);
  alignas(16) int16_t ty[2][16] = {};
  alignas(16) int16_t tc[2][16];
  alignas(16) uint8_t out[2][16 * PixelBytes];
  std::memcpy(ty[0], y0 + 2 * full, sizeof(int16_t) * 2 * rest);
  std::memcpy(ty[1], y1 + 2 * full, sizeof(int16_t) * 2 * rest);
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t at = full + (i < rest ? i : rest - 1);
    tc[0][i] = cb[at];
    tc[1][i] = cr[at];
  }
  step(out[0], out[1], ty[0], ty[1], tc[0], tc[1]);
  const size_t bytes = static_cast<size_t>(2 * rest) * PixelBytes;
  std::memcpy(d0 + int64_t{2} * full * PixelBytes, out[0], bytes);
  std::memcpy(d1 + int64_t{2} * full * PixelBytes, out[1], bytes);
}

}  // namespace
}  // namespace vuk
