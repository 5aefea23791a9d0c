// Gap strips: the 4- and 2-sample (chroma 2- and 1-sample) strips that a
// divided window leaves between its last sub-window and the windows below or
// to its right, predicted with the vector of the block they lie in, or with
// two vectors blended across the block edge that crosses them.
//
// Every strip works relative to the current position of its plane (luma_pos
// with luma_dst, or chroma_pos with chroma_dst). Strips taking (x, y) sit at
// X = 2x, Y = 4y luma samples (X = x, Y = 2y chroma) from it and use unit
// (x >> 1, y) of the cursors; the others use the cursor unit. `flag` selects
// the longer form. The two-vector strips use the start of scratch.
#pragma once

#include <cstdint>

#include "predict/pred_context.h"

namespace vuk {

// One vector.
void pred_luma_strip16x4(pred_context* ctx);
void pred_luma_strip8(pred_context* ctx, int32_t flag);
void pred_luma_strip4(pred_context* ctx, int32_t flag);
void pred_luma_col4x8(pred_context* ctx, int32_t flag);
void pred_luma_strip8x2(pred_context* ctx, int32_t x, int32_t y);
void pred_luma_strip4x2(pred_context* ctx, int32_t x, int32_t y);
void pred_luma_strip2(pred_context* ctx, int32_t x, int32_t y, int32_t flag);
void pred_luma_strip2x4(pred_context* ctx, int32_t x, int32_t y);

// Two vectors.
void pred_luma_edge_strips9(pred_context* ctx);
void pred_luma_edge_strips4(pred_context* ctx, int32_t flag);
void pred_luma_edge_strips2(pred_context* ctx, int32_t x, int32_t y);
void pred_luma_edge_strips2x3(pred_context* ctx, int32_t x, int32_t y, int32_t flag);

// The chroma counterparts, in the same order, on both chroma planes.
void pred_chroma_strip8(pred_context* ctx);
void pred_chroma_strip4(pred_context* ctx, int32_t flag);
void pred_chroma_strip2(pred_context* ctx, int32_t flag);
void pred_chroma_strip_2_4(pred_context* ctx, int32_t flag);
void pred_chroma_row4(pred_context* ctx, int32_t x, int32_t y);
void pred_chroma_row2(pred_context* ctx, int32_t x, int32_t y);
void pred_chroma_col1(pred_context* ctx, int32_t x, int32_t y, int32_t flag);
void pred_chroma_col1_first_band(pred_context* ctx, int32_t x, int32_t y);

void pred_chroma_edge_strips5(pred_context* ctx);
void pred_chroma_edge_strips2(pred_context* ctx, int32_t flag);
void pred_chroma_edge_strips3(pred_context* ctx, int32_t x, int32_t y);
void pred_chroma_col1_blend(pred_context* ctx, int32_t x, int32_t y, int32_t flag);

// The strips by kind, one table per plane (the chroma counterpart shares the
// luma strip's index): what the walkers call.
enum class one_strip : uint8_t { s16x4, s8, s4, col4x8, s8x2, s4x2, s2, s2x4 };
enum class pair_strip : uint8_t { e9, e4, e2, e2x3 };

template <int Plane>
void predict_one_strip(pred_context* ctx, one_strip kind, int32_t x, int32_t y, int32_t flag);
template <int Plane>
void predict_pair_strip(pred_context* ctx, pair_strip kind, int32_t x, int32_t y, int32_t flag);

}  // namespace vuk
