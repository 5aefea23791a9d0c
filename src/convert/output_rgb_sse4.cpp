// SIMD RGB output members (codes 0-2). All arithmetic is in 16-bit lanes: the
// products wrap modulo 2^16 and the sums saturate, which is part of the
// defined result (very bright luma wraps to black).
#include "convert/output_converter.h"
#include "convert/output_rows.h"
#include "convert/output_simd_sse4.h"

namespace vuk {

namespace {

// Shuffle masks that spread 16 bytes of one channel over 48 bytes of B, G, R
// triplets: mask[k][c] places channel c into output vector k.
struct rgb24_masks {
  alignas(16) int8_t mask[3][3][16];
};

constexpr rgb24_masks make_rgb24_masks() {
  rgb24_masks m{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < 16; ++b) {
        const int q = 16 * k + b;
        m.mask[k][c][b] = static_cast<int8_t>(q % 3 == c ? q / 3 : -128);
      }
  return m;
}

constexpr rgb24_masks rgb24_shuffle = make_rgb24_masks();

inline __m128i load_mask(int k, int c) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(rgb24_shuffle.mask[k][c]));
}

// Y' = (sat(Y + 8) >> 4) - 16; T = sat(74 Y' + (Y' >> 1)) with the product wrapping.
inline __m128i luma_term(__m128i y) {
  const __m128i yp =
      _mm_sub_epi16(_mm_srai_epi16(_mm_adds_epi16(y, _mm_set1_epi16(8)), 4), _mm_set1_epi16(16));
  return _mm_adds_epi16(_mm_mullo_epi16(yp, _mm_set1_epi16(74)), _mm_srai_epi16(yp, 1));
}

// (sat(c + 8) >> 4) - 128
inline __m128i chroma_value(__m128i c) {
  return _mm_sub_epi16(_mm_srai_epi16(_mm_adds_epi16(c, _mm_set1_epi16(8)), 4),
                       _mm_set1_epi16(128));
}

// The three channel terms of 8 pixels, each already sat(term + 32).
struct chroma_terms {
  __m128i b, g, r;
};

inline chroma_terms terms_of(__m128i cb, __m128i cr) {
  const __m128i round = _mm_set1_epi16(32);
  const __m128i bc = _mm_mullo_epi16(cb, _mm_set1_epi16(129));
  const __m128i gc = _mm_adds_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(-25)),
                                    _mm_mullo_epi16(cr, _mm_set1_epi16(-52)));
  const __m128i rc = _mm_mullo_epi16(cr, _mm_set1_epi16(102));
  return {_mm_adds_epi16(bc, round), _mm_adds_epi16(gc, round), _mm_adds_epi16(rc, round)};
}

// sat(T + term) >> 6, clamped to bytes, for 16 pixels.
inline __m128i channel(__m128i t_lo, __m128i t_hi, __m128i term_lo, __m128i term_hi) {
  return _mm_packus_epi16(_mm_srai_epi16(_mm_adds_epi16(t_lo, term_lo), 6),
                          _mm_srai_epi16(_mm_adds_epi16(t_hi, term_hi), 6));
}

template <int PixelBytes>
inline void store_pixels(uint8_t* d, __m128i b, __m128i g, __m128i r) {
  if constexpr (PixelBytes == 3) {
    for (int k = 0; k < 3; ++k) {
      const __m128i v = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(b, load_mask(k, 0)), _mm_shuffle_epi8(g, load_mask(k, 1))),
          _mm_shuffle_epi8(r, load_mask(k, 2)));
      store_bytes(d + 16 * k, v);
    }
  } else {
    // B, G, R, R: the fourth byte repeats red.
    const __m128i bg_lo = _mm_unpacklo_epi8(b, g), bg_hi = _mm_unpackhi_epi8(b, g);
    const __m128i rr_lo = _mm_unpacklo_epi8(r, r), rr_hi = _mm_unpackhi_epi8(r, r);
    store_bytes(d, _mm_unpacklo_epi16(bg_lo, rr_lo));
    store_bytes(d + 16, _mm_unpackhi_epi16(bg_lo, rr_lo));
    store_bytes(d + 32, _mm_unpacklo_epi16(bg_hi, rr_hi));
    store_bytes(d + 48, _mm_unpackhi_epi16(bg_hi, rr_hi));
  }
}

template <int PixelBytes>
struct rgb_rows_sse4 {
  static void pixel_pair(uint8_t* d0, uint8_t* d1, const int16_t* y0, const int16_t* y1,
                         const int16_t* cb, const int16_t* cr, int32_t w) {
    run_pixel_blocks<PixelBytes, true>(
        d0, d1, y0, y1, cb, cr, w,
        [](uint8_t* o0, uint8_t* o1, const int16_t* l0, const int16_t* l1,
                             const int16_t* cb_row, const int16_t* cr_row) {
          // Even pixels take C[j], odd ones sat(C[j] + C[j+1]) >> 1.
          const __m128i cb0 = load_samples(cb_row);
          const __m128i cr0 = load_samples(cr_row);
          const __m128i cb1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb_row + 1));
          const __m128i cr1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr_row + 1));
          const chroma_terms even = terms_of(chroma_value(cb0), chroma_value(cr0));
          const chroma_terms odd =
              terms_of(chroma_value(_mm_srai_epi16(_mm_adds_epi16(cb0, cb1), 1)),
                       chroma_value(_mm_srai_epi16(_mm_adds_epi16(cr0, cr1), 1)));
          const chroma_terms lo = {_mm_unpacklo_epi16(even.b, odd.b),
                                   _mm_unpacklo_epi16(even.g, odd.g),
                                   _mm_unpacklo_epi16(even.r, odd.r)};
          const chroma_terms hi = {_mm_unpackhi_epi16(even.b, odd.b),
                                   _mm_unpackhi_epi16(even.g, odd.g),
                                   _mm_unpackhi_epi16(even.r, odd.r)};
          const int16_t* const luma[2] = {l0, l1};
          uint8_t* const out[2] = {o0, o1};
          for (int row = 0; row < 2; ++row) {
            const __m128i t_lo = luma_term(load_samples(luma[row]));
            const __m128i t_hi = luma_term(load_samples(luma[row] + 8));
            store_pixels<PixelBytes>(out[row], channel(t_lo, t_hi, lo.b, hi.b),
                                         channel(t_lo, t_hi, lo.g, hi.g),
                                         channel(t_lo, t_hi, lo.r, hi.r));
          }
        });
  }
};

}  // namespace

void convert_out_rgb24_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_packed_rows<rgb_rows_sse4<3>>(s, o, p, 1);
}
void convert_out_rgb32_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_packed_rows<rgb_rows_sse4<4>>(s, o, p, 2);
}

}  // namespace vuk
