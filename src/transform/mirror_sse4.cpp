#include <cassert>
#include <cstring>

#include "transform/mirror.h"
#include "transform/mirror_lanes_sse4.h"

namespace vuk {

namespace {

using namespace mirror_lanes;

// Copies `count` samples between rows that never overlap. The C library's
// copy moves wider units than 8 samples where the processor has them, and
// measured up to twice as fast as a loop of 8-sample moves.
// Spans shorter than one vector are copied in place without a call.
void copy_span(int16_t* dst, const int16_t* src, int32_t count) {
  if (count < 8) {
    for (int32_t x = 0; x < count; ++x) dst[x] = src[x];
    return;
  }
  std::memcpy(dst, src, sizeof(int16_t) * static_cast<size_t>(count));
}

// Mirrors Depth rows across the edge at row E. `rows` holds pointers to the
// four-row blocks from row E - Depth on; row i (relative to E) lies in block
// (i + Depth) / 4.
template <int Depth, bool Top>
void mirror_edge(int16_t* const* rows, int32_t count, ptrdiff_t pitch, ptrdiff_t back) {
  // Every row's address first: the copies could otherwise alias `rows`.
  int16_t* at[2 * Depth];
  for (int k = 0; k < 2 * Depth; ++k) at[k] = rows[k / 4] + (k % 4) * pitch - back;
  for (int m = 0; m < Depth; ++m) {
    int16_t* inside = at[Depth + (Top ? m : -1 - m)];
    int16_t* outside = at[Depth + (Top ? -1 - m : m)];
    copy_span(outside, inside, count);
  }
}

void mirror_rows_ends(int16_t* row, int32_t width, ptrdiff_t pitch, int32_t rows) {
  assert(width >= 8);
  for (int32_t r = 0; r < rows; ++r) mirror_row_ends(row + r * pitch, width);
}

// The row ends of rows narrower than 8 (the coarsest analysis levels of the
// smallest pictures): each side sample reflects at both row ends until it
// lands inside, the rule mirrored_row applies to rows; from width 8 on this
// is the plain mirror.
// The 16 side samples take the same columns in every row: one byte shuffle
// of the row's first 8 samples each (columns width..7 of a row narrower
// than 8 are its right border, read and then written).
void mirror_narrow_rows_ends(int16_t* row, int32_t width, ptrdiff_t pitch, int32_t rows) {
  alignas(16) int8_t left[16], right[16];
  for (int32_t m = 0; m < 8; ++m) {
    const int32_t l = mirrored_row(-8 + m, width, true, true);
    const int32_t r = mirrored_row(width + m, width, true, true);
    left[2 * m] = static_cast<int8_t>(2 * l), left[2 * m + 1] = static_cast<int8_t>(2 * l + 1);
    right[2 * m] = static_cast<int8_t>(2 * r), right[2 * m + 1] = static_cast<int8_t>(2 * r + 1);
  }
  const __m128i to_left = _mm_load_si128(reinterpret_cast<const __m128i*>(left));
  const __m128i to_right = _mm_load_si128(reinterpret_cast<const __m128i*>(right));
  for (int32_t r = 0; r < rows; ++r) {
    int16_t* s = row + r * pitch;
    const __m128i v = load8(s);
    store8(s - 8, _mm_shuffle_epi8(v, to_left));
    store8(s + width, _mm_shuffle_epi8(v, to_right));
  }
}

}  // namespace

void mirror_top_edge8(int16_t* const* rows, int32_t count, ptrdiff_t pitch, ptrdiff_t back) {
  mirror_edge<8, true>(rows, count, pitch, back);
}

void mirror_top_edge4(int16_t* const* rows, ptrdiff_t pitch, int32_t count, ptrdiff_t back) {
  mirror_edge<4, true>(rows, count, pitch, back);
}

void mirror_bottom_edge8(int16_t* const* rows, int32_t count, ptrdiff_t pitch, ptrdiff_t back) {
  mirror_edge<8, false>(rows, count, pitch, back);
}

void mirror_bottom_edge4(int16_t* const* rows, ptrdiff_t pitch, int32_t count, ptrdiff_t back) {
  mirror_edge<4, false>(rows + 1, count, pitch, back);
}

void mirror_side_edges_two_blocks(int16_t* a, int16_t* b, int32_t width, ptrdiff_t pitch) {
  mirror_rows_ends(a, width, pitch, 4);
  mirror_rows_ends(b, width, pitch, 4);
}

void mirror_side_edges_4rows(int16_t* row, int32_t width, ptrdiff_t pitch) {
  mirror_rows_ends(row, width, pitch, 4);
}

void mirror_side_edges_2rows(int16_t* row, int32_t width, ptrdiff_t pitch) {
  mirror_rows_ends(row, width, pitch, 2);
}

void mirror_extend_plane16(int16_t* band, int32_t width, int32_t rows, ptrdiff_t pitch,
                           int32_t band_position) {
  if (rows <= 0 || width <= 0) return;
  if (width >= 8) {
    mirror_rows_ends(band, width, pitch, rows);
  } else {
    mirror_narrow_rows_ends(band, width, pitch, rows);
  }
  const bool top = (band_position & 2) == 0;
  const bool bottom = (band_position & 1) == 0;
  // Whole rows: the 8 mirrored samples at each end come along. A border row
  // whose reflection leaves a band shorter than 8 rows reflects again at the
  // band's far edge: the rows beyond it belong to another band, which may
  // still be writing them.
  auto copy_row = [&](int32_t to) {
    const int32_t from = mirrored_row(to, rows, true, true);
    copy_span(band + to * pitch - 8, band + from * pitch - 8, width + 16);
  };
  if (top) {
    for (int32_t m = 0; m < 8; ++m) copy_row(-1 - m);
  }
  if (bottom) {
    for (int32_t m = 0; m < 8; ++m) copy_row(rows + m);
  }
}

}  // namespace vuk
