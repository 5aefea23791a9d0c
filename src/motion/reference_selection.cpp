/*
 * Narrows the set of references from one block size to the next. Superblocks rank theirs by cost;
 * the 32x32 and then the 16x16 blocks either fall back to reference 0, inherit the parent's list
 * or rank their own costs. The walks therefore have to run from large to small, as each one may
 * copy lists the previous one wrote. Costs are read from the whole-block entries of the current
 * motion field, and block_lambda is overwritten for each block walked.
 */
#include "motion/reference_selection.h"

#include <algorithm>
#include <cassert>

#include "motion/block_windows.h"
#include "motion/superblock_search.h"

namespace vuk {

namespace {

constexpr block_ref_list only_ref0{1, {0, 0, 0, 0, 0, 0, 0}};

// Only the count and entry 0 change; the later bytes, the chosen slot among them, keep their old
// values.
void set_only_ref0(block_ref_list& l) {
  l.count = only_ref0.count;
  l.refs[0] = 0;
}

void copy_list(block_ref_list& to, const block_ref_list& from) {
  to.count = from.count;
  // The copy is bounded by the array size and takes just the counted entries, so byte 7 is copied
  // only when the count is seven.
  std::copy_n(from.refs, std::min<int>(from.count, longest_ref_list), to.refs);
}

// The quarters of the side x side block at (col, row) inside the picture
// (its size inside in blk_w, blk_h), by their index in the quarters' grid.
template <class F>
void for_each_inside_quarter(const motion_analysis_context& ctx, int32_t side, int quarter_grid,
                             int32_t col, int32_t row, F&& f) {
  const int32_t cols = ctx.grid_cols[quarter_grid];
  // Each block covers two rows and two columns of the quarters' grid: col 3, row 1 with 20 columns
  // gives 2 * 1 * 20 + 6 = 46, and the other quarters are 47, 66 and 67.
  const int32_t first = 2 * row * cols + 2 * col;
  // The comparison is strict: a 64 block with 32 samples inside has no right quarter, one with 40
  // does.
  const bool right = ctx.pyramid_search.blk_w > side / 2, lower = ctx.pyramid_search.blk_h > side / 2;
  f(first);
  if (right) f(first + 1);
  if (lower) f(first + cols);
  if (right && lower) f(first + cols + 1);
}

// The whole costs of block `index` of a grid for references 0 .. n-1.
int gather_costs(const motion_analysis_context& ctx, int grid, int32_t index, uint32_t* costs) {
  const int n = ctx.block_search.ref_count;
  assert(n >= 0 && n <= max_ref_slots);
  for (int r = 0; r < n; ++r) costs[r] = ctx.field_pair[0]->ref_entries[r][grid][index].whole.cost;
  return n;
}

// The quarters' lists of the side x side block `index` at (col, row), whose
// own list and weight and scale are given: the walk step of the 32x32 and
// the 16x16 selections.
void select_quarter_lists(motion_analysis_context* ctx, int32_t side, int block_grid, int32_t col,
                          int32_t row, int32_t index, bool keep_ref0_only, int32_t copy_below_mode,
                          uint32_t weight, uint32_t scale) {
  motion_field& f = *ctx->field_pair[0];
  const int quarter_grid = block_grid - 1;
  // The extent has to be set before the quarters are visited, because the visit reads blk_w and
  // blk_h to leave out those beyond the picture.
  set_block_extent(ctx, side, col, row);
  ctx->block_search.block_lambda = block_lambda_of(weight, scale);
  const uint32_t own_cost = f.ref_entries[0][block_grid][index].whole.cost;
  // The test uses the parent's lambda and its cost for reference 0, so one result holds for all
  // its quarters.
  const bool cheap = cheap_cost_bound(ctx->block_search.block_lambda) >= own_cost;
  block_ref_list* lists = f.ref_lists[quarter_grid];
  for_each_inside_quarter(*ctx, side, quarter_grid, col, row, [&](int32_t q) {
    if (keep_ref0_only || cheap) {
      set_only_ref0(lists[q]);
    } else if (ctx->me_mode < copy_below_mode) {
      copy_list(lists[q], f.ref_lists[block_grid][index]);
    } else {
      uint32_t costs[max_ref_slots];
      // gather_costs is an argument, so it has filled costs before the ranking starts to read
      // them.
      select_block_references(costs, gather_costs(*ctx, quarter_grid, q, costs), &lists[q]);
    }
  });
}

}  // namespace

void select_block_references(const uint32_t* costs, int n, block_ref_list* list) {
  assert(n <= max_ref_slots);
  list->refs[0] = 0;
  if (n < 2) {
    list->count = 1;
    return;
  }
  // This comes after the test for n < 2, so costs[0] is never read for an empty set. With costs
  // {1000, 1300, 1400, 900} the bound is 1400: 1 and 3 pass, 2 does not, and the list becomes {0,
  // 3, 1}.
  const uint32_t bound = costs[0] + ref_select_margin;
  uint8_t chosen[max_ref_slots];
  int k = 0;
  for (int r = 1; r < std::min(n, max_ref_slots); ++r)
    if (costs[r] < bound) chosen[k++] = static_cast<uint8_t>(r);
  // A stable sort keeps equal costs in ascending reference order, which makes the cut below
  // repeatable.
  std::stable_sort(chosen, chosen + k,
                   [costs](uint8_t a, uint8_t b) { return costs[a] < costs[b]; });
  // The extra one is reference 0: up to 15 others may pass, but six at most are copied behind it.
  const int count = std::min(k + 1, longest_ref_list);
  list->count = static_cast<uint8_t>(count);
  std::copy_n(chosen, count - 1, list->refs + 1);
}

void select_superblock_references(motion_analysis_context* ctx) {
  motion_field& f = *ctx->field_pair[0];
  walk_run_blocks(*ctx, grid64, [&](int32_t, int32_t, int32_t s) {
    // The lambda is set before the me_mode test, so it is updated even when no ranking takes
    // place.
    ctx->block_search.block_lambda = block_lambda_of(ctx->weight64_map[s], ctx->scale64_map[s]);
    block_ref_list& list = f.ref_lists[grid64][s];
    if (ctx->me_mode == 0) {
      set_only_ref0(list);
      // This leaves only the current superblock's step; the walk goes on to the next one.
      return;
    }
    uint32_t costs[max_ref_slots];
    select_block_references(costs, gather_costs(*ctx, grid64, s, costs), &list);
  });
  ctx->walk_col = 0;
}

void select_block32_references(motion_analysis_context* ctx) {
  walk_run_blocks(*ctx, grid64, [&](int32_t col, int32_t row, int32_t s) {
    // No superblock is forced to reference 0 by shape here, hence the false; from me_mode 3 on,
    // quarters that are not cheap rank their own costs.
    select_quarter_lists(ctx, 64, grid64, col, row, s, false, 3, ctx->weight64_map[s],
                         ctx->scale64_map[s]);
  });
  ctx->walk_col = 0;
}

void select_block16_references(motion_analysis_context* ctx) {
  const uint8_t* shapes = shape_map(*ctx->field_pair[0], grid32);
  walk_run_blocks(*ctx, grid32, [&](int32_t col, int32_t row, int32_t b) {
    // A zero shape byte limits all four quarters to reference 0 whatever their costs, and copying
    // lasts one mode longer than in the 32x32 step.
    select_quarter_lists(ctx, 32, grid32, col, row, b, shapes[b] == 0, 4, ctx->weight32_map[b],
                         ctx->scale32_map[b]);
  });
  ctx->walk_col = 0;
}

}  // namespace vuk
