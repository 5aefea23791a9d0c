/*
 * Refines the motion of a block's quarters from the vectors of the block around them, walking the
 * enclosing blocks of 64, 32 or 16 samples in a run. The quarter-resolution bands take one
 * reference slot and score all quarters of a block in one spiral; the half-resolution bands then
 * refine each quarter for every reference in its list and prune that list. Results go into the
 * entries of the next finer grid, where later stages find them. So a quarter-resolution band comes
 * before the half-resolution band of its size, and larger sizes before smaller ones. Searches
 * share ctx->pyramid_search, which is set again for each block.
 */
#include "motion/subblock_searches.h"

#include <algorithm>
#include <cassert>

#include "motion/block_searches.h"
#include "motion/block_windows.h"
#include "motion/candidate_order.h"
#include "motion/search_strategies.h"
#include "motion/split_tests.h"
#include "motion/superblock_search.h"

namespace vuk {

namespace {

// The window, size and parts of the enclosing block of `side` (64 or 32) at
// (col, row): blk_w, blk_h, win_*, right_part, lower_part.
void set_enclosing_window(motion_analysis_context* ctx, int32_t side, int32_t col, int32_t row) {
  pyramid_search_context& p = ctx->pyramid_search;
  if (side == 64) {
    set_block64_window(ctx, 64 * col, 64 * row);
    // The part masks are all ones or zero: a block cut to 48 samples still has a right part, one
    // cut to 32 has none.
    p.right_part = p.blk_w > 32 ? -1 : 0;
    p.lower_part = p.blk_h > 32 ? -1 : 0;
  } else if (side == 32) {
    set_block_extent(ctx, 32, col, row);
    set_block32_window(ctx, col, row);
  } else {
    // 16x16 blocks are whole: coded pictures are multiples of 16.
    const int32_t x = 16 * col, y = 16 * row;
    p.blk_w = p.blk_h = 16;
    // The block may overhang the picture by level_edge_reach at most: at x = 32 of a 64-wide level
    // it can move right by 16 + level_edge_reach, unless max_vector_reach is smaller.
    ctx->win_max_x = std::min(max_vector_reach, ctx->level_width[0] - x - 16 + level_edge_reach);
    ctx->win_max_y = std::min(max_vector_reach, ctx->level_height[0] - y - 16 + level_edge_reach);
    ctx->win_min_x = std::max(-max_vector_reach, -level_edge_reach - x);
    ctx->win_min_y = std::max(-max_vector_reach, -level_edge_reach - y);
    p.right_part = p.lower_part = -1;
  }
}

// The quarters of the enclosing block inside the picture, as quarter
// numbers, in order.
int inside_quarters(const pyramid_search_context& p, int32_t side, int32_t* qs) {
  // Bit 0 of q means right, bit 1 lower. With side 64 and a block of 32x64, quarters 1 and 3 drop
  // out and qs holds 0, 2. The returned count is the number of valid entries in qs.
  int count = 0;
  for (int32_t q = 0; q < 4; ++q)
    if (!((q & 1) && p.blk_w <= side / 2) && !((q & 2) && p.blk_h <= side / 2)) qs[count++] = q;
  return count;
}

// Offset of quarter q from quarter 0 in a grid of cols columns: with 8 columns, quarter 3 lies at
// 8 + 1 = 9.
int32_t quarter_offset(int32_t q, int32_t cols) { return (q >> 1) * cols + (q & 1); }

void set_walk_origin(motion_analysis_context* ctx, int grid) {
  const grid_position origin = run_origin_of(*ctx, grid);
  ctx->pyramid_search.run_col0 = origin.col;
  ctx->pyramid_search.run_row0 = origin.row;
}

// --- Part searches -------------------------------------------------------------

void quarter_res_block(motion_analysis_context* ctx, int32_t side, int32_t slot, int32_t col,
                       int32_t row, int32_t b) {
  // Gives each inside quarter a whole vector for this slot, either found by the spiral or
  // inherited from the block, so the half-resolution stage has a start in both cases.
  pyramid_search_context& p = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  const int grid = grid_of_side(side), cg = grid - 1;
  // The child grid has twice the block's column and row numbers: block (col 2, row 1) over 8 child
  // columns starts at 2 * 8 + 4 = 20.
  const int32_t child0 = 2 * row * ctx->grid_cols[cg] + 2 * col;
  set_enclosing_window(ctx, side, col, row);
  set_level_window(ctx, 2);
  const uint32_t m = block_lambda_at(*ctx, grid, b);
  // The cost is that of reference 0 whatever the slot, so a block is searched for all its slots or
  // for none.
  bool searched = expensive_block(m, f.ref_entries[0][grid][b].whole.cost);
  if (side == 64)
    searched = searched && ctx->me_mode > 2;
  else
    searched = searched && shape_map(f, grid32)[b] != 0 && ctx->me_mode > 3;
  int32_t qs[4];
  const int count = inside_quarters(p, side, qs);
  motion_entry& block = f.ref_entries[slot][grid][b];
  motion_entry* quarters = f.ref_entries[slot][cg] + child0;
  if (!searched) {
    // Inheriting replaces the whole entry, while the searched path below writes only its whole
    // member.
    for (int i = 0; i < count; ++i)
      quarters[quarter_offset(qs[i], ctx->grid_cols[cg])] = inherited_entry(block);
    return;
  }
  p.lambda = level_lambda(side == 64 ? 8 : 9, m);
  p.cost_shift = 13;
  p.shift = 4;
  p.shift_bias = 8;
  p.pred_x = p.pred_y = 0;
  set_level_pitch(p, ctx->luma_pitch[2]);
  // Position in the quarter-resolution level: a 64x64 block in column 3 starts at sample 192, here
  // 48.
  const int32_t ox = (side / 4) * col, oy = (side / 4) * row;
  p.src = level_at(ctx->source_levels[2], p.pitch, ox, oy);
  use_reference_levels(ctx, slot);
  p.ref = level_at(ctx->ref_levels[plane_luma][2], p.pitch, ox, oy);
  p.entry = &block;
  const int32_t bw = p.blk_w, bh = p.blk_h;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  if (side == 64) {
    // This table is indexed by width first, the one for 32x32 blocks by height first. A 64x48
    // block gives 3 * 4 + 2 = 14.
    const int k = ((bw - 1) >> 4) * 4 + ((bh - 1) >> 4);
    p.eval = ctx->kernels->pyr_cand_table[k];
    p.eval_win = ctx->kernels->pyr_cand_win_table[k];
    // The window is that of the whole block, but its right quarters start 8 level samples in and
    // can go that much farther left, and the left ones farther right by the width of the right
    // part: 8 for a 64-wide block, 4 for a 48-wide one.
    if ((bw - 32) >> 2 > 0) left = 8, right = (bw - 32) >> 2;
    if ((bh - 32) >> 2 > 0) top = 8, bottom = (bh - 32) >> 2;
  } else {
    const int j = ((bh - 1) >> 4) * 2 + ((bw - 1) >> 4);
    p.eval = ctx->kernels->pyr_cand_small_table[j];
    p.eval_win = ctx->kernels->pyr_cand_small_win_table[j];
    if (bw == 32) left = right = 4;
    if (bh == 32) top = bottom = 4;
  }
  // The highest cost lets any scored vector replace the best that the previous block left here.
  for (part_best_entry& e : p.part_best) e.cost = 0xFFFFFFFFu;
  spiral_search_parts(&p, spiral_counts[side == 64 ? 1 : 2][ctx->me_mode], left, top, right,
                      bottom);
  for (int i = 0; i < count; ++i) {
    const part_best_entry& best = p.part_best[qs[i]];
    // vec packs x in the low and y in the high 16 bits, and the casts restore the signs:
    // 0x0002FFFD is x = -3, y = 2.
    const int32_t x = static_cast<int16_t>(best.vec & 0xFFFF),
                  y = static_cast<int16_t>(best.vec >> 16);
    quarters[quarter_offset(qs[i], ctx->grid_cols[cg])].whole = {
        stored_component(x, 16), stored_component(y, 16), best.cost};
  }
}

void quarter_res_band(motion_analysis_context* ctx, int32_t side, int32_t slot) {
  // me_mode is used as an index into spiral_counts without a further check.
  assert(ctx->me_mode >= 0 && ctx->me_mode < 8);
  assert(slot >= 0 && slot < ctx->block_search.ref_count);
  const int grid = grid_of_side(side);
  set_walk_origin(ctx, grid);
  walk_run_blocks(*ctx, grid, [&](int32_t col, int32_t row, int32_t b) {
    quarter_res_block(ctx, side, slot, col, row, b);
  });
}

// --- Half-resolution searches --------------------------------------------------

// The stages by the enclosing block's side: its quarters' offset in
// half-resolution samples and the longest list the pruning keeps.
struct half_stage {
  int32_t side;
  int32_t offset;
  int longest;
};

constexpr half_stage half_stage_of(int32_t side) {
  return side == 64   ? half_stage{64, 16, 4}
         : side == 32 ? half_stage{32, 8, 3}
                      : half_stage{16, 4, 3};
}

// For each reference in the list, starts from a known vector, searches around it at half
// resolution, and stores the result in the quarter's entry; the costs then shorten the list. in
// and out may be the same list. The block's window, extent, position, lambda, pitch and grid
// columns must already be in pyramid_search, as half_res_block leaves them.
void half_res_quarter(motion_analysis_context* ctx, const half_stage& st, int32_t q4, int32_t ox,
                      int32_t oy, int32_t child0, int32_t parent, block_ref_list* out,
                      const block_ref_list* in) {
  pyramid_search_context& p = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  const int grid = grid_of_side(st.side), cg = grid - 1;
  const int32_t q = q4 - 4, half = st.side / 2;
  assert(q >= 0 && q <= 3);
  p.quadrant = q;
  // Only quarters of a 64x64 block can be cut by the picture edge, so their kernel is chosen one
  // by one. ox counts half-resolution samples: in a 48x64 block, quarter 1 has qw = 48 - 32 = 16
  // and qh = 32, table entry 2. The other sizes get one kernel per block.
  if (st.side == 64) {
    const int32_t qw = std::min(32, p.blk_w - 2 * ox), qh = std::min(32, p.blk_h - 2 * oy);
    p.quad_w = qw;
    p.quad_h = qh;
    p.eval = ctx->kernels->sse16_mid_table[((qh - 1) >> 4) * 2 + ((qw - 1) >> 4)];
  }
  const int32_t sx = half * p.blk_col + ox, sy = half * p.blk_row + oy;
  p.src = level_at(ctx->source_levels[1], p.pitch, sx, sy);
  // The part of the block right of and below the quarter.
  const int32_t rx = (q & 1) ? 0 : p.blk_w - std::min(half, p.blk_w);
  const int32_t ry = (q & 2) ? 0 : p.blk_h - std::min(half, p.blk_h);
  // Widens the block's window to what this quarter alone can reach. With win_min_x = -80 and ox =
  // 16 the limit is -40 - 16 = -56; with win_max_x = 40 and 32 samples to the right of the quarter
  // it is (40 + 32) >> 1 = 36.
  p.lvl_min_x = (ctx->win_min_x >> 1) - ox;
  p.lvl_max_x = (ctx->win_max_x + rx) >> 1;
  p.lvl_min_y = (ctx->win_min_y >> 1) - oy;
  p.lvl_max_y = (ctx->win_max_y + ry) >> 1;

  if (in != out) out->count = in->count;
  // An empty list becomes the single reference 0, whose entry keeps the vector it had.
  if (out->count == 0) {  // repaired unsearched
    out->count = 1;
    out->refs[0] = 0;
    return;
  }
  const int32_t limit = quarter_level_limits[ctx->me_mode];
  const bool directional = ctx->me_mode == 0 || ctx->me_mode == 2;
  const int n = std::min<int>(out->count, 7);
  uint32_t costs[7];
  for (int i = 0; i < n; ++i) {
    const int32_t s = in->refs[i];
    if (in != out) out->refs[i] = static_cast<uint8_t>(s);
    use_reference_levels(ctx, s);
    p.ref = level_at(ctx->ref_levels[plane_luma][1], p.pitch, sx, sy);
    p.entry = f.ref_entries[s][grid] + parent;
    p.child_row0 = f.ref_entries[s][cg] + child0;
    p.block_entry = p.child_row0 + quarter_offset(q, p.block_grid_cols);
    // No quarter-resolution band fills the 8x8 entries, so 8x8 quarters start from the vector of
    // their 16x16 block; larger quarters start from their own.
    const scored_vector& from = st.side == 16 ? p.entry->whole : p.block_entry->whole;
    // Stored vectors have 8 units per half-resolution sample; adding 4 rounds to the nearest: 20
    // becomes 3, -20 becomes -2.
    p.start_x = (from.x + 4) >> 3;
    p.start_y = (from.y + 4) >> 3;
    if (directional)
      search_candidates_directional(&p, limit);
    else
      search_candidates_diamond_wide(&p, limit, ctx->me_mode);
    // The search takes its start in start_x and start_y and leaves its best vector there too.
    p.block_entry->whole = {stored_component(p.start_x, 8), stored_component(p.start_y, 8),
                            p.lvl_best_cost};
    // costs[i] must stay paired with out->refs[i], since the pruning below gets both.
    costs[i] = p.lvl_best_cost;
  }
  prune_ref_list(out, costs, subblock_prune_threshold, st.longest);
}

void half_res_block(motion_analysis_context* ctx, const half_stage& st, int32_t col, int32_t row,
                    int32_t b) {
  pyramid_search_context& p = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  const int grid = grid_of_side(st.side), cg = grid - 1;
  set_enclosing_window(ctx, st.side, col, row);
  const uint32_t m = block_lambda_at(*ctx, grid, b);
  const uint32_t cost = f.ref_entries[0][grid][b].whole.cost;
  // A block that fails a test is left alone: its quarters keep their entries and lists. Blocks of
  // 32 and 16 also need a nonzero shape, and 16x16 blocks enough detail: energy 1000 gives 2500,
  // which passes a cost of 2500 but not 2501.
  bool searched = expensive_block(m, cost);
  if (st.side <= 32) searched = searched && shape_map(f, grid)[b] != 0;
  if (st.side == 16) searched = searched && detailed_enough(block_energy16(*ctx, b), cost);
  if (!searched) return;
  p.lambda = level_lambda(5, m);
  p.cost_shift = 11;
  p.shift = 3;
  p.shift_bias = 4;
  p.pred_x = p.pred_y = 0;
  set_level_pitch(p, ctx->luma_pitch[1]);
  p.blk_col = col;
  p.blk_row = row;
  p.grid_cols_cur = ctx->grid_cols[grid];
  p.grid_rows_cur = ctx->grid_rows[grid];
  p.block_grid_cols = ctx->grid_cols[cg];
  // Inside quarters of these sizes are always whole, as pictures are multiples of 16, so one
  // kernel serves all four.
  if (st.side == 32) p.eval = ctx->kernels->sse16_mid_table[mid_table_index(8, 8)];
  if (st.side == 16) p.eval = ctx->kernels->sse16_small_table[small_table_index(4, 4)];
  const int32_t child0 = 2 * row * p.block_grid_cols + 2 * col;
  block_ref_list* lists = f.ref_lists[cg] + child0;
  int32_t qs[4];
  const int count = inside_quarters(p, st.side, qs);
  for (int i = 0; i < count; ++i) {
    const int32_t q = qs[i];
    const int32_t ox = (q & 1) * st.offset, oy = (q >> 1) * st.offset;
    block_ref_list* list = lists + quarter_offset(q, p.block_grid_cols);
    // The four 8x8 quarters all read the list of their 16x16 block, which must stay unchanged, and
    // each prunes its own copy.
    const block_ref_list* in = st.side == 16 ? &f.ref_lists[grid16][b] : list;
    half_res_quarter(ctx, st, 4 + q, ox, oy, child0, b, list, in);
  }
}

void half_res_band(motion_analysis_context* ctx, int32_t side) {
  assert(ctx->me_mode >= 0 && ctx->me_mode < 8);
  const half_stage st = half_stage_of(side);
  const int grid = grid_of_side(side);
  set_walk_origin(ctx, grid);
  walk_run_blocks(*ctx, grid, [&](int32_t col, int32_t row, int32_t b) {
    half_res_block(ctx, st, col, row, b);
  });
}

}  // namespace

// The number in these names is the quarter's size; the band walks enclosing blocks of twice that
// side.
void search_band_quarter_res_32(motion_analysis_context* ctx, int32_t slot) {
  quarter_res_band(ctx, 64, slot);
}
void search_band_quarter_res_16(motion_analysis_context* ctx, int32_t slot) {
  quarter_res_band(ctx, 32, slot);
}

void search_band_half_res_32(motion_analysis_context* ctx) { half_res_band(ctx, 64); }
void search_band_half_res_16(motion_analysis_context* ctx) { half_res_band(ctx, 32); }
void search_band_half_res_8(motion_analysis_context* ctx) { half_res_band(ctx, 16); }

// Searches a single quarter, with q4 as 4 plus the quarter number and ox, oy in half-resolution
// samples, on the block state already set in pyramid_search.
void search_half_res_32(motion_analysis_context* ctx, int32_t q4, int32_t ox, int32_t oy,
                        int32_t child0, int32_t parent, block_ref_list* list) {
  half_res_quarter(ctx, half_stage_of(64), q4, ox, oy, child0, parent, list, list);
}
void search_half_res_16(motion_analysis_context* ctx, int32_t q4, int32_t ox, int32_t oy,
                        int32_t child0, int32_t parent, block_ref_list* list) {
  half_res_quarter(ctx, half_stage_of(32), q4, ox, oy, child0, parent, list, list);
}
// Here the eval kernel must also be set beforehand, since only the 64x64 stage chooses it per
// quarter.
void search_half_res_8(motion_analysis_context* ctx, int32_t q4, int32_t ox, int32_t oy,
                       int32_t child0, int32_t parent, block_ref_list* out,
                       const block_ref_list* in) {
  half_res_quarter(ctx, half_stage_of(16), q4, ox, oy, child0, parent, out, in);
}

}  // namespace vuk
