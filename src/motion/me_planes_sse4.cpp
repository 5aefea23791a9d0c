// The SIMD-only kernels of the motion-search planes: the luma base planes
// (phase plane 0, pyramid level 1, level-0 and plane-0 borders), the chroma
// conversion and the dual border kernels, which write a 16-bit border and its
// 8-bit conversion in one pass. The 16-bit borders use core/border.h's side
// rule and row kernels, so they equal the plain border extension.
#include <cstddef>

#include "core/border.h"
#include "motion/me_planes.h"
#include "motion/motion_simd_sse4.h"

namespace vuk {

namespace {

constexpr int32_t luma_border = 16;
constexpr int32_t chroma_border = 8;
// Samples of a work row before its column 0.
constexpr int32_t work_lead = 8;

bool band_above(int32_t position) { return (position & 2) != 0; }
bool band_below(int32_t position) { return (position & 1) != 0; }

// Eight 16-bit samples to 8 bits.
[[gnu::always_inline]] inline __m128i to_8bit(__m128i v) {
  return _mm_srai_epi16(_mm_adds_epi16(v, _mm_set1_epi16(8)), 4);
}
[[gnu::always_inline]] inline void store8_as_u8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}
uint8_t to_8bit(int32_t v) {
  const int32_t s = v + 8 > 32767 ? 32767 : v + 8;
  const int32_t r = s >> 4;
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

// Converts `width` samples (a multiple of 8) of a row.
void convert_row(const int16_t* row16, uint8_t* row8, int32_t width) {
  for (int32_t x = 0; x < width; x += 8) store8_as_u8(row8 + x, to_8bit(load8_i16(row16 + x)));
}

// Fills `count` samples (a multiple of 8) of both planes with v and its
// conversion.
void fill_dual(int16_t* p16, uint8_t* p8, int32_t count, int32_t v) {
  const __m128i w = _mm_set1_epi16(static_cast<int16_t>(v));
  const uint8_t b = to_8bit(v);
  for (int32_t i = 0; i < count; i += 8) {
    store8_i16(p16 + i, w);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p8 + i), _mm_set1_epi8(static_cast<char>(b)));
  }
}

// The side borders of `rows` rows from row16 / row8 on; the first (last)
// row is the picture's first (last) when first_edge (last_edge) is set.
template <int32_t Border>
void dual_sides(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch, int32_t rows,
                bool first_edge, bool last_edge) {
  const ptrdiff_t p = pitch;
  for (int32_t r = 0; r < rows; ++r) {
    int16_t* row = row16 + r * p;
    uint8_t* row8r = row8 + r * p;
    const int16_t* up = r == 0 && first_edge ? row : row - p;
    const int16_t* down = r == rows - 1 && last_edge ? row : row + p;
    const int32_t w = width - 1;
    fill_dual(row - Border, row8r - Border, Border, side_border_value(up[0], row[0], down[0]));
    fill_dual(row + width, row8r + width, Border, side_border_value(up[w], row[w], down[w]));
  }
}

// The rows beyond an edge row: the 16-bit rows by the core row kernel, then
// their conversion.
template <int32_t Border>
void dual_rows(int16_t* edge16, uint8_t* edge8, int32_t span, int32_t step, int32_t margin) {
  if constexpr (Border == luma_border)
    pad_plane16_luma_rows(edge16, span, step, margin);
  else
    pad_plane16_chroma_rows(edge16, span, step, margin);
  const ptrdiff_t s = step;
  for (int32_t k = 1; k <= Border; ++k)
    convert_row(edge16 - margin + k * s, edge8 - margin + k * s, span);
}

// The vertical low-pass into a work row: the pairs of rows at mirrored taps
// (-19, 32, 115) summed with saturation first.
void low_pass_rows(const int16_t* const* rows, int16_t* out, int32_t width) {
  const __m128i taps12 = _mm_set1_epi32((uint32_t{32} << 16) | static_cast<uint16_t>(-19));
  const __m128i taps3r = _mm_set1_epi32((uint32_t{64} << 16) | 115);
  const __m128i one = _mm_set1_epi16(1);
  for (int32_t x = 0; x < width; x += 8) {
    const __m128i s1 = _mm_adds_epi16(load8_i16(rows[0] + x), load8_i16(rows[5] + x));
    const __m128i s2 = _mm_adds_epi16(load8_i16(rows[1] + x), load8_i16(rows[4] + x));
    const __m128i s3 = _mm_adds_epi16(load8_i16(rows[2] + x), load8_i16(rows[3] + x));
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s1, s2), taps12),
                                     _mm_madd_epi16(_mm_unpacklo_epi16(s3, one), taps3r));
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s1, s2), taps12),
                                     _mm_madd_epi16(_mm_unpackhi_epi16(s3, one), taps3r));
    store8_i16(out + x, _mm_packs_epi32(_mm_srai_epi32(lo, 7), _mm_srai_epi32(hi, 7)));
  }
}

