/*
 * Finds one motion vector per superblock and reference, coarse to fine, and shortens the reference
 * lists on the way. The coarse pass loops over references, then over the run's superblocks, and
 * leaves a vector and cost in the superblock's entry. The two finer passes share one routine: it
 * walks the run, searches the listed references starting from that same entry, overwrites it and
 * prunes the list. So the coarse pass must come first, then level 2, then level 1. The searches
 * communicate through the context's single pyramid search record, which is set up again for each
 * superblock.
 */
#include "motion/superblock_search.h"

#include <algorithm>
#include <cassert>

#include "motion/block_windows.h"
#include "motion/pattern_search.h"
#include "motion/search_strategies.h"

namespace vuk {

namespace {

uint32_t superblock_lambda(const motion_analysis_context& ctx, int32_t s) {
  return block_lambda_of(ctx.weight64_map[s], ctx.scale64_map[s]);
}

// The run start of the superblock walk, which the neighbour rule reads.
void set_superblock_run_origin(motion_analysis_context* ctx) {
  const grid_position origin = run_origin_of(*ctx, grid64);
  ctx->pyramid_search.run_col0 = origin.col;
  ctx->pyramid_search.run_row0 = origin.row;
}

void coarse_search_superblock(motion_analysis_context* ctx, int32_t col, int32_t row, int32_t s,
                              int32_t ref) {
  pyramid_search_context& p = ctx->pyramid_search;
  motion_entry& e = ctx->field_pair[0]->ref_entries[ref][grid64][s];
  set_block64_window(ctx, 64 * col, 64 * row);
  // Must follow the window setup, because the clearing reads the block size, and
  // use_reference_levels, because it clears the grids of loaded_ref.
  if (ref > 0) clear_block_vectors(ctx, &e);
  if (ctx->me_mode == 0) {
    e.whole = {0, 0, unsearched_coarse_cost};
    return;
  }
  const uint32_t m = superblock_lambda(*ctx, s);
  uint32_t unit;  // quarter samples per level sample
  if ((p.blk_w == 32 || p.blk_w == 64) && (p.blk_h == 32 || p.blk_h == 64)) {
    p.lambda = level_lambda(12, m);
    setup_level3_block_search(ctx);
    unit = 32;
  } else {
    // Cut by the edge to 16 or 48 samples: level 3 has no kernel of that size.
    p.lambda = level_lambda(8, m);
    set_level_window(ctx, 2);
    p.pred_x = p.pred_y = 0;
    set_level_pitch(p, ctx->luma_pitch[2]);
    // The index is 4 x ((width - 1) >> 4) + ((height - 1) >> 4); the mask with 12 does the
    // multiplication. A 48x64 block gives (47 >> 2) & 12 = 8, plus 63 >> 4 = 3, so entry 11.
    p.eval = ctx->kernels->sse16_by4_table[(((p.blk_w - 1) >> 2) & 12) | ((p.blk_h - 1) >> 4)];
    p.src = level_at(ctx->source_levels[2], p.pitch, 16 * col, 16 * row);
    p.ref = level_at(ctx->ref_levels[plane_luma][2], p.pitch, 16 * col, 16 * row);
    p.shift = 4;
    p.cost_shift = 13;
    unit = 16;
  }
  spiral_search(&p, coarse_search_counts[ctx->me_mode]);
  // The search leaves its best position in start_x and start_y. On level 3 a component of -3 is
  // stored as -3 x 32 = -96 quarter samples.
  e.whole = {stored_component(p.start_x, unit), stored_component(p.start_y, unit),
             p.lvl_best_cost};
  // Reference 0 skips clear_block_vectors, so its half vector has to be zeroed here.
  e.half.x = e.half.y = 0;
}

// The directional set of me_mode 0 and 2: the superblock's own vector, the
// left and the upper neighbours' as the run allows, zero; then the
// directional pattern search from the best.
void search_directional_set(pyramid_search_context* p, int32_t limit) {
  // The entry lies inside its reference's superblock grid, so e[-1] and e[-grid_cols_cur] are the
  // neighbours for the same reference. The run tests must come before these reads; they also keep
  // the index inside the grid on the first column and row.
  const motion_entry* e = p->entry;
  try_entry_candidate(p);
  if (left_neighbour_in_run(*p)) try_second_candidate(p, {e[-1].whole.x, e[-1].whole.y});
  if (upper_neighbour_in_run(*p)) {
    const motion_entry& up = e[-p->grid_cols_cur];
    try_search_candidate(p, {up.whole.x, up.whole.y});
  }
  try_search_candidate(p, {0, 0});
  p->pred_x = p->pred_y = 0;
  p->start_x = p->lvl_best_x;
  p->start_y = p->lvl_best_y;
  directional_pattern_search(p, limit);
}

struct superblock_level {
  uint32_t level;
  uint32_t lambda_k;
  uint32_t cost_shift;
  // Indexed by me_mode; a reference to a constant array, so nothing is copied per level.
  const int32_t (&limits)[8];
  uint32_t prune_threshold;
  int longest_list;
};

constexpr superblock_level quarter_level{2,  8, 13, quarter_level_limits, quarter_level_prune_threshold,
                                         quarter_level_longest_list};
constexpr superblock_level half_level{1,  5, 11, half_level_limits, half_level_prune_threshold,
                                      half_level_longest_list};

void search_superblock(motion_analysis_context* ctx, const superblock_level& lv, int32_t col,
                       int32_t row, int32_t s) {
  pyramid_search_context& p = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  const uint32_t level = lv.level;
  p.lambda = level_lambda(lv.lambda_k, superblock_lambda(*ctx, s));
  set_block64_window(ctx, 64 * col, 64 * row);
  set_level_window(ctx, level);
  p.blk_col = col;
  p.blk_row = row;
  p.grid_cols_cur = ctx->grid_cols[grid64];
  p.grid_rows_cur = ctx->grid_rows[grid64];
  set_level_pitch(p, ctx->luma_pitch[level]);
  // 4 (level 2) or 8 (level 1) level samples per started 16 picture samples.
  const int k = ((p.blk_w - 1) >> 4) * 4 + ((p.blk_h - 1) >> 4);
  p.eval = level == 2 ? ctx->kernels->sse16_by4_table[k] : ctx->kernels->sse16_by8_table[k];
  const int32_t ox = (64 * col) >> level, oy = (64 * row) >> level;
  p.src = level_at(ctx->source_levels[level], p.pitch, ox, oy);
  // With shift_bias this rounds stored vectors to level samples. On level 1 the shift is 3 and the
  // bias 4, so a stored 13 becomes (13 + 4) >> 3 = 2, which is stored back as 16.
  p.shift = level + 2;
  p.shift_bias = 1 << (level + 1);
  p.cost_shift = lv.cost_shift;

  block_ref_list& list = f.ref_lists[grid64][s];
  assert(list.count != 0 && list.count <= 7);
  if (list.count == 0) {  // the selection never leaves one; repaired unsearched
    list.count = 1;
    list.refs[0] = 0;
    return;
  }
  const int32_t limit = lv.limits[ctx->me_mode];
  const bool directional = ctx->me_mode == 0 || ctx->me_mode == 2;
  // Keeps the loop within costs[7] even where the assert is compiled out.
  const int n = std::min<int>(list.count, 7);
  uint32_t costs[7];
  for (int i = 0; i < n; ++i) {
    // The slot selects the planes and the entry, while costs are filed by list position i, as
    // prune_ref_list expects.
    const int32_t slot = list.refs[i];
    use_reference_levels(ctx, slot);
    p.ref = level_at(ctx->ref_levels[plane_luma][level], p.pitch, ox, oy);
    p.entry = &f.ref_entries[slot][grid64][s];
    if (directional)
      search_directional_set(&p, limit);
    else
      search_candidates_diamond(&p, limit, ctx->me_mode);
    const uint32_t unit = 1u << p.shift;
    p.entry->whole = {stored_component(p.start_x, unit), stored_component(p.start_y, unit),
                      p.lvl_best_cost};
    costs[i] = p.lvl_best_cost;
  }
  // Pruning waits until the loop ends because it rewrites the list being iterated and compares
  // against the cost at position 0.
  prune_ref_list(&list, costs, lv.prune_threshold, lv.longest_list);
}

void search_superblocks_at(motion_analysis_context* ctx, const superblock_level& lv) {
  assert(ctx->me_mode >= 0 && ctx->me_mode < 8);
  // Needed before the walk: the neighbour tests read the origin from the pyramid record.
  set_superblock_run_origin(ctx);
  walk_run_blocks(*ctx, grid64,
                  [&](int32_t col, int32_t row, int32_t s) { search_superblock(ctx, lv, col, row, s); });
}

}  // namespace

void use_reference_levels(motion_analysis_context* ctx, int32_t slot) {
  assert(slot >= 0 && slot < ctx->ref_list->count);
  ctx->ref_levels = ctx->ref_list->ref_buffers[slot]->planes;
  ctx->loaded_ref = slot;
}

void setup_level3_block_search(motion_analysis_context* ctx) {
  pyramid_search_context& p = ctx->pyramid_search;
  set_level_window(ctx, 3);
  set_level_pitch(p, ctx->luma_pitch[3]);
  // Bit 1 is set for height 64 and bit 0 for width 64: 64x32 gives entry 1, 32x64 entry 2. Other
  // sizes must not reach this function.
  p.eval = ctx->kernels->sse16_small_table[(((p.blk_h - 1) >> 4) & 2) | ((p.blk_w - 1) >> 5)];
  p.src = level_at(ctx->source_levels[3], p.pitch, 8 * ctx->walk_col, 8 * ctx->walk_row);
  p.ref = level_at(ctx->ref_levels[plane_luma][3], p.pitch, 8 * ctx->walk_col, 8 * ctx->walk_row);
  p.pred_x = p.pred_y = 0;
  p.start_x = p.start_y = 0;
  p.shift = 5;
  p.cost_shift = 16;
}

void clear_block_vectors(motion_analysis_context* ctx, motion_entry* superblock_entry) {
  *superblock_entry = motion_entry{};
  motion_field& f = *ctx->field_pair[0];
  const int32_t w = ctx->pyramid_search.blk_w, h = ctx->pyramid_search.blk_h;
  for (int g = grid4; g <= grid32; ++g) {
    const int32_t side = 4 << g, per_superblock = 64 / side, pitch = ctx->grid_cols[g];
    // Rounds up so that a block partly inside the picture is cleared too: a width of 48 covers (48
    // + 31) / 32 = 2 blocks of 32.
    const int32_t cols = (w + side - 1) / side, rows = (h + side - 1) / side;
    motion_entry* first = f.ref_entries[ctx->loaded_ref][g] +
                          static_cast<ptrdiff_t>(per_superblock) * ctx->walk_row * pitch +
                          per_superblock * ctx->walk_col;
    // Goes row by row because a grid row spans more than this superblock; one long fill would
    // overwrite its neighbours' entries.
    for (int32_t y = 0; y < rows; ++y)
      std::fill_n(first + static_cast<ptrdiff_t>(y) * pitch, cols, motion_entry{});
  }
}

void search_superblocks_coarse(motion_analysis_context* ctx) {
  assert(ctx->me_mode >= 0 && ctx->me_mode < 8);
  pyramid_search_context& p = ctx->pyramid_search;
  const grid_position origin = run_origin_of(*ctx, grid64);
  for (int32_t ref = 0; ref < ctx->block_search.ref_count; ++ref) {
    assert(ctx->field_pair[0]->ref_entries[ref][grid64] != nullptr);
    use_reference_levels(ctx, ref);
    p.grid_cols_cur = ctx->grid_cols[grid64];
    p.grid_rows_cur = ctx->grid_rows[grid64];
    p.run_col0 = ctx->block_search.run_origin[0] = origin.col;
    p.run_row0 = ctx->block_search.run_origin[1] = origin.row;
    walk_run_blocks(*ctx, grid64, [&](int32_t col, int32_t row, int32_t s) {
      coarse_search_superblock(ctx, col, row, s, ref);
    });
  }
}

void prune_ref_list(block_ref_list* list, const uint32_t* costs, uint32_t threshold, int longest) {
  const int n = std::min<int>(list->count, 7);
  if (n <= 1) {
    list->count = 1;
    list->refs[0] = 0;
    return;
  }
  // The comparison is strict: with costs[0] = 5000 and threshold 1200 the bound is 6200, so 6199
  // stays and 6200 leaves.
  const uint32_t bound = costs[0] + threshold;
  int32_t kept[7] = {0};  // list positions that stay, position 0 first
  int k = 1;
  for (int i = 1; i < n; ++i)
    if (costs[i] < bound) kept[k++] = i;
  if (k >= 3) {
    sort_by_cost(kept, costs, k, list, longest);
    return;
  }
  // Read before the list is rewritten. If only position 0 survived, kept[1] is still its initial 0
  // and the value goes unused. Slots {0, 3, 5} with costs {5000, 6500, 5900} and threshold 1200
  // end as {0, 5}.
  const uint8_t other = list->refs[kept[1]];
  list->count = static_cast<uint8_t>(k);
  list->refs[0] = 0;
  if (k == 2) list->refs[1] = other;
}

void search_quarter_res_superblock(motion_analysis_context* ctx) {
  search_superblocks_at(ctx, quarter_level);
}

// Starts from the vectors and pruned lists that the quarter-resolution pass left.
void search_half_res_superblock(motion_analysis_context* ctx) {
  search_superblocks_at(ctx, half_level);
}

}  // namespace vuk
