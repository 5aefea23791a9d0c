/*
 * Refines motion vectors at full resolution, one walk over the thread's blocks per call. The
 * superblock walk improves each listed reference's vector in place, while the quarter walks take a
 * block of one grid and search its quarters on the next finer grid. Results travel between walks
 * through the shared motion field: a block's slot 0 cost and its shape byte decide whether its
 * quarters are searched, and the costs of those quarters set the shape bytes the next walk reads.
 * The walks therefore have to run from the largest side to the smallest.
 */
#include "motion/band_searches.h"

#include <algorithm>
#include <cassert>

#include "motion/block_windows.h"
#include "motion/distortion_kernels.h"
#include "motion/fine_evaluators.h"
#include "motion/fine_search.h"
#include "motion/rd_kernels.h"
#include "motion/ref_index_costs.h"
#include "motion/split_tests.h"

namespace vuk {

namespace {

constexpr int32_t edge_allowance = 4;  // half samples more where a block touches the picture's edge

// What every band search does before its walk over `grid`: no phase planes
// loaded, the candidate grid and the run's first block.
void begin_band(motion_analysis_context* ctx, int grid) {
  block_search_context& c = ctx->block_search;
  // load_search_reference returns early when the slot is already loaded, so without this reset it
  // could keep planes left by earlier work under the same slot number.
  ctx->loaded_ref = 255;
  c.entry_grid[0] = ctx->grid_cols[grid];
  c.entry_grid[1] = ctx->grid_rows[grid];
  const grid_position origin = run_origin_of(*ctx, grid);
  c.run_origin[0] = origin.col;
  c.run_origin[1] = origin.row;
}

// Each reference starts from the vector already in its entry and overwrites that entry with the
// refined vector and cost. The costs are also collected by list position for add_ref_index_costs.
void full_res_superblock(motion_analysis_context* ctx, fine_search64_fn fine, int32_t col,
                         int32_t row, int32_t s) {
  block_search_context& c = ctx->block_search;
  const pyramid_search_context& p = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  c.block_lambda = block_lambda_at(*ctx, grid64, s);
  begin_block64_search(ctx, col, row);
  const int32_t x = 64 * col, y = 64 * row;
  c.block_origin2[0] = 2 * x;
  c.block_origin2[1] = 2 * y;
  // Bounds are in half samples, built from the win_ limits that begin_block64_search has to set up
  // first. With col 0 and win_min_x -10, left is 0 - 20 - 1 - 4 = -25.
  c.search_window.left = 2 * x + 2 * ctx->win_min_x - 1 - (col == 0 ? edge_allowance : 0);
  c.search_window.right =
      2 * x + 2 * ctx->win_max_x + 1 + (col == ctx->grid_cols[grid64] - 1 ? edge_allowance : 0);
  c.search_window.up = 2 * y + 2 * ctx->win_min_y - 1 - (row == 0 ? edge_allowance : 0);
  c.search_window.down =
      2 * y + 2 * ctx->win_max_y + 1 + (row == ctx->grid_rows[grid64] - 1 ? edge_allowance : 0);
  // The sum is 128 only for a full 64x64 block; one cut to 64x56 gives 120 and takes the clipped
  // kernels.
  const bool clipped = p.blk_w + p.blk_h != 128;
  c.block_cost_kernels[cost_luma_sse] = me_sse8_luma_kernel(64, 64, clipped);
  c.block_cost_kernels[cost_chroma_sse] = me_sse8_chroma_kernel(64, 64, clipped);
  if (fine_mode_uses_rd(ctx->me_mode)) {
    c.block_cost_kernels[cost_luma_rd] = rd_cost_kernel(64, 64, false);
    c.block_cost_kernels[cost_chroma_rd] = rd_cost_kernel(64, 64, true);
    // One map entry covers 4 samples here and 8 below, so the block at x = 64, y = 64 starts at
    // column 16, row 16 of the first map and column 8, row 8 of the second.
    c.rd_plane_entries[0] = ctx->link.weight4_map + (y / 4) * ctx->level_width[2] + x / 4;
    c.rd_plane_entries[1] = ctx->link.weight8_map + (y / 8) * ctx->level_width[3] + x / 8;
  }

  block_ref_list& list = f.ref_lists[grid64][s];
  assert(list.count > 0 && list.count <= 7);
  const int n = std::min<int>(list.count, 7);
  uint32_t costs[7] = {};
  for (int i = 0; i < n; ++i) {
    const int32_t t = list.refs[i];
    load_search_reference(ctx, t);
    motion_entry& e = f.ref_entries[t][grid64][s];
    c.parent_entry = &e;
    c.best_vector[0] = e.whole.x;
    c.best_vector[1] = e.whole.y;
    fine(&c, fine_limit_large_table[ctx->me_mode], ctx->me_mode, ctx->chroma_me != 0);
    e.whole = {static_cast<int16_t>(c.best_vector[0]), static_cast<int16_t>(c.best_vector[1]),
               c.best_cost};
    costs[i] = c.best_cost;
  }
  // Runs after the loop because it needs the cost of every reference and may change the list being
  // walked.
  add_ref_index_costs(&c, costs, &list);
}

// One quarter stage: blocks of `side` on grid g, quarters on grid g - 1.
struct band_stage {
  int32_t side;
  int grid;
  size_search_id search;
};

// The search is named for the quarters, not the block: side 64 selects the 32x32 search.
band_stage stage_of(int32_t side) {
  switch (side) {
    case 64:
      return {64, grid64, size_search_32x32};
    case 32:
      return {32, grid32, size_search_16x16};
    case 16:
      return {16, grid16, size_search_8x8};
    default:
      assert(side == 8);
      return {8, grid8, size_search_4x4};
  }
}

void copy_list_entries(block_ref_list& to, const block_ref_list& from) {
  to.count = from.count;
  std::copy_n(from.refs, std::min<int>(from.count, 6), to.refs);
}

// The writes of a block whose quarters are not searched (quarter k of the
// existing ones at offset k from child0 in the quarters' grid).
void leave_unsearched(motion_analysis_context* ctx, const band_stage& st, int32_t b, int32_t child0,
                      const int32_t* quarters, int count) {
  motion_field& f = *ctx->field_pair[0];
  const int cg = st.grid - 1;
  // Zero bytes here and on the quarters keep the next walk from searching below them; the 4x4 grid
  // is skipped since its blocks are not split further.
  shape_map(f, st.grid)[b] = 0;
  const block_ref_list& own = f.ref_lists[st.grid][b];
  for (int i = 0; i < count; ++i) {
    const int32_t k = child0 + quarters[i];
    if (cg != grid4) shape_map(f, cg)[k] = 0;
    block_ref_list& list = f.ref_lists[cg][k];
    // Quarters of superblocks and 32x32 blocks keep their own lists; the
    // smaller blocks' quarters take the block's.
    const block_ref_list& slots = st.side >= 32 ? list : own;
    for (int j = 0; j < std::min<int>(slots.count, 7); ++j) {
      const int32_t t = slots.refs[j];
      f.ref_entries[t][cg][k] = inherited_entry(f.ref_entries[t][st.grid][b]);
    }
    if (st.side <= 16) copy_list_entries(list, own);
    if (st.side == 32 || st.side == 16) chosen_ref(list) = 0;
  }
}

void band_block(motion_analysis_context* ctx, const band_stage& st, fine_search_fn fine,
                int32_t col, int32_t row, int32_t b) {
  block_search_context& c = ctx->block_search;
  const pyramid_search_context& p = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  const int32_t side = st.side, half = side / 2;
  const int cg = st.grid - 1;
  const int32_t ccols = ctx->grid_cols[cg];
  // Each block covers two columns and two rows of the quarters' grid: col 3, row 2 with ccols 20
  // gives 80 + 6 = 86.
  const int32_t child0 = 2 * row * ccols + 2 * col;
  const uint32_t m = block_lambda_at(*ctx, st.grid, b);
  const uint32_t cost = f.ref_entries[0][st.grid][b].whole.cost;
  c.block_lambda = m;

  bool right = true, lower = true;
  if (side >= 32) {
    set_block_extent(ctx, side, col, row);
    right = p.blk_w > half;
    lower = p.blk_h > half;
  }
  // The quarters inside the picture (q = 0..3) and their offsets from child0.
  int32_t qs[4], quarters[4];
  int count = 0;
  for (int32_t q = 0; q < 4; ++q) {
    // A 64 block with 40x32 samples inside the picture keeps q 0 and 1: 40 > 32 holds for the
    // right column, 32 > 32 fails for the lower row.
    if (((q & 1) && !right) || ((q & 2) && !lower)) continue;
    qs[count] = q;
    quarters[count++] = (q >> 1) * ccols + (q & 1);
  }

  const uint8_t* shapes = shape_map(f, st.grid);
  // The tests are chained so that the block energies are computed only for blocks that passed the
  // cheaper checks.
  bool searched = expensive_block(m, cost);
  if (side <= 32) searched = searched && shapes[b] != 0;
  if (side == 16) searched = searched && detailed_enough(block_energy16(*ctx, b), cost);
  if (side == 8)
    searched = searched && detailed_enough(block_energy8(*ctx, b), cost) && ctx->me_mode >= 2;
  if (!searched) {
    leave_unsearched(ctx, st, b, child0, quarters, count);
    return;
  }

  if (side == 64) {
    begin_block64_search(ctx, col, row);
  } else if (side == 32) {
    begin_block32_search(ctx, col, row);
  } else {
    const int32_t x = side * col, y = side * row;
    c.search_col = col;
    c.search_row = row;
    c.child_cols = ccols;
    // The vector limits let the block extend at most level_edge_reach samples past any picture
    // edge, and never move further than max_vector_reach.
    ctx->win_max_x = std::min(max_vector_reach, ctx->level_width[0] - x - side + level_edge_reach);
    ctx->win_max_y = std::min(max_vector_reach, ctx->level_height[0] - y - side + level_edge_reach);
    ctx->win_min_x = std::max(-max_vector_reach, -level_edge_reach - x);
    ctx->win_min_y = std::max(-max_vector_reach, -level_edge_reach - y);
  }

  uint32_t a = 0, v = 0;
  block_ref_list* lists = f.ref_lists[cg] + child0;
  for (int i = 0; i < count; ++i) {
    const int32_t q = qs[i];
    const int32_t x = (q & 1) * half, y = (q >> 1) * half;
    // With a parent list given, run_square_search steps to the quarter's list itself and fills it
    // from the parent's, so it gets the unshifted pointer; the other sides pass the quarter's own
    // list.
    if (side == 8)
      v += run_square_search(ctx, st.search, 4 + q, x, y, child0, b, lists, &f.ref_lists[grid8][b],
                             &a, fine);
    else
      v += run_square_search(ctx, st.search, 4 + q, x, y, child0, b, lists + quarters[i], nullptr,
                             &a, fine);
  }
  if (side == 64) shape_map(f, grid64)[b] = 1;
  if (side >= 16) {
    // Side 32, me_mode 1 and a = 800 give a bound of 900; cost 850 with v = 30 makes 910, so the
    // quarters are marked. Side 16 compares the cost alone.
    const uint32_t bound = split_threshold(side, ctx->me_mode, a);
    const uint8_t split = side == 16 ? cost > bound : cost + 2 * v > bound;
    for (int i = 0; i < count; ++i) shape_map(f, cg)[child0 + quarters[i]] = split;
  }
  // Has to follow the quarter searches, which reset this half cost to no_candidate_cost. With cost
  // 980, v = 50 and a = 1000, 25 + 980 exceeds 1000 and the mark is set.
  if (right && lower && (v >> 1) + cost > a)
    f.ref_entries[0][cg][child0].half.cost = half_search_mark;
}

}  // namespace

// A higher me_mode never raises the bound, so splitting gets easier. For a = 1600, mode 0 gives
// 1700, 2400 and 3200 for sides 64, 32 and 16; mode 1 gives 1600, 1800 and 1800.
uint32_t split_threshold(int32_t side, int32_t me_mode, uint32_t a) {
  switch (side) {
    case 64:
      return me_mode == 0 ? a + (a >> 4) : a;
    case 32:
      return me_mode == 0 ? a + (a >> 1) : me_mode <= 2 ? a + (a >> 3) : a;
    default:
      return me_mode == 0 ? 2 * a : me_mode <= 3 ? a + (a >> 3) : a;
  }
}

void run_full_res_64x64(motion_analysis_context* ctx, fine_search64_fn fine) {
  assert(ctx->me_mode >= 0 && ctx->me_mode < 8);
  begin_band(ctx, grid64);
  walk_run_blocks(*ctx, grid64, [&](int32_t col, int32_t row, int32_t s) {
    full_res_superblock(ctx, fine, col, row, s);
  });
  load_search_reference(ctx, 0);
}

void run_band_search(motion_analysis_context* ctx, int32_t side, fine_search_fn fine) {
  assert(ctx->me_mode >= 0 && ctx->me_mode < 8);
  const band_stage st = stage_of(side);
  begin_band(ctx, st.grid);
  block_search_context& c = ctx->block_search;
  if (side <= 16) {
    // 16x16 and 8x8 blocks are whole: coded pictures are multiples of 16.
    c.parent_size[0] = c.parent_size[1] = side;
    c.part_extent[0] = c.part_extent[1] = -1;
  }
  // Side 8 writes through these same pointers without setting them, so it depends on the side 16
  // walk having run on this context.
  if (side == 16) {
    // The 8x8 and 4x4 searches widen their own source into the tile buffers.
    c.block_source16[0] = c.source_tiles;
    c.block_source16[1] = c.source_tiles_chroma;
  }
  walk_run_blocks(*ctx, st.grid, [&](int32_t col, int32_t row, int32_t b) {
    band_block(ctx, st, fine, col, row, b);
  });
  load_search_reference(ctx, 0);
}

void search_full_res_64x64(motion_analysis_context* ctx) {
  run_full_res_64x64(ctx, fine_search_block64);
}
// The argument is the side of the block being divided, twice the size in the function's name.
void search_band_32x32(motion_analysis_context* ctx) {
  run_band_search(ctx, 64, fine_search_block);
}
void search_band_16x16(motion_analysis_context* ctx) {
  run_band_search(ctx, 32, fine_search_block);
}
void search_band_8x8(motion_analysis_context* ctx) { run_band_search(ctx, 16, fine_search_block); }
void search_band_4x4(motion_analysis_context* ctx) { run_band_search(ctx, 8, fine_search_block); }

}  // namespace vuk
