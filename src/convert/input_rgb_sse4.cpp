// RGB input converters (codes 1 and 2; SIMD set only): limited-range 4:2:0
// in 7-bit fixed point, chroma from a [1 1]/2 vertical and [1 2 1]/4
// horizontal low-pass centred on the even pixels. Rows are stored bottom-up.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "convert/input_stage.h"
#include "convert/input_store_sse4.h"

namespace vuk {

namespace {

using namespace input_sse4;

constexpr int32_t step = 16; // pixels of each row per step

// Shuffle masks that gather byte `component` of 16 pixels from Bpp loads.
template <int Bpp> struct gather_masks {
  alignas(16) int8_t m[3 * Bpp][16] = {};
  constexpr gather_masks() {
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < Bpp; ++k)
        for (int i = 0; i < 16; ++i) {
          const int byte = i * Bpp + c - 16 * k;
          m[c * Bpp + k][i] =
              static_cast<int8_t>(byte >= 0 && byte < 16 ? byte : -128);
        }
  }
};

template <int Bpp> constexpr gather_masks<Bpp> masks{};

// B, G, R of 16 pixels as 16-bit lanes: [component][half].
struct pixels16 {
  __m128i c[3][2];
};

template <int Bpp> pixels16 load_pixels(const uint8_t *p) {
  __m128i v[Bpp];
  for (int k = 0; k < Bpp; ++k)
    v[k] = load(p + 16 * k);
  pixels16 px;
  const __m128i zero = _mm_setzero_si128();
  for (int c = 0; c < 3; ++c) {
    __m128i bytes = zero;
    for (int k = 0; k < Bpp; ++k) {
      const __m128i m = _mm_load_si128(
          reinterpret_cast<const __m128i *>(masks<Bpp>.m[c * Bpp + k]));
      bytes = _mm_or_si128(bytes, _mm_shuffle_epi8(v[k], m));
    }
    px.c[c][0] = _mm_cvtepu8_epi16(bytes);
    px.c[c][1] = _mm_unpackhi_epi8(bytes, zero);
  }
  return px;
}

// Y = (33 R + 64 G + 12 B + ((B + G) >> 1) + 2112) >> 7, 8 pixels.
__m128i luma8(__m128i b, __m128i g, __m128i r) {
  __m128i s = _mm_add_epi16(_mm_mullo_epi16(r, _mm_set1_epi16(33)),
                            _mm_slli_epi16(g, 6));
  s = _mm_add_epi16(s, _mm_mullo_epi16(b, _mm_set1_epi16(12)));
  s = _mm_add_epi16(s, _mm_srli_epi16(_mm_add_epi16(b, g), 1));
  return _mm_srli_epi16(_mm_add_epi16(s, _mm_set1_epi16(2112)), 7);
}

// (cb * B + cg * G + cr * R + 16448) >> 7; the sum stays within 16 bits.
__m128i chroma8(const __m128i f[3], int16_t cb, int16_t cg, int16_t cr) {
  __m128i s = _mm_mullo_epi16(f[0], _mm_set1_epi16(cb));
  s = _mm_add_epi16(s, _mm_mullo_epi16(f[1], _mm_set1_epi16(cg)));
  s = _mm_add_epi16(s, _mm_mullo_epi16(f[2], _mm_set1_epi16(cr)));
  return _mm_srai_epi16(_mm_add_epi16(s, _mm_set1_epi16(16448)), 7);
}

// The even lanes of two vectors of small non-negative values.
__m128i even_lanes(__m128i a, __m128i b) {
  const __m128i m = _mm_set1_epi32(0xFFFF);
  return _mm_packus_epi32(_mm_and_si128(a, m), _mm_and_si128(b, m));
}

// Output rows of one row pair.
struct rgb_out {
  int16_t *y16[2];
  uint8_t *y8[2];
  int16_t *cr16;
  uint8_t *cr8;
  int16_t *cb16;
  uint8_t *cb8;
};

rgb_out advance(const rgb_out &o, int32_t x) {
  return {{o.y16[0] + x, o.y16[1] + x},
          {o.y8[0] + x, o.y8[1] + x},
          o.cr16 + x / 2,
          o.cr8 + x / 2,
          o.cb16 + x / 2,
          o.cb8 + x / 2};
}

// 16 pixels of both rows; `carry` holds, per component, the vertical average
// of the pixel left of the step in lane 7 (the first pixel's own at the left
// edge).
template <int Bpp>
void rgb_step(const uint8_t *top, const uint8_t *bottom, const rgb_out &o,
              __m128i carry[3], bool left_edge) {
  const pixels16 px[2] = {load_pixels<Bpp>(top), load_pixels<Bpp>(bottom)};
  for (int r = 0; r < 2; ++r) {
    const __m128i lo = luma8(px[r].c[0][0], px[r].c[1][0], px[r].c[2][0]);
    const __m128i hi = luma8(px[r].c[0][1], px[r].c[1][1], px[r].c[2][1]);
    put(o.y8[r], _mm_packus_epi16(lo, hi));
    put(o.y16[r], _mm_slli_epi16(lo, 4));
    put(o.y16[r] + 8, _mm_slli_epi16(hi, 4));
  }
  __m128i f[2]
           [3]; // [half][component], filtered at every lane, used at even lanes
  for (int c = 0; c < 3; ++c) {
    const __m128i p0 = _mm_avg_epu16(px[0].c[c][0], px[1].c[c][0]);
    const __m128i p1 = _mm_avg_epu16(px[0].c[c][1], px[1].c[c][1]);
    if (left_edge)
      carry[c] = _mm_slli_si128(p0, 14);
    const __m128i left0 = _mm_alignr_epi8(p0, carry[c], 14);
    const __m128i right0 = _mm_alignr_epi8(p1, p0, 2);
    const __m128i left1 = _mm_alignr_epi8(p1, p0, 14);
    const __m128i right1 = _mm_srli_si128(p1, 2);
    f[0][c] = _mm_avg_epu16(_mm_avg_epu16(left0, right0), p0);
    f[1][c] = _mm_avg_epu16(_mm_avg_epu16(left1, right1), p1);
    carry[c] = p1;
  }
  const __m128i cb =
      even_lanes(chroma8(f[0], 56, -37, -19), chroma8(f[1], 56, -37, -19));
  const __m128i cr =
      even_lanes(chroma8(f[0], -9, -47, 56), chroma8(f[1], -9, -47, 56));
  put(o.cb16, _mm_slli_epi16(cb, 4));
  put(o.cr16, _mm_slli_epi16(cr, 4));
  const __m128i bytes = _mm_packus_epi16(cb, cr);
  put_low8(o.cb8, bytes);
  put_low8(o.cr8, _mm_srli_si128(bytes, 8));
}

template <int Bpp>
void rgb_pair(const uint8_t *top, const uint8_t *bottom, const rgb_out &o,
              int32_t width) {
  __m128i carry[3] = {};
  const int32_t whole = width & ~(step - 1);
  int32_t x = 0;
  for (; x < whole; x += step)
    rgb_step<Bpp>(top + Bpp * x, bottom + Bpp * x, advance(o, x), carry,
                  x == 0);
  if (x == width)
    return;
  // The last 2, 4, ... 14 pixels: a step on copies, written back in part.
  const int32_t rest = width - x;
  alignas(16) uint8_t in[2][step * Bpp] = {};
  alignas(16) int16_t y16[2][step], c16[2][step / 2];
  alignas(16) uint8_t y8[2][step], c8[2][16];
  std::memcpy(in[0], top + Bpp * x, static_cast<size_t>(Bpp * rest));
  std::memcpy(in[1], bottom + Bpp * x, static_cast<size_t>(Bpp * rest));
  const rgb_out t{{y16[0], y16[1]}, {y8[0], y8[1]}, c16[0], c8[0],
                  c16[1],           c8[1]};
  rgb_step<Bpp>(in[0], in[1], t, carry, x == 0);
  const rgb_out d = advance(o, x);
  for (int r = 0; r < 2; ++r) {
    std::memcpy(d.y16[r], y16[r], static_cast<size_t>(rest) * 2);
    std::memcpy(d.y8[r], y8[r], static_cast<size_t>(rest));
  }
  std::memcpy(d.cr16, c16[0], static_cast<size_t>(rest));
  std::memcpy(d.cb16, c16[1], static_cast<size_t>(rest));
  std::memcpy(d.cr8, c8[0], static_cast<size_t>(rest / 2));
  std::memcpy(d.cb8, c8[1], static_cast<size_t>(rest / 2));
}

template <int Bpp>
void convert_rgb(const input_stage_context &c, const void *picture) {
  const input_band b = converter_band(c);
  const input_source s =
      describe_input_source(c, Bpp == 3 ? input_rgb24 : input_rgb32, picture);
  const ptrdiff_t lp = c.luma_pitch;
  const ptrdiff_t cp = c.chroma_pitch;
  for (int32_t k = b.first_pair; k < b.first_pair + b.pair_count; ++k) {
    // Picture row y is the caller's row H - 1 - y.
    const uint8_t *top = s.luma + (b.height - 1 - 2 * k) * s.luma_pitch;
    const uint8_t *bottom = top - s.luma_pitch;
    const ptrdiff_t r = luma_dest_row(b, 2 * k, 0) * lp;
    const ptrdiff_t ct = chroma_dest_row(b, k, 0) * cp;
    const rgb_out o{{c.input_planes.planes[plane_luma][0] + r,
                     c.input_planes.planes[plane_luma][0] + r + lp},
                    {c.analysis_planes[0] + r, c.analysis_planes[0] + r + lp},
                    c.input_planes.planes[plane_cr][0] + ct,
                    c.analysis_planes[1] + ct,
                    c.input_planes.planes[plane_cb][0] + ct,
                    c.analysis_planes[2] + ct};
    rgb_pair<Bpp>(top, bottom, o, b.width);
  }
}

} // namespace

void convert_in_rgb24_sse4(const input_stage_context *c, const void *p,
                           thread_sync *) {
  convert_rgb<3>(*c, p);
}

void convert_in_rgb32_sse4(const input_stage_context *c, const void *p,
                           thread_sync *) {
  convert_rgb<4>(*c, p);
}

} // namespace vuk
