/*
 * Extends the edges of 16-bit and 8-bit sample planes into the borders around them, one band of
 * rows at a time. The smoothed functions all run one template, which fills the side borders of
 * each row and then hands the picture's first and last rows to a row kernel that writes the rows
 * beyond. That order matters, because the kernel reads the filled side borders as part of its
 * input. The pyramid function replicates instead of filtering: it copies the outer rows first and
 * fills the sides afterwards, so the copied rows get their corners too.
 */
#include "core/border.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace vuk {

namespace {

// The border widths are multiples of 8 because the fills below store whole groups of 8 samples.
constexpr int32_t luma_pad = 16;
constexpr int32_t chroma_pad = 8;
constexpr int32_t pyramid_pad = 8;

int32_t sat16(int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// One sample of the along-row smoothing, with the 16-bit saturation of the
// vector form (never reached by 12-bit samples or by bytes).
int32_t smooth_along(int32_t left, int32_t centre, int32_t right) {
  // Samples 10, 20, 31 give 41 + 40 = 81, then (81 + 2) >> 2 = 20.
  const int32_t t = sat16(sat16(left + right) + sat16(2 * centre));
  return sat16(t + 2) >> 2;
}

bool extends_up(int band) { return band == band_whole || band == band_top; }
bool extends_down(int band) { return band == band_whole || band == band_bottom; }
bool valid_band(int band) { return band >= band_whole && band <= band_middle; }

// Eight samples as 16-bit lanes, for both sample types.
__m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i load8(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                           _mm_setzero_si128());
}
void store8(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
void store8(uint8_t* p, __m128i v) {
  // Packing saturates to 0..255, which a rounded average of bytes never exceeds, so nothing is
  // altered here.
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}

// Fills `count` samples (a multiple of 8) with one value, 16 bytes a store
// where the count allows.
template <typename T>
void fill8s(T* p, int32_t count, int32_t value) {
  if constexpr (sizeof(T) == 1) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(value));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
    // At most one group of 8 remains, so a count of 8 takes only this half-width store and a count
    // of 16 never reaches it.
    if (i < count) _mm_storel_epi64(reinterpret_cast<__m128i*>(p + i), v);
  } else {
    const __m128i v = _mm_set1_epi16(static_cast<int16_t>(value));
    for (int32_t i = 0; i < count; i += 8) store8(p + i, v);
  }
}

template <typename T>
void smooth_rows(T* edge_row, int32_t span, int32_t step, int32_t border) {
  // Index 0 of e is column -border, so x runs over the left border, the row and the right border
  // alike.
  const T* e = edge_row - border;
  const ptrdiff_t pstep = step;
  int32_t x = 0;
  // Neighbours come from inside the span only: at either end the end sample
  // is shifted in instead of reading past it.
  for (; x + 8 <= span; x += 8) {
    const __m128i cur = load8(e + x);
    // Shifting by one lane puts each sample's left neighbour in its place; lane 0 is left empty
    // and takes e[0].
    const __m128i left =
        x == 0 ? _mm_insert_epi16(_mm_slli_si128(cur, 2), e[0], 0) : load8(e + x - 1);
    const __m128i right =
        x + 8 == span ? _mm_insert_epi16(_mm_srli_si128(cur, 2), e[span - 1], 7) : load8(e + x + 1);
    // The saturating additions are grouped as in smooth_along, so the vector and scalar paths
    // agree even when a sum clips.
    const __m128i t = _mm_adds_epi16(_mm_adds_epi16(left, right), _mm_adds_epi16(cur, cur));
    const __m128i s = _mm_srai_epi16(_mm_adds_epi16(t, _mm_set1_epi16(2)), 2);
    // Results go only to other rows; the source row stays unsmoothed, so the next group can still
    // read its left neighbour from it.
    for (int32_t k = 1; k <= border; ++k) store8(edge_row - border + x + k * pstep, s);
  }
  // Handles the last span % 8 samples, or the whole span when it is shorter than 8.
  for (; x < span; ++x) {
    const T s =
        static_cast<T>(smooth_along(e[x > 0 ? x - 1 : 0], e[x], e[x + 1 < span ? x + 1 : x]));
    for (int32_t k = 1; k <= border; ++k) edge_row[-border + x + k * pstep] = s;
  }
}

