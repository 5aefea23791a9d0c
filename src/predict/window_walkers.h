// The walkers that cover a band window by window: each 16x16 luma (8x8
// chroma) window centred on a macroblock corner is predicted whole, or,
// where a macroblock around it is split, divided into 8- and 4-level
// windows, with gap strips where a divided neighbour above or to the left
// stopped short. Every sample is written by exactly one window or strip.
//
// The luma and chroma walkers are one procedure at two scales; chroma
// positions and moves are half the luma ones.
#pragma once

#include <cstdint>

#include "predict/pred_context.h"

namespace vuk {

// One window row of the band: starts at the left-edge window with the
// cursors at column 0 of the row's macroblocks, and leaves position and
// cursors at the left-edge window of the next row.
void predict_luma_window_row(pred_context* ctx);
void predict_chroma_window_row(pred_context* ctx);

// The top window row of the first band (windows at luma row -8, chroma -4),
// with the cursors on macroblock row 0 and the position at the corner
// window; leaves the cursors where they were.
void predict_luma_top_row(pred_context* ctx);
void predict_chroma_top_row(pred_context* ctx);

// The 8-level window (c, d), c and d 0 or 1, of a divided 16-level area
// whose origin is the current position, with its window flag.
void predict_luma_subwindows(pred_context* ctx, int32_t c, int32_t d, int32_t flag);
void predict_chroma_subwindows(pred_context* ctx, int32_t c, int32_t d, int32_t flag);

// With the one vector of unit (x >> 1, y), the quarters of the 8-level area
// at (x, y) that `shape` (a 4-level quarter mask 0..6) selects, widened by
// the strips beside it that `near` marks (bit 0 left, 1 above, 2 above-left).
void pred_luma_parts_plain(pred_context* ctx, int32_t x, int32_t y, int32_t shape, int32_t near);
void pred_chroma_parts_plain(pred_context* ctx, int32_t x, int32_t y, int32_t shape, int32_t near);

// The edge code of a window from the outline bytes of its four units.
constexpr int window_edge_code(uint8_t tl, uint8_t tr, uint8_t bl, uint8_t br) {
  return (((tr & 8) | (bl & 4)) & (tl * 4)) | ((br >> 2) & 3);
}

}  // namespace vuk
