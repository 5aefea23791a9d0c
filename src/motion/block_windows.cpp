/*
 * Bounds a block's vectors by the picture around it. The extent step leaves the remaining picture
 * in win_max_x and win_max_y, and the limit step overwrites them with the bounds, so each limit
 * needs a fresh extent. Superblocks get both steps here; 32x32 blocks rely on the caller for the
 * first.
 */
#include "motion/block_windows.h"

#include <algorithm>

namespace vuk {

namespace {

// From the remaining picture in win_max_x, win_max_y and the size inside.
void limit_window(motion_analysis_context* ctx, int32_t x, int32_t y) {
  const pyramid_search_context& p = ctx->pyramid_search;
  // With 32 samples left for a side of 64, blk_w is 32 and the bound 32 - 32 + 8 = 8; with 100
  // left it is 100 - 64 + 8 = 44.
  ctx->win_max_x = std::min(max_vector_reach, ctx->win_max_x - p.blk_w + level_edge_reach);
  ctx->win_max_y = std::min(max_vector_reach, ctx->win_max_y - p.blk_h + level_edge_reach);
  ctx->win_min_x = std::max(-max_vector_reach, -level_edge_reach - x);
  ctx->win_min_y = std::max(-max_vector_reach, -level_edge_reach - y);
}

void set_extent_at(motion_analysis_context* ctx, int32_t side, int32_t x, int32_t y) {
  ctx->win_max_x = ctx->level_width[0] - x;
  ctx->win_max_y = ctx->level_height[0] - y;
  ctx->pyramid_search.blk_w = std::min(side, ctx->win_max_x);
  ctx->pyramid_search.blk_h = std::min(side, ctx->win_max_y);
}

}  // namespace

void set_block_extent(motion_analysis_context* ctx, int32_t side, int32_t column, int32_t row) {
  set_extent_at(ctx, side, side * column, side * row);
}

void set_block64_window(motion_analysis_context* ctx, int32_t x, int32_t y) {
  set_extent_at(ctx, 64, x, y);
  limit_window(ctx, x, y);
  ctx->block_search.entry_grid[0] = ctx->grid_cols[grid64];
  ctx->block_search.entry_grid[1] = ctx->grid_rows[grid64];
}

void set_block32_window(motion_analysis_context* ctx, int32_t column, int32_t row) {
  limit_window(ctx, 32 * column, 32 * row);
  pyramid_search_context& p = ctx->pyramid_search;
  // A width of 16 gives 0, 17 gives -1.
  p.right_part = p.blk_w > 16 ? -1 : 0;
  p.lower_part = p.blk_h > 16 ? -1 : 0;
}

}  // namespace vuk