template <typename T, int32_t B>
void pad_smoothed(T* first_row, int32_t width, int32_t rows, int32_t pitch, int band) {
  if (!valid_band(band) || rows <= 0 || width <= 0) return;
  const ptrdiff_t p = pitch;
  for (int32_t r = 0; r < rows; ++r) {
    T* row = first_row + r * p;
    // Beyond the picture's first and last rows the edge sample stands in.
    const bool top = r == 0 && extends_up(band);
    const bool bottom = r == rows - 1 && extends_down(band);
    // In a band with another above it, row 0 reads the row before first_row; a single-row whole
    // band uses its own row for both neighbours.
    const T* up = top ? row : row - p;
    const T* down = bottom ? row : row + p;
    const int32_t w = width - 1;
    // On the picture's first row, with edge sample 20 and 30 below it, the border becomes (20 + 40
    // + 30 + 2) >> 2 = 23.
    fill8s(row - B, B, side_border_value(up[0], row[0], down[0]));
    fill8s(row + width, B, side_border_value(up[w], row[w], down[w]));
    // Must follow the two fills above, since the span of width + 2 * B includes both side borders;
    // the negative step writes upward.
    if (top) smooth_rows(row, width + 2 * B, -pitch, B);
  }
  if (extends_down(band)) smooth_rows(first_row + (rows - 1) * p, width + 2 * B, pitch, B);
}

void fill_row_ends(int16_t* row, int32_t width, int32_t border) {
  const __m128i l = _mm_set1_epi16(row[0]);
  const __m128i r = _mm_set1_epi16(row[width - 1]);
  for (int32_t i = 0; i < border; i += 8) {
    store8(row - border + i, l);
    store8(row + width + i, r);
  }
}

}  // namespace

void pad_plane16_luma_rows(int16_t* edge_row, int32_t span, int32_t step, int32_t border) {
  smooth_rows(edge_row, span, step, border);
}
void pad_plane16_chroma_rows(int16_t* edge_row, int32_t span, int32_t step, int32_t border) {
  smooth_rows(edge_row, span, step, border);
}
void pad_plane8_luma_rows(uint8_t* edge_row, int32_t span, int32_t step, int32_t border) {
  smooth_rows(edge_row, span, step, border);
}
void pad_plane8_chroma_rows(uint8_t* edge_row, int32_t span, int32_t step, int32_t border) {
  smooth_rows(edge_row, span, step, border);
}

void pad_plane16_luma(int16_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band) {
  pad_smoothed<int16_t, luma_pad>(first_row, width, rows, pitch, band);
}
void pad_plane16_chroma(int16_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band) {
  pad_smoothed<int16_t, chroma_pad>(first_row, width, rows, pitch, band);
}
void pad_plane8_luma(uint8_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band) {
  pad_smoothed<uint8_t, luma_pad>(first_row, width, rows, pitch, band);
}
void pad_plane8_chroma(uint8_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band) {
  pad_smoothed<uint8_t, chroma_pad>(first_row, width, rows, pitch, band);
}

void pad_pyramid_plane16(int16_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band) {
  if (!valid_band(band) || rows <= 0 || width <= 0) return;
  const ptrdiff_t p = pitch;
  int16_t* last_row = first_row + (rows - 1) * p;
  const size_t row_bytes = sizeof(int16_t) * static_cast<size_t>(width);
  const int32_t above = extends_up(band) ? pyramid_pad : 0;
  const int32_t below = extends_down(band) ? pyramid_pad : 0;
  // Only the picture's columns are copied here; the corners are filled by the last loop.
  for (int32_t k = 1; k <= above; ++k) std::memcpy(first_row - k * p, first_row, row_bytes);
  for (int32_t k = 1; k <= below; ++k) std::memcpy(last_row + k * p, last_row, row_bytes);
  // A top band of 16 rows runs from -8 to 15, covering the 8 copied rows as well as its own.
  for (int32_t r = -above; r < rows + below; ++r)
    fill_row_ends(first_row + r * p, width, pyramid_pad);
}

}  // namespace vuk
