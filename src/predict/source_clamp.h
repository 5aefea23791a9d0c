// Where prediction may read a reference plane, and the clamp that keeps every
// kernel call there whatever vector a block map holds.
//
// The box is a rectangle around the coded picture, the same in both
// libraries and both kernel sets:
//   luma rows -24 .. H+23, columns -24 .. W+23;
//   chroma rows -12 .. Hc+11, columns -16 .. Wc+15.
// Why it is big enough: the encoder displaces a block touching a picture
// edge by at most 10 samples beyond it (8 from the pyramid window, 2 more at
// the edge in the per-size search), that is 39 quarter samples with a
// filtered fraction (integer part 9) or 40 without. Windows overhang the
// block grid by 8 luma (4 chroma) samples past the right and bottom edges,
// and the top chroma window row writes rows -4..-1. Then come the filter
// margins and the SIMD over-reads (mc_luma_read_extent_sse4,
// mc_chroma_read_extent_sse4, at most 7 and 5 columns, 4 and 2 rows past a
// block). Largest legal reads: luma rows -13 .. H+20 and columns -14 .. W+21
// (16- and 8-wide regions ending at W+7 read 5 columns past); chroma rows
// -10 .. Hc+9 and columns -7 .. Wc+11 (a 5-wide region ending at Wc+3,
// moved 5 samples, loads 3 columns past). The columns are that reach plus
// the largest over-read, rounded up to a multiple of 8: 8 + 9 + 7 = 24
// luma, 4 + 4 + 5 -> 16 chroma. So a legal vector never moves.
//
// Why it is safe: every plane of a frame pool has its border (16 luma, 8
// chroma), then pool_margin_rows_luma (8) or pool_margin_rows_chroma (4)
// zeroed rows and pool_margin_bytes (64) before and after it: the box's rows
// exactly. Columns beyond the border fall into the neighbouring row's border
// or the pitch slack; those of the first and last box rows stay within the
// 64 margin bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/geometry.h"
#include "interp/interp.h"

namespace vuk {

constexpr int32_t pred_box_rows_luma = 24;
constexpr int32_t pred_box_cols_luma = 24;
constexpr int32_t pred_box_rows_chroma = 12;
constexpr int32_t pred_box_cols_chroma = 16;

static_assert(pred_box_rows_luma == luma_border + pool_margin_rows_luma);
static_assert(pred_box_rows_chroma == level_border + pool_margin_rows_chroma);
static_assert((pred_box_cols_luma - luma_border) * 2 <= pool_margin_bytes);
static_assert((pred_box_cols_chroma - level_border) * 2 <= pool_margin_bytes);
static_assert(pred_box_cols_luma % 8 == 0 && pred_box_cols_chroma % 8 == 0);

// Inclusive rows and columns of a plane's box, relative to the picture's
// first sample.
struct pred_box {
  int32_t first_row, last_row, first_col, last_col;
};

inline pred_box luma_pred_box(int32_t width, int32_t height) {
  return {-pred_box_rows_luma, height - 1 + pred_box_rows_luma, -pred_box_cols_luma,
          width - 1 + pred_box_cols_luma};
}
inline pred_box chroma_pred_box(int32_t chroma_width, int32_t chroma_height) {
  return {-pred_box_rows_chroma, chroma_height - 1 + pred_box_rows_chroma, -pred_box_cols_chroma,
          chroma_width - 1 + pred_box_cols_chroma};
}

// The sample offset, from the plane's origin, of a kernel's source position.
// The block of width x rows at (row, col) reads from (row + iy, col + ix)
// widened by `e`; the integer parts are moved (never the fractions) so that
// the whole read rectangle lies in the box. Moves count into `moved`.
// Offsets stay integers until here, so no pointer is formed out of range.
inline ptrdiff_t clamped_source_offset(const pred_box& box, int32_t row, int32_t col, int32_t width,
                                       int32_t rows, mc_read_extent e, int32_t iy, int32_t ix,
                                       int32_t pitch, uint32_t& moved) {
  const int32_t y =
      std::clamp(iy, box.first_row + e.above - row, box.last_row - e.below - (rows - 1) - row);
  const int32_t x =
      std::clamp(ix, box.first_col + e.left - col, box.last_col - e.right - (width - 1) - col);
  moved += static_cast<uint32_t>((y != iy) | (x != ix));
  return static_cast<ptrdiff_t>(row + y) * pitch + (col + x);
}

}  // namespace vuk
