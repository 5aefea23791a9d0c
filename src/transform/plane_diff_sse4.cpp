/*
 * Subtracts one plane from another over a four-row strip, eight samples at a time, clamping
 * results instead of wrapping.
 */
#include <smmintrin.h>

#include "transform/plane_diff.h"

namespace vuk {

void subtract_planes_sat16(const int16_t* a, const int16_t* b, ptrdiff_t pitch, int16_t* out,
                           int32_t width) {
  for (int r = 0; r < 4; ++r) {
    const int16_t* ra = a + r * pitch;
    const int16_t* rb = b + r * pitch;
    int16_t* ro = out + r * pitch;
    // A width of 12 takes two steps, x = 0 and 8, so columns 12 to 15 are written too.
    for (int32_t x = 0; x < width; x += 8) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(ro + x), _mm_subs_epi16(va, vb));
    }
  }
}

}  // namespace vuk