// The horizontal low-pass of a work row (mirrored 8 samples at each end
// first) into width / 2 level-1 samples; no pair sums here.
void low_pass_row(int16_t* u, int16_t* out, int32_t width) {
  for (int32_t k = 0; k < work_lead; ++k) {
    u[-1 - k] = u[k];
    u[width + k] = u[width - 1 - k];
  }
  const __m128i outer = _mm_set1_epi32((uint32_t{32} << 16) | static_cast<uint16_t>(-19));
  const __m128i centre = _mm_set1_epi32((uint32_t{115} << 16) | 115);
  const __m128i inner =
      _mm_set1_epi32((static_cast<uint32_t>(static_cast<uint16_t>(-19)) << 16) | 32);
  const __m128i round = _mm_set1_epi32(4096);
  const auto four = [&](const int16_t* at) {
    const __m128i s = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(load8_i16(at - 2), outer),
                                                  _mm_madd_epi16(load8_i16(at), centre)),
                                    _mm_madd_epi16(load8_i16(at + 2), inner));
    return _mm_srai_epi32(_mm_add_epi32(s, round), 13);
  };
  for (int32_t i = 0; i < width / 2; i += 8)
    store8_i16(out + i, _mm_packs_epi32(four(u + 2 * i), four(u + 2 * i + 8)));
}

}  // namespace

void pad_dual_rows_luma(int16_t* edge16, uint8_t* edge8, int32_t span, int32_t step,
                        int32_t margin) {
  dual_rows<luma_border>(edge16, edge8, span, step, margin);
}
void pad_dual_rows_chroma(int16_t* edge16, uint8_t* edge8, int32_t span, int32_t step,
                          int32_t margin) {
  dual_rows<chroma_border>(edge16, edge8, span, step, margin);
}

void pad_dual_sides_chroma_top(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch) {
  dual_sides<chroma_border>(row16, row8, width, pitch, 4, true, false);
}
void pad_dual_sides_chroma(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch) {
  dual_sides<chroma_border>(row16, row8, width, pitch, 4, false, false);
}
void pad_dual_sides_chroma_bottom(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch) {
  dual_sides<chroma_border>(row16, row8, width, pitch, 4, false, true);
}

void build_luma_me_base_planes(int16_t* source, uint8_t* plane0, int16_t* level1, uint32_t width,
                               int32_t level1_rows, int32_t pitch0, int32_t pitch1, int16_t* work,
                               int32_t position) {
  const int32_t w = static_cast<int32_t>(width);
  const int32_t rows = 2 * level1_rows;
  const ptrdiff_t p0 = pitch0, p1 = pitch1;
  const bool top = !band_above(position), bottom = !band_below(position);
  // Row i of the band, mirrored beyond the picture's own edges only.
  const auto row = [&](int32_t i) -> const int16_t* {
    if (top && i < 0) i = -1 - i;
    if (bottom && i >= rows) i = 2 * rows - 1 - i;
    return source + i * p0;
  };
  int16_t* const work_rows[2] = {work + work_lead, work + p0 + work_lead};
  for (int32_t r = 0; r < rows; r += 4) {
    for (int32_t k = 0; k < 4; ++k) convert_row(source + (r + k) * p0, plane0 + (r + k) * p0, w);
    for (int32_t half = 0; half < 2; ++half) {
      const int16_t* taps[6];
      for (int32_t k = 0; k < 6; ++k) taps[k] = row(r - 2 + 2 * half + k);
      low_pass_rows(taps, work_rows[half], w);
    }
    dual_sides<luma_border>(source + r * p0, plane0 + r * p0, w, pitch0, 4, top && r == 0,
                            bottom && r + 4 == rows);
    if (top && r == 0)
      pad_dual_rows_luma(source, plane0, w + 2 * luma_border, -pitch0, luma_border);
    if (bottom && r + 4 == rows)
      pad_dual_rows_luma(source + (rows - 1) * p0, plane0 + (rows - 1) * p0, w + 2 * luma_border,
                         pitch0, luma_border);
    for (int32_t half = 0; half < 2; ++half)
      low_pass_row(work_rows[half], level1 + (r / 2 + half) * p1, w);
  }
}

void convert_plane_to_8bit(int16_t* source, uint8_t* plane0, uint32_t width, int32_t half_rows,
                           int32_t pitch, int32_t position) {
  const int32_t w = static_cast<int32_t>(width);
  const int32_t rows = 2 * half_rows;
  const ptrdiff_t p = pitch;
  const bool top = !band_above(position), bottom = !band_below(position);
  for (int32_t r = 0; r < rows; r += 4) {
    int16_t* row16 = source + r * p;
    uint8_t* row8 = plane0 + r * p;
    for (int32_t k = 0; k < 4; ++k) convert_row(row16 + k * p, row8 + k * p, w);
    if (top && r == 0)
      pad_dual_sides_chroma_top(row16, row8, w, pitch);
    else if (bottom && r + 4 == rows)
      pad_dual_sides_chroma_bottom(row16, row8, w, pitch);
    else
      pad_dual_sides_chroma(row16, row8, w, pitch);
    if (top && r == 0)
      pad_dual_rows_chroma(source, plane0, w + 2 * chroma_border, -pitch, chroma_border);
    if (bottom && r + 4 == rows)
      pad_dual_rows_chroma(source + (rows - 1) * p, plane0 + (rows - 1) * p, w + 2 * chroma_border,
                           pitch, chroma_border);
  }
}

}  // namespace vuk
