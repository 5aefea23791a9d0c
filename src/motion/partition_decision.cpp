/*
 * Chooses for each block of a superblock, from 32x32 down to 8x8, between keeping it whole and
 * cutting it into quarters, halves or a mix, by comparing rate-distortion costs. Control descends
 * depth first: a level settles the cost of its whole block, lets its children decide, costs the
 * halves where the search left a mark, and then compares. Results travel upwards through
 * partition_scratch as a cost per slot and a mask of the slots that were split. The levels share
 * one block search context and one walk position, so a level saves what its children and half
 * searches change and restores it before its final comparison. Shapes, vectors and re-costed
 * entries are written straight into the current motion field.
 */
#include "motion/partition_decision.h"

#include <algorithm>
#include <cassert>

#include "motion/block_searches.h"
#include "motion/block_windows.h"
#include "motion/cost_tables.h"
#include "motion/distortion_kernels.h"
#include "motion/rd_kernels.h"
#include "motion/ref_vector_costs.h"
#include "motion/superblock_search.h"

namespace vuk {

// The two search rows are indexed by level: entry 0 holds the halves of an 8x8 block and entry 2
// those of a 32x32 block. The decision calls these through partition_scratch::searches, not
// through this table by name.
const partition_search_ops library_partition_searches = {
    {search_motion_4x8, search_motion_8x16, search_motion_16x32, search_motion_32x64},
    {search_motion_8x4, search_motion_16x8, search_motion_32x16, search_motion_64x32},
    eval_ref_vector,
    eval_ref_vector_chroma,
    rd_cost_8x8_four_vectors,
};

// The factor f counts in 128ths, rounded to nearest: lambda 100 with f 40 gives (4000 + 64) >> 7 =
// 31. The root is taken from the value just stored, so the two fields stay in step as long as they
// are set here.
void set_rd_lambda(block_search_context* c, uint32_t lambda, uint32_t f) {
  c->rd_lambda = (lambda * f + 64u) >> 7;
  c->rd_lambda_root = table_sqrt(4u * c->rd_lambda);
}

// Takes luma sample positions in the picture and clips the far ends to the 4x4 grid, so a block
// over the right or bottom edge writes no cell outside it. With x = 16 and w = 8 it fills columns
// 4 and 5. The target is the array of reference slot 0, whichever reference the vector belongs to.
void copy_cell_vectors(motion_analysis_context* ctx, int32_t x, int32_t y, int32_t w, int32_t h,
                       const scored_vector& v) {
  const int32_t cols = ctx->grid_cols[grid4];
  const int32_t c0 = x / 4, r0 = y / 4;
  const int32_t c1 = std::min(cols, (x + w) / 4), r1 = std::min(ctx->grid_rows[grid4], (y + h) / 4);
  motion_entry* cells = ctx->field_pair[0]->ref_entries[0][grid4];
  for (int32_t r = r0; r < r1; ++r)
    for (int32_t c = c0; c < c1; ++c) {
      // The cost of the cell is left as it was; just the vector is replaced.
      scored_vector& to = cells[static_cast<int64_t>(r) * cols + c].whole;
      to.x = v.x;
      to.y = v.y;
    }
}

// Index k of cost, penalty and the allowed mask is the shape code. Bit q of split says that
// quarter q was itself cut, which rules out any shape with a whole half over that quarter. With
// split = 0b0010 (top right cut) the shapes left are 1 (quarters), 4 (left half whole) and 7
// (bottom half whole).
split_candidates form_split_candidates(const uint32_t quarters[4], const uint32_t half[half_count],
                                       const uint32_t penalty[8], uint32_t split, bool halves) {
  split_candidates s{};
  s.cost[1] = quarters[0] + quarters[1] + quarters[2] + quarters[3] + penalty[1];
  s.allowed = 1u << 1;
  if (!halves) return s;
  s.cost[2] = half[half_left] + half[half_right] + penalty[2];
  s.cost[3] = half[half_top] + half[half_bottom] + penalty[3];
  // Two whole halves cover all four quarters, so shapes 2 and 3 need every quarter uncut.
  if (split == 0) s.allowed |= 0b1100;
  for (int k = 4; k < 8; ++k) {
    const int h = k - 4;
    uint32_t cost = half[h] + penalty[k];
    // The quarters that the whole half does not cover are paid for one by one.
    for (int q = 0; q < 4; ++q)
      if ((half_quarters[h] >> q & 1) == 0) cost += quarters[q];
    s.cost[k] = cost;
    if ((split & half_quarters[h]) == 0) s.allowed |= 1u << k;
  }
  return s;
}

// Quartering is the starting point and needs no check, because it is a candidate in each case. The
// comparison is strict, so on equal costs the lower shape code stays: 900 for shape 1 and 900 for
// shape 3 gives shape 1.
split_choice best_split(const split_candidates& s) {
  split_choice best{1, s.cost[1]};
  for (int k = 2; k < 8; ++k)
    if ((s.allowed >> k & 1) && s.cost[k] < best.cost) best = {k, s.cost[k]};
  return best;
}

// The four halves of a block are stored in the half entries of its four children: left in the
// top-left child, right in the top-right, top in the bottom-left, bottom in the bottom-right. The
// returned pointers lead into the field itself, so a later re-costing shows through them.
half_entries read_half_entries(const motion_analysis_context& ctx, int child_grid, int32_t child0) {
  const motion_field& f = *ctx.field_pair[0];
  const int32_t cols = ctx.grid_cols[child_grid];
  half_entries e{};
  for (int h = 0; h < half_count; ++h) {
    const int32_t cell =
        child0 + (h == half_right || h == half_bottom ? 1 : 0) + (h >= half_top ? cols : 0);
    e.ref[h] = chosen_ref(f.half_ref_lists[child_grid][cell]);
    e.part[h] = &f.ref_entries[e.ref[h]][child_grid][cell].half;
  }
  return e;
}

// Uses the same test as form_split_candidates, so no half is searched whose shapes would be
// refused. With split = 0b0001 the left and top halves drop out and the result is 0b1010, right
// and bottom.
uint32_t needed_halves(uint32_t split) {
  uint32_t needed = 0;
  for (int h = 0; h < half_count; ++h)
    if ((split & half_quarters[h]) == 0) needed |= 1u << h;
  return needed;
}

namespace {

// Where a 32x32 block's own tile copy lives: past the superblock's sixteen
// luma tiles and sixteen chroma tiles.
constexpr ptrdiff_t block32_tile_offset = 16 * luma_tile_stride;
constexpr ptrdiff_t block32_chroma_tile_offset = 16 * chroma_tile_stride;
// Pins the layout at 336 per luma tile and 128 per chroma tile; a change of either stride stops
// the build here.
static_assert(block32_tile_offset == 5376 && block32_chroma_tile_offset == 2048);

// The level's factors of rd_lambda: whole block, halves, 4x4 quarters.
struct level_factors {
  uint32_t whole, halves, quarters;
};
// Rows follow the level, 8x8 first, and the values are the 128ths that set_rd_lambda expects. The
// quarters factor is zero above 8x8 because just the 8x8 level costs 4x4 cells.
constexpr level_factors rd_factors[3] = {{40, 45, 51}, {30, 35, 0}, {23, 27, 0}};

// The block being decided.
struct block_in_hand {
  int level;
  int grid;
  int32_t side;
  int32_t x, y;      // inside the superblock, in blocks of the level
  int32_t index;     // in the level's grid
  int32_t col, row;  // in the level's grid
  int32_t w, h;      // inside the picture
  // Zero after block_at; the level must set it before it calls penalties_of or settle_whole.
  uint32_t lambda;
  uint32_t intra;
  motion_entry* whole;  // E: the whole entry of the chosen reference
  int32_t ref;
};

// base is the index of the superblock's first block in the level's grid, and x, y count from
// there. The size is clipped to the part of the superblock inside the picture: with s.width = 48,
// the 32x32 block at x = 1 gets w = min(32, 48 - 32) = 16.
block_in_hand block_at(motion_analysis_context* ctx, int level, int32_t base, int32_t x, int32_t y,
                       const partition_scratch& s) {
  block_in_hand b{};
  b.level = level;
  b.grid = grid8 + level;
  b.side = 8 << level;
  b.x = x;
  b.y = y;
  const int32_t cols = ctx->grid_cols[b.grid];
  b.index = base + y * cols + x;
  b.col = b.index % cols;
  b.row = b.index / cols;
  b.w = std::min(b.side, s.width - b.side * x);
  b.h = std::min(b.side, s.height - b.side * y);
  const uint32_t* intra[3] = {s.intra8, s.intra16, s.intra32};
  // The intra costs lie in rows of one superblock, 64 / side per row: the 16x16 block at x = 2, y
  // = 1 reads entry 1 * 4 + 2 = 6.
  b.intra = intra[level][(64 / b.side) * y + x];
  return b;
}

// Penalties and cap of a level (the 8x8 level's split penalty is Pq for the
// quarters and Ph for the halves).
struct level_penalties {
  uint32_t whole, split, halves, cap;
};

// The weights are mostly 16ths of lambda and of the intra cost. For a 16x16 block with l = 10, i =
// 1000 and a nonzero mode: whole = (340 + 8) >> 4 = 21, split = 30 and cap = 1312 + 120 = 1432.
level_penalties penalties_of(const block_in_hand& b, int32_t sub_me_mode) {
  const uint32_t l = b.lambda, i = b.intra;
  const bool fastest = sub_me_mode == 0;
  switch (b.level) {
    case level8:
      return fastest ? level_penalties{(112u * l) >> 4, (448u * l) >> 4, (224u * l) >> 4,
                                       ((18u * i) >> 4) + ((500u * l + 8u) >> 4)}
                     : level_penalties{(68u * l + 8u) >> 4, (528u * l) >> 4, (136u * l + 8u) >> 4,
                                       ((21u * i) >> 4) + ((208u * l) >> 4)};
    case level16:
      return fastest ? level_penalties{(28u * l + 8u) >> 4, (56u * l + 8u) >> 4, 0,
                                       ((480u * l) >> 4) + ((18u * i) >> 4)}
                     : level_penalties{(34u * l + 8u) >> 4, 3u * l, 0, ((21u * i) >> 4) + 12u * l};
    default: {
      // Lambda times the number of 16x16 units inside the picture, 4 for a full block and 2 for
      // one clipped to 32x16. The whole penalty and the lambda part of the cap thus shrink with
      // the visible area, while the split penalty does not.
      const uint32_t a = static_cast<uint32_t>(b.h >> 4) * static_cast<uint32_t>(b.w >> 4) * l;
      return fastest ? level_penalties{(7u * a + 32u) >> 6, (14u * l + 8u) >> 4, 0,
                                       ((18u * i) >> 4) + ((300u * a + 32u) >> 6)}
                     : level_penalties{(17u * a + 32u) >> 6, (24u * l + 8u) >> 4, 0,
                                       ((21u * i) >> 4) + ((32u * a + 32u) >> 6)};
    }
  }
}

// Without chroma the chroma slot keeps the kernel of an earlier block size, so the evaluator used
// next must be a luma one.
void set_rd_kernels(block_search_context& c, int32_t w, int32_t h, bool chroma) {
  c.block_cost_kernels[cost_luma_rd] = rd_cost_kernel(w, h, false);
  if (chroma) c.block_cost_kernels[cost_chroma_rd] = rd_cost_kernel(w, h, true);
}

// Steps 1 to 3 of every level: the constants, the kernels of the whole
// block, and Ew = E's cost (re-costed with sub_me_mode), capped at C.
uint32_t settle_whole(motion_analysis_context* ctx, block_in_hand& b, const level_penalties& p) {
  block_search_context& c = ctx->block_search;
  motion_field& f = *ctx->field_pair[0];
  c.prune_factor = static_cast<uint32_t>(prune_factor_table[b.level][ctx->sub_me_mode]);
  set_rd_kernels(c, b.side, b.side, true);
  // The kernels are those of the full block size; the extent carries the clipped size beside them.
  c.part_extent[0] = b.w;
  c.part_extent[1] = b.h;
  b.ref = chosen_ref(f.ref_lists[b.grid][b.index]);
  b.whole = &f.ref_entries[b.ref][b.grid][b.index];
  if (ctx->sub_me_mode != 0) {
    set_rd_lambda(&c, b.lambda, rd_factors[b.level].whole);
    // Source and destination are the same entry, so the new cost replaces the search's cost in the
    // field. In mode 0 the search's cost stands.
    c.whole_evaluator(ctx, b.side * b.x, b.side * b.y, &b.whole->whole, &b.whole->whole, b.ref);
  }
  // The cap is written back too, so the field and the returned value agree.
  if (b.whole->whole.cost > p.cap) b.whole->whole.cost = p.cap;
  return b.whole->whole.cost;
}

// The fields a level's children and searches change and the level restores
// before its final comparison.
struct parent_fields {
  int32_t blk_w, blk_h, win_max_x, win_max_y;
};

parent_fields save_parent_fields(const motion_analysis_context& ctx) {
  return {ctx.pyramid_search.blk_w, ctx.pyramid_search.blk_h, ctx.win_max_x, ctx.win_max_y};
}

// parent_size is not among the saved fields; it is rebuilt from the block size, since the
// children's half searches overwrite it.
void restore_parent_fields(motion_analysis_context* ctx, const parent_fields& p) {
  ctx->pyramid_search.blk_w = p.blk_w;
  ctx->pyramid_search.blk_h = p.blk_h;
  ctx->win_max_x = p.win_max_x;
  ctx->win_max_y = p.win_max_y;
  ctx->block_search.parent_size[0] = p.blk_w;
  ctx->block_search.parent_size[1] = p.blk_h;
}

// Points the block search at block b for the searches of its halves; the
// superblock's walk comes back with restore_walk.
void point_half_searches(motion_analysis_context* ctx, const block_in_hand& b) {
  // Unlike b.x and b.y, the column and row used here count from the picture's origin, in blocks of
  // the level. The walk fields therefore stop meaning the superblock until the caller restores
  // them.
  block_search_context& c = ctx->block_search;
  pyramid_search_context& p = ctx->pyramid_search;
  c.entry_grid[0] = ctx->walk_cols = ctx->grid_cols[b.grid];
  c.entry_grid[1] = ctx->walk_rows = ctx->grid_rows[b.grid];
  c.search_col = ctx->walk_col = b.col;
  c.search_row = ctx->walk_row = b.row;
  c.child_cols = ctx->grid_cols[b.grid - 1];
  const int32_t px = b.side * b.col, py = b.side * b.row;
  const int32_t wp = ctx->level_width[0], hp = ctx->level_height[0];
  if (b.level == level32) {
    // begin_block32_search derives the window from the distances.
    ctx->win_max_x = wp - px;
    ctx->win_max_y = hp - py;
  } else {
    // The limits keep the block within level_edge_reach of the picture's edge and the vector
    // within max_vector_reach, whichever is tighter.
    ctx->win_max_x = std::min(wp - px - b.side + level_edge_reach, max_vector_reach);
    ctx->win_max_y = std::min(hp - py - b.side + level_edge_reach, max_vector_reach);
    ctx->win_min_x = std::max(-px - level_edge_reach, -max_vector_reach);
    ctx->win_min_y = std::max(-py - level_edge_reach, -max_vector_reach);
  }
  c.parent_size[0] = p.blk_w = b.w;
  c.parent_size[1] = p.blk_h = b.h;
}

struct superblock_walk {
  int32_t cols, rows, col, row;
};

superblock_walk save_walk(const motion_analysis_context& ctx) {
  return {ctx.walk_cols, ctx.walk_rows, ctx.walk_col, ctx.walk_row};
}

// Needed after each half search: the positions in settle_block and the base indices of the
// children are computed from the superblock's column and row in these fields.
void restore_walk(motion_analysis_context* ctx, const superblock_walk& w) {
  ctx->walk_cols = w.cols;
  ctx->walk_rows = w.rows;
  ctx->walk_col = w.col;
  ctx->walk_row = w.row;
}

// The top-left child of b in the children's grid.
int32_t first_child(const motion_analysis_context& ctx, const block_in_hand& b) {
  // Both coordinates double, but the row is scaled by the children's own column count: row 3,
  // column 5 with 120 child columns gives 720 + 10 = 730.
  return 2 * b.row * ctx.grid_cols[b.grid - 1] + 2 * b.col;
}

half_entries read_halves(motion_analysis_context* ctx, const block_in_hand& b) {
  return read_half_entries(*ctx, b.grid - 1, first_child(*ctx, b));
}

// Runs the searches of the needed halves (bit h of `needed`), vertical cut
// first, and comes back to the superblock's walk.
void search_halves(motion_analysis_context* ctx, const block_in_hand& b, uint32_t needed,
                   const partition_search_ops& ops) {
  const superblock_walk walk = save_walk(*ctx);
  point_half_searches(ctx, b);
  if (b.level == level16) ctx->block_search.part_extent[0] = ctx->block_search.part_extent[1] = -1;
  // Must follow point_half_searches, which stores the edge distances that this call turns into a
  // window.
  if (b.level == level32) begin_block32_search(ctx, b.col, b.row);
  const int32_t child0 = first_child(*ctx, b);
  // Start of each half along the axis of its cut: x for left and right, y for top and bottom.
  const int32_t offsets[half_count] = {0, b.side / 2, 0, b.side / 2};
  for (int h = 0; h < half_count; ++h) {
    if ((needed >> h & 1) == 0) continue;
    const half_search_fn search = h < half_top ? ops.left_right[b.level] : ops.top_bottom[b.level];
    search(ctx, offsets[h], child0, b.index);
  }
  restore_walk(ctx, walk);
}

// Re-costs the needed halves of b at the halves factor with `evaluate`,
// vertical halves with the (S/2) x S kernels, horizontal ones with the
// S x (S/2) kernels; the luma kernels alone when `chroma` is false.
void recost_halves(motion_analysis_context* ctx, const block_in_hand& b, uint32_t needed,
                   const half_entries& e, whole_vector_evaluator evaluate, bool chroma) {
  block_search_context& c = ctx->block_search;
  // Set again because the children's decisions have left their own level's factor here.
  c.prune_factor = static_cast<uint32_t>(prune_factor_table[b.level][ctx->sub_me_mode]);
  set_rd_lambda(&c, b.lambda, rd_factors[b.level].halves);
  const int32_t s = b.side, px = s * b.x, py = s * b.y;
  for (int h = 0; h < half_count; ++h) {
    if ((needed >> h & 1) == 0) continue;
    const bool vertical = h < half_top;
    const int32_t w = vertical ? s / 2 : s, hh = vertical ? s : s / 2;
    set_rd_kernels(c, w, hh, chroma);
    // No clipping is needed: a 32x32 block comes here just when it lies fully inside the picture,
    // and the coded size is a multiple of 16, which covers the smaller levels.
    c.part_extent[0] = w;
    c.part_extent[1] = hh;
    const int32_t bx = px + (h == half_right ? s / 2 : 0), by = py + (h == half_bottom ? s / 2 : 0);
    evaluate(ctx, bx, by, e.part[h], e.part[h], e.ref[h]);
  }
}

// The half cost of the first child in reference slot 0 doubles as the request to try halves. The
// same entry belongs to the left half, so the mark has to be read before the searches run.
bool halves_marked(const motion_analysis_context& ctx, const block_in_hand& b) {
  return ctx.field_pair[0]->ref_entries[0][b.grid - 1][first_child(ctx, b)].half.cost ==
         half_search_mark;
}

// The halves' costs for the candidates: searched (and re-costed) when b is
// marked, no candidate otherwise.
void cost_halves(motion_analysis_context* ctx, const block_in_hand& b, uint32_t split,
                 const partition_search_ops& ops, uint32_t cost[half_count],
                 half_entries* entries) {
  std::fill_n(cost, half_count, no_candidate_cost);
  if (!halves_marked(*ctx, b)) return;
  const uint32_t needed = needed_halves(split);
  // Happens when the cut quarters touch each half, as with two diagonal ones (split = 0b1001). The
  // entries are then left as the caller passed them.
  if (needed == 0) return;
  search_halves(ctx, b, needed, ops);
  *entries = read_halves(ctx, b);
  if (ctx->sub_me_mode != 0)
    recost_halves(ctx, b, needed, *entries, ctx->block_search.whole_evaluator, true);
  // Read after the re-costing, which changes the entries in place.
  for (int h = 0; h < half_count; ++h)
    if (needed >> h & 1) cost[h] = entries->part[h]->cost;
}

// Step 6 or 7: the split wins when strictly cheaper than Ew + Pw and C.
// Returns the shape chosen.
int32_t settle_block(motion_analysis_context* ctx, const block_in_hand& b, split_choice split,
                     uint32_t ew, const level_penalties& p, uint32_t* slot_cost, uint32_t* mask,
                     int32_t slot) {
  // Until now this byte held the analysis's hint whether cuts are worth trying; from here on it
  // holds the decision.
  uint8_t& shape = shape_map(*ctx->field_pair[0], b.grid)[b.index];
  // Shape 0 means that no cut was tried. Ties keep the block whole: with ew = 1000, a whole
  // penalty of 21 and a cap of 1432, a split at 1020 wins and one at 1021 loses. The cap needs its
  // own test because ew plus the penalty can exceed it.
  if (split.shape != 0 && split.cost < ew + p.whole && split.cost < p.cap) {
    shape = static_cast<uint8_t>(split.shape);
    *mask |= 1u << slot;
    *slot_cost = split.cost;
    return split.shape;
  }
  // The mask bit is not cleared here, so the mask must be zero before the first sibling is
  // settled. The slot cost includes the penalty, which lets the parent add up its quarters
  // directly.
  shape = shape_whole;
  *slot_cost = ew + p.whole;
  // Overwrites the vectors that the children may have written to these cells while the cut was
  // being tried.
  copy_cell_vectors(ctx, 64 * ctx->walk_col + b.side * b.x, 64 * ctx->walk_row + b.side * b.y, b.w,
                    b.h, b.whole->whole);
  return shape_whole;
}

}  // namespace

// The walk must stand on the superblock, and x, y are 0 or 1 within it. split32 gathers the bits
// of all the 32x32 slots, so the caller clears it.
void decide_partitions_32x32(motion_analysis_context* ctx, int32_t base32, int32_t x, int32_t y,
                             partition_scratch* s, int32_t slot) {
  block_search_context& c = ctx->block_search;
  block_in_hand b = block_at(ctx, level32, base32, x, y, *s);
  c.block_size[0] = b.w;
  c.block_size[1] = b.h;
  c.block_scale = ctx->scale32_map[b.index];
  c.block_lambda = b.lambda = block_lambda_of(ctx->weight32_map[b.index], c.block_scale);
  const level_penalties p = penalties_of(b, ctx->sub_me_mode);
  // The four children just set bits, so a leftover from the previous 32x32 block would forbid
  // valid shapes.
  s->split16 = 0;
  const uint32_t ew = settle_whole(ctx, b, p);
  split_choice split{0, 0};
  // A zero shape byte skips the children and halves; split stays {0, 0} and settle_block keeps the
  // block whole.
  if (shape_map(*ctx->field_pair[0], grid32)[b.index] != 0) {
    // Set before the save, so that the restore brings back this block's size and window.
    ctx->pyramid_search.blk_w = b.w;
    ctx->pyramid_search.blk_h = b.h;
    ctx->win_max_x = ctx->level_width[0] - 32 * b.col;
    ctx->win_max_y = ctx->level_height[0] - 32 * b.row;
    const parent_fields saved = save_parent_fields(*ctx);
    // The children and the half searches read the block's own tile copy. The shift comes after
    // settle_whole, which uses the superblock's tiles, and is undone below.
    c.source_tiles += block32_tile_offset;
    c.source_tiles_chroma += block32_chroma_tile_offset;
    const int32_t base16 = 4 * ctx->walk_row * ctx->grid_cols[grid16] + 4 * ctx->walk_col;
    decide_partitions_16x16(ctx, base16, 2 * x, 2 * y, s, 0);
    // Children outside the picture are not decided. A block clipped to 16x32 runs slots 0 and 2.
    if (b.w > 16) {
      decide_partitions_16x16(ctx, base16, 2 * x + 1, 2 * y, s, 1);
      if (b.h > 16) {
        decide_partitions_16x16(ctx, base16, 2 * x, 2 * y + 1, s, 2);
        decide_partitions_16x16(ctx, base16, 2 * x + 1, 2 * y + 1, s, 3);
      }
    } else if (b.h > 16) {
      decide_partitions_16x16(ctx, base16, 2 * x, 2 * y + 1, s, 2);
    }
    const bool whole_size = b.w == 32 && b.h == 32;
    // Missing quarters cost zero. Their cost16 slots are not read because they may still hold
    // values of an earlier block.
    uint32_t quarters[4] = {s->cost16[0], 0, 0, 0};
    if (b.w > 16) quarters[1] = s->cost16[1];
    if (b.h > 16) quarters[2] = s->cost16[2];
    if (whole_size) quarters[3] = s->cost16[3];
    uint32_t half_cost[half_count];
    half_entries entries{};
    if (whole_size) {
      // A clipped block is never offered halves; its one alternative to staying whole is the cut
      // into quarters.
      cost_halves(ctx, b, s->split16, *s->searches, half_cost, &entries);
    } else {
      std::fill_n(half_cost, half_count, no_candidate_cost);
    }
    // Indexed by shape code. Shapes 4 to 7 pay half the split penalty of the others.
    const uint32_t penalty[8] = {
        0, 0, p.split, p.split, p.split >> 1, p.split >> 1, p.split >> 1, p.split >> 1};
    split = best_split(form_split_candidates(quarters, half_cost, penalty, s->split16, whole_size));
    restore_parent_fields(ctx, saved);
    c.source_tiles -= block32_tile_offset;
    c.source_tiles_chroma -= block32_chroma_tile_offset;
  }
  settle_block(ctx, b, split, ew, p, &s->cost32[slot], &s->split32, slot);
}

void decide_partitions_16x16(motion_analysis_context* ctx, int32_t base16, int32_t x, int32_t y,
                             partition_scratch* s, int32_t slot) {
  block_search_context& c = ctx->block_search;
  block_in_hand b = block_at(ctx, level16, base16, x, y, *s);
  // The 8x8 children have no scale of their own and read this one, so it must be set before they
  // run.
  c.block_scale = ctx->scale16_map[b.index];
  c.block_lambda = b.lambda = block_lambda_of(ctx->link.weight16_map[b.index], c.block_scale);
  const level_penalties p = penalties_of(b, ctx->sub_me_mode);
  s->split8 = 0;
  const uint32_t ew = settle_whole(ctx, b, p);
  split_choice split{0, 0};
  if (shape_map(*ctx->field_pair[0], grid16)[b.index] != 0) {
    const parent_fields saved = save_parent_fields(*ctx);
    const int32_t base8 = 8 * ctx->walk_row * ctx->grid_cols[grid8] + 8 * ctx->walk_col;
    // No edge test is needed, as the coded size is a multiple of 16 and the four 8x8 blocks lie
    // inside the picture.
    for (int32_t k = 0; k < 4; ++k)
      decide_partitions_8x8(ctx, base8, 2 * x + (k & 1), 2 * y + (k >> 1), s, k);
    uint32_t half_cost[half_count];
    half_entries entries{};
    cost_halves(ctx, b, s->split8, *s->searches, half_cost, &entries);
    const uint32_t penalty[8] = {
        0, 0, p.split, p.split, p.split >> 1, p.split >> 1, p.split >> 1, p.split >> 1};
    split = best_split(form_split_candidates(s->cost8, half_cost, penalty, s->split8, true));
    restore_parent_fields(ctx, saved);
  }
  settle_block(ctx, b, split, ew, p, &s->cost16[slot], &s->split16, slot);
}

void decide_partitions_8x8(motion_analysis_context* ctx, int32_t base8, int32_t x, int32_t y,
                           partition_scratch* s, int32_t slot) {
  block_search_context& c = ctx->block_search;
  motion_field& f = *ctx->field_pair[0];
  block_in_hand b = block_at(ctx, level8, base8, x, y, *s);
  // Uses the block_scale that the enclosing 16x16 block left in the context.
  c.block_lambda = b.lambda = block_lambda_of(ctx->link.weight8_map[b.index], c.block_scale);
  const level_penalties p = penalties_of(b, ctx->sub_me_mode);
  c.entry_grid[0] = ctx->grid_cols[grid8];
  c.entry_grid[1] = ctx->grid_rows[grid8];
  const uint32_t ew = settle_whole(ctx, b, p);
  split_choice split{0, 0};
  half_entries halves{};
  if (shape_map(f, grid8)[b.index] != 0) {
    const parent_fields saved = save_parent_fields(*ctx);
    const partition_search_ops& ops = *s->searches;
    const bool recost = ctx->sub_me_mode != 0;
    // The four 4x4 cells: their chosen entries, re-costed.
    set_rd_lambda(&c, b.lambda, rd_factors[level8].quarters);
    c.block_cost_kernels[cost_luma_rd] = rd_cost_luma_4x4;
    c.part_extent[0] = c.part_extent[1] = 4;
    const int32_t cols4 = ctx->grid_cols[grid4], cell0 = first_child(*ctx, b);
    scored_vector* cell[4];
    int32_t cell_ref[4];
    uint32_t quarters[4];
    for (int k = 0; k < 4; ++k) {
      // Cells go in raster order: k = 2 is column 0, row 1, hence cell0 + cols4.
      const int32_t i = cell0 + (k & 1) + (k >> 1) * cols4;
      cell_ref[k] = chosen_ref(f.ref_lists[grid4][i]);
      cell[k] = &f.ref_entries[cell_ref[k]][grid4][i].whole;
      if (recost)
        ops.luma(ctx, 8 * x + 4 * (k & 1), 8 * y + 4 * (k >> 1), cell[k], cell[k], cell_ref[k]);
      quarters[k] = cell[k]->cost;
    }
    // Kept in a variable because the half searches may overwrite the entry that carries the mark.
    const bool marked = halves_marked(*ctx, b);
    uint32_t half_cost[half_count];
    std::fill_n(half_cost, half_count, no_candidate_cost);
    if (marked) {
      const grid_position first = run_origin_of(*ctx, grid64);
      // The start of the thread's run in 8x8 units, with the row moved down by one superblock: a
      // run starting at superblock column 3, row 2 gives 24 and 24. It is in force for the half
      // searches and set back to zero after them.
      c.run_origin[0] = 8 * first.col;
      c.run_origin[1] = 8 * first.row + 8;
      // All four halves are searched, since 4x4 cells are not cut further and can rule none out.
      // For the same reason the split mask passed below is 0.
      search_halves(ctx, b, (1u << half_count) - 1, ops);
      c.run_origin[0] = c.run_origin[1] = 0;
      halves = read_halves(ctx, b);
      if (recost) recost_halves(ctx, b, (1u << half_count) - 1, halves, ops.luma, false);
      for (int h = 0; h < half_count; ++h) half_cost[h] = halves.part[h]->cost;
    }
    // Shapes with one whole half and two cells pay the mean of the two penalties. At lambda 16 in
    // a nonzero mode that is (528 + 136) >> 1 = 332.
    const uint32_t m = (p.split + p.halves) >> 1;
    const uint32_t penalty[8] = {0, p.split, p.halves, p.halves, m, m, m, m};
    split = best_split(form_split_candidates(quarters, half_cost, penalty, 0, marked));
    // Added after the shape is picked, so chroma can still tip the choice between cut and whole
    // but not the one between shapes.
    if (recost && ctx->chroma_me != 0) {
      // The chroma of the chosen shape: each cell from its own vector or
      // from the half that covers it.
      const vec16* vectors[4];
      int32_t refs[4];
      vec16 own[4];
      for (int k = 0; k < 4; ++k) {
        // Negative means that the cell uses its own vector. For shape 4, cells 0 and 2 take the
        // left half's vector and cells 1 and 3 their own.
        const int h = shape_cover[split.shape][k];
        const scored_vector& v = h < 0 ? *cell[k] : *halves.part[h];
        own[k] = {v.x, v.y};
        vectors[k] = &own[k];
        refs[k] = h < 0 ? cell_ref[k] : halves.ref[h];
      }
      const int32_t sx = 64 * ctx->walk_col + 8 * x, sy = 64 * ctx->walk_row + 8 * y;
      c.block_origin2[0] = 4 * sx;
      c.block_origin2[1] = 4 * sy;
      const ptrdiff_t chroma_pitch = c.level0_geometry.chroma_pitch;
      // Chroma has half the luma resolution both ways, hence the halved position.
      for (int plane = plane_cr; plane <= plane_cb; ++plane)
        c.block_source8[plane] = ctx->source8[plane] + (sy / 2) * chroma_pitch + sx / 2;
      c.rd_plane_entries[1] = ctx->link.weight8_map + b.index;
      split.cost += ops.chroma8(ctx, vectors, refs);
    }
    restore_parent_fields(ctx, saved);
  }
  if (settle_block(ctx, b, split, ew, p, &s->cost8[slot], &s->split8, slot) != shape_whole) {
    // The whole halves of the shape give their vectors to the cells they cover.
    for (int k = 0; k < 4; ++k) {
      // A half index can come up just for shapes 2 to 7, which are allowed only when the block was
      // marked, so the pointers in halves have been filled by then.
      const int h = shape_cover[split.shape][k];
      if (h < 0) continue;
      const int32_t sx = 64 * ctx->walk_col + 8 * x + 4 * (k & 1);
      const int32_t sy = 64 * ctx->walk_row + 8 * y + 4 * (k >> 1);
      copy_cell_vectors(ctx, sx, sy, 4, 4, *halves.part[h]);
    }
  }
}

}  // namespace vuk
