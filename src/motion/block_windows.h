// The vector window of a block on the pyramid levels: the one place where it
// is computed. A displaced block stays inside the picture extended by 8
// samples on every side, and no vector component exceeds 8160 samples
// (32640 quarter samples). The bounds are inclusive, in full-resolution
// samples of the block's top-left corner, held in the context's win_min_x ..
// win_max_y; blk_w and blk_h of the pyramid search record hold the block's
// size inside the picture.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"

namespace vuk {

inline constexpr int32_t max_vector_reach = 8160;  // samples, either direction
inline constexpr int32_t level_edge_reach = 8;     // samples beyond the picture

// The remaining picture from the corner of the side x side block at (column,
// row) in win_max_x and win_max_y, and its size inside the picture in blk_w
// and blk_h: what set_block32_window expects of its caller.
void set_block_extent(motion_analysis_context* ctx, int32_t side, int32_t column, int32_t row);

// The superblock whose top-left sample is (x, y): blk_w, blk_h, its window,
// and entry_grid of the block search = the superblock grid.
void set_block64_window(motion_analysis_context* ctx, int32_t x, int32_t y);

// The 32x32 block at (column, row), the caller having left the remaining
// picture in win_max_x, win_max_y and the size inside in blk_w, blk_h (see
// set_block_extent): its window, and right_part, lower_part = -1 when the
// block has a second column, row of 16x16 quarters inside the picture (else 0).
void set_block32_window(motion_analysis_context* ctx, int32_t column, int32_t row);

}  // namespace vuk
