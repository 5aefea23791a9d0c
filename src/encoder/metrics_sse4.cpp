#include <emmintrin.h>

#include "encoder/metrics.h"

namespace vuk {

namespace {

// e = (s >> 4) - (sat16(r + 8) >> 4); both terms lie in -2048..2047, so the
// saturating subtraction is exact and e * e + e' * e' fits a signed 32-bit lane.
inline __m128i error8(const __m128i s, const __m128i r) {
  const __m128i rounded = _mm_srai_epi16(_mm_adds_epi16(r, _mm_set1_epi16(8)), 4);
  return _mm_subs_epi16(_mm_srai_epi16(s, 4), rounded);
}

// Widens the four non-negative pair sums to 64 bits and adds them to acc.
inline __m128i add_pairs64(__m128i acc, const __m128i pairs) {
  const __m128i zero = _mm_setzero_si128();
  acc = _mm_add_epi64(acc, _mm_unpacklo_epi32(pairs, zero));
  return _mm_add_epi64(acc, _mm_unpackhi_epi32(pairs, zero));
}

inline int32_t error1(int16_t s, int16_t r) {
  int32_t rounded = r + 8;
  if (rounded > 32767) rounded = 32767;
  return (s >> 4) - (rounded >> 4);
}

// Kept out of line so that the narrow rows' early exit below runs without
// this body's stack frame.
[[gnu::noinline]] uint64_t band_error_wide_sse4(const int16_t* src, const int16_t* rec,
                                                int64_t pitch, int32_t width, int32_t rows) {
  __m128i acc = _mm_setzero_si128();
  uint64_t tail = 0;
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t* s = src + y * pitch;
    const int16_t* r = rec + y * pitch;
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i e = error8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)),
                               _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x)));
      acc = add_pairs64(acc, _mm_madd_epi16(e, e));
    }
    if (x + 4 <= width) {
      const __m128i e = error8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + x)),
                               _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + x)));
      acc = add_pairs64(acc, _mm_madd_epi16(e, e));
      x += 4;
    }
    for (; x < width; ++x) {
      const int32_t e = error1(s[x], r[x]);
      tail += static_cast<uint64_t>(e * e);
    }
  }
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
  return lanes[0] + lanes[1] + tail;
}

}  // namespace

uint64_t band_error_sse4(const int16_t* src, const int16_t* rec, int64_t pitch, int32_t width,
                         int32_t rows) {
  // Rows narrower than four samples are all scalar tail, where the vector
  // set-up and the final lane sum only add time: same result, portable loop.
  if (width < 4) return band_error_c(src, rec, pitch, width, rows);
  return band_error_wide_sse4(src, rec, pitch, width, rows);
}

}  // namespace vuk
