/*
 * Decides for each superblock of a run whether it stays whole or is split, and records its shape,
 * its vectors and its share of the band's inter and intra cost sums. run_block_partitions sets the
 * values shared by the run and walks its superblocks. For each one, decide_superblock gathers the
 * intra costs, derives a cap on the inter cost from them, prices the whole block and, where the
 * shape map asks for it, has split_superblock price the quarters and then the halves. The steps
 * share state through the block search context and one partition_scratch reused from superblock to
 * superblock.
 */
#include "motion/superblock_decision.h"

#include <algorithm>

#include "motion/block_searches.h"
#include "motion/cell_rd.h"
#include "motion/rd_kernels.h"
#include "motion/split_tests.h"
#include "motion/superblock_search.h"

namespace vuk {

namespace {

// The sums of a map of 8x8 blocks: intra16 of the 16x16 blocks inside the
// picture, then intra32 and intra64 from intra16.
void sum_intra_quarters(partition_scratch* s) {
  for (int q = 0; q < 4; ++q) {
    // intra16 is a 4x4 raster, so quarter 3 starts at entry 8 + 2 = 10 and sums entries 10, 11, 14
    // and 15.
    const int i = 8 * (q >> 1) + 2 * (q & 1);
    s->intra32[q] = s->intra16[i] + s->intra16[i + 1] + s->intra16[i + 4] + s->intra16[i + 5];
  }
  s->intra64 = s->intra32[0] + s->intra32[1] + s->intra32[2] + s->intra32[3];
}

// The callers fill in just the 16x16 blocks that fit, so a clipped superblock must first zero the
// rest, or costs of the previous superblock would enter the sums. A full one gives 8 + 8 = 16 and
// skips this; a width of 56 gives 7 + 8 = 15.
void clear_clipped_intra16(partition_scratch* s) {
  if (s->width / 8 + s->height / 8 < 16)
    std::fill(std::begin(s->intra16), std::end(s->intra16), 0u);
}

// Clamps c between the smaller and the larger of a and b: for 5, 1, 3 it is max(1, min(5, 3)) = 3.
int32_t median3(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// The halves of a W x H superblock as rectangles inside it: left, right,
// top, bottom.
struct part_rect {
  int32_t x, y, w, h;
};

// The second half takes what the picture leaves, so at a width of 48 the right half is 16 wide.
// Right and bottom need a width or height above 32, or their extent would be zero or negative.
part_rect half_rect(int h, int32_t width, int32_t height) {
  switch (h) {
    case half_left:
      return {0, 0, 32, height};
    case half_right:
      return {32, 0, width - 32, height};
    case half_top:
      return {0, 0, width, 32};
    default:
      return {0, 32, width, height - 32};
  }
}

struct superblock_penalties {
  uint32_t cap;
  uint32_t half[half_count];  // PL, PR, PT, PB
};

// The cap is 18/16 or 21/16 of the intra cost. Each half's penalty grows with lambda and with its
// area inside the picture: for mode 0, lambda 16 and a full 64x64 block, left and right both get
// 4, while at width 48 the right half is one 16-sample column wide instead of two and gets 320 >>
// 7 = 2.
superblock_penalties superblock_penalties_of(int32_t sub_me_mode, uint32_t lambda, uint32_t intra64,
                                             int32_t w, int32_t h) {
  const uint32_t k = sub_me_mode == 0 ? 4u : 12u, kl = k * lambda;
  const uint32_t w16 = static_cast<uint32_t>(w >> 4), h16 = static_cast<uint32_t>(h >> 4);
  const uint32_t wr = static_cast<uint32_t>((w - 32) >> 4),
                 hb = static_cast<uint32_t>((h - 32) >> 4);
  return {sub_me_mode == 0 ? (18u * intra64) >> 4 : (21u * intra64) >> 4,
          {(kl * h16 + 32u) >> 6, (kl * h16 * wr + 64u) >> 7, (kl * w16 + 32u) >> 6,
           (kl * w16 * hb + 64u) >> 7}};
}

// Steps 9 and 10: the quarters, and with W and H above 32 the halves; the
// best split.
split_choice split_superblock(motion_analysis_context* ctx, partition_scratch* s, int32_t sb,
                              int32_t base32, const superblock_penalties& p) {
  block_search_context& c = ctx->block_search;
  const int32_t w = s->width, h = s->height;
  // Quarters that begin beyond the picture edge are not decided and keep cost 0.
  uint32_t quarters[4] = {};
  decide_partitions_32x32(ctx, base32, 0, 0, s, 0);
  quarters[0] = s->cost32[0];
  if (w > 32) {
    decide_partitions_32x32(ctx, base32, 1, 0, s, 1);
    quarters[1] = s->cost32[1];
  }
  if (h > 32) {
    decide_partitions_32x32(ctx, base32, 0, 1, s, 2);
    quarters[2] = s->cost32[2];
    if (w > 32) {
      decide_partitions_32x32(ctx, base32, 1, 1, s, 3);
      quarters[3] = s->cost32[3];
    }
  }
  uint32_t half_cost[half_count];
  std::fill_n(half_cost, half_count, no_candidate_cost);
  const bool halves = w > 32 && h > 32;
  if (halves) {
    const partition_search_ops& ops = *s->searches;
    begin_block64_search(ctx, ctx->walk_col, ctx->walk_row);
    const motion_field& f = *ctx->field_pair[0];
    // split32 starts at zero for each superblock and is read here after the quarter decisions; bit
    // k of the mask asks for half k. The search also needs half_search_mark in the reference 0
    // entry of the first quarter; without it the halves keep no_candidate_cost.
    const uint32_t needed = needed_halves(s->split32);
    if (f.ref_entries[0][grid32][base32].half.cost == half_search_mark && needed != 0) {
      for (int k = 0; k < half_count; ++k) {
        if ((needed >> k & 1) == 0) continue;
        const half_search_fn search =
            k < half_top ? ops.left_right[level64] : ops.top_bottom[level64];
        search(ctx, k == half_right || k == half_bottom ? 32 : 0, base32, sb);
      }
      const half_entries e = read_half_entries(*ctx, grid32, base32);
      // Modes other than 0 price each searched half again with the rate-distortion kernels of its
      // shape, 32x64 or 64x32, over its extent inside the picture. The evaluator works on the
      // entry itself, so the costs are collected after this loop.
      if (ctx->sub_me_mode != 0) {
        c.prune_factor = static_cast<uint32_t>(prune_factor_table[level64][ctx->sub_me_mode]);
        set_rd_lambda(&c, c.block_lambda, 21);
        for (int k = 0; k < half_count; ++k) {
          if ((needed >> k & 1) == 0) continue;
          const part_rect r = half_rect(k, w, h);
          const bool vertical = k < half_top;
          c.block_cost_kernels[cost_luma_rd] =
              rd_cost_kernel(vertical ? 32 : 64, vertical ? 64 : 32, false);
          c.block_cost_kernels[cost_chroma_rd] =
              rd_cost_kernel(vertical ? 32 : 64, vertical ? 64 : 32, true);
          c.part_extent[0] = r.w;
          c.part_extent[1] = r.h;
          if (vertical)
            c.block_size[0] = r.w;
          else
            c.block_size[1] = r.h;
          c.whole_evaluator(ctx, r.x, r.y, e.part[k], e.part[k], e.ref[k]);
        }
      }
      for (int k = 0; k < half_count; ++k)
        if (needed >> k & 1) half_cost[k] = e.part[k]->cost;
    }
  }
  // Entries 2 and 3 carry the penalties of both halves of a pair, entries 4 to 7 that of one half
  // alone; the first two add nothing.
  const uint32_t penalty[8] = {
      0,         0,        p.half[0] + p.half[1], p.half[2] + p.half[3], p.half[0], p.half[1],
      p.half[2], p.half[3]};
  return best_split(form_split_candidates(quarters, half_cost, penalty, s->split32, halves));
}

void decide_superblock(motion_analysis_context* ctx, partition_scratch* s, int32_t cx, int32_t cy,
                       int32_t sb) {
  block_search_context& c = ctx->block_search;
  pyramid_search_context& ps = ctx->pyramid_search;
  motion_field& f = *ctx->field_pair[0];
  const int32_t x = 64 * cx, y = 64 * cy;
  const int32_t wp = ctx->level_width[0], hp = ctx->level_height[0];
  // The superblock is clipped at the right and bottom edges: with a level height of 1080, row 16
  // starts at 1024 and has h = 56.
  const int32_t w = std::min(64, wp - x), h = std::min(64, hp - y);
  s->width = w;
  s->height = h;
  c.parent_size[0] = ps.blk_w = w;
  c.parent_size[1] = ps.blk_h = h;
  ctx->win_max_x = wp - x;
  ctx->win_max_y = hp - y;
  // Grid indices of the superblock's top-left 8x8 and 16x16 blocks. estimate_intra_costs_64 looks
  // up energies from them, so they must be set before it runs.
  s->map8 = int64_t{8} * cy * ctx->grid_cols[grid8] + 8 * cx;
  s->map16 = int64_t{4} * cy * ctx->grid_cols[grid16] + 4 * cx;

  c.block_scale = ctx->scale64_map[sb];
  const uint32_t lambda = c.block_lambda = block_lambda_of(ctx->weight64_map[sb], c.block_scale);
  // Mode 0 takes block energies as intra costs; the other modes compute costs from the source
  // samples. Either way intra64 must be ready before the penalties, whose cap rests on it.
  if (ctx->sub_me_mode == 0) {
    estimate_intra_costs_64(ctx, s);
  } else {
    map_intra_costs_64(ctx, s);
  }
  const superblock_penalties p =
      superblock_penalties_of(ctx->sub_me_mode, lambda, s->intra64, w, h);
  s->split32 = 0;
  c.predicted_vector = predicted_superblock_vector(*ctx, cx, cy);

  set_rd_lambda(&c, lambda, 18);
  c.block_cost_kernels[cost_luma_rd] = rd_cost_luma_64x64;
  c.block_cost_kernels[cost_chroma_rd] = rd_cost_chroma_64x64;
  c.part_extent[0] = w;
  c.part_extent[1] = h;
  const int32_t r = chosen_ref(f.ref_lists[grid64][sb]);
  // e refers to the entry in the motion field, so the new cost and the cap applied below are
  // stored there too.
  scored_vector& e = f.ref_entries[r][grid64][sb].whole;
  if (ctx->sub_me_mode != 0) c.whole_evaluator(ctx, 0, 0, &e, &e, r);
  if (e.cost > p.cap) e.cost = p.cap;
  const uint32_t ew = e.cost;

  // Shape 0 stands for no split. The shape map is both input and output: a zero entry skips the
  // split trial, and either branch below overwrites it with the decision.
  split_choice split{0, 0};
  if (shape_map(f, grid64)[sb] != 0) {
    const int32_t base32 = 2 * cy * ctx->grid_cols[grid32] + 2 * cx;
    split = split_superblock(ctx, s, sb, base32, p);
  }
  // The whole superblock carries no penalty.
  if (split.shape != 0 && split.cost < p.cap && split.cost < ew) {
    // The split must be strictly cheaper to get here, so a tie keeps the superblock whole.
    shape_map(f, grid64)[sb] = static_cast<uint8_t>(split.shape);
    if (split.shape >= shape_left_right) {
      const half_entries halves =
          read_half_entries(*ctx, grid32, 2 * cy * ctx->grid_cols[grid32] + 2 * cx);
      // A pair shape copies both its halves, a single-half shape just that one, leaving the cells
      // of the other side as they are. For shape_left_right + 1, k = 2 and 3 match because k >> 1
      // is 1; for shape_left_half + 2, just k = 2 does.
      for (int k = 0; k < half_count; ++k) {
        const bool whole_half = split.shape < shape_left_half
                                    ? (k >> 1) == split.shape - shape_left_right
                                    : k == split.shape - shape_left_half;
        if (!whole_half) continue;
        const part_rect rc = half_rect(k, w, h);
        copy_cell_vectors(ctx, x + rc.x, y + rc.y, rc.w, rc.h, *halves.part[k]);
      }
    }
    // Inter costs are summed in units of 128, rounded to nearest: 200 gives 264 >> 7 = 2.
    ctx->band_inter_cost += (split.cost + 64u) >> 7;
  } else {
    shape_map(f, grid64)[sb] = shape_whole;
    copy_cell_vectors(ctx, x, y, w, h, e);
    ctx->band_inter_cost += (ew + 64u) >> 7;
  }
  ctx->band_intra_cost += (s->intra64 + 128u) >> 7;
}

}  // namespace

// Left and above are read from the current field, so their vectors must be settled first; the
// third candidate is the same position in field_pair[1]. The median is taken per component and may
// equal none of the three: (0, 8), (4, 0) and (8, 4) give (4, 4). On the first row or column the
// one neighbour is used as it is.
vec16 predicted_superblock_vector(const motion_analysis_context& ctx, int32_t col, int32_t row) {
  const int32_t cols = ctx.grid_cols[grid64], sb = row * cols + col;
  const motion_entry* cur = ctx.field_pair[0]->ref_entries[0][grid64];
  if (col > 0 && row > 0) {
    const scored_vector &a = cur[sb - 1].whole, &b = cur[sb - cols].whole;
    const scored_vector& p = ctx.field_pair[1]->ref_entries[0][grid64][sb].whole;
    return {static_cast<int16_t>(median3(a.x, b.x, p.x)),
            static_cast<int16_t>(median3(a.y, b.y, p.y))};
  }
  if (col > 0) return {cur[sb - 1].whole.x, cur[sb - 1].whole.y};
  if (row > 0) return {cur[sb - cols].whole.x, cur[sb - cols].whole.y};
  return {0, 0};
}

// Takes its position from walk_col and walk_row, so the walk must stand on the superblock that s
// describes. It also relies on level0_geometry and quarter_width, set by run_block_partitions.
void map_intra_costs_64(motion_analysis_context* ctx, partition_scratch* s) {
  block_search_context& c = ctx->block_search;
  clear_clipped_intra16(s);
  const int32_t x = 64 * ctx->walk_col, y = 64 * ctx->walk_row;
  const ptrdiff_t pitch = c.level0_geometry.luma_pitch,
                  chroma_pitch = c.level0_geometry.chroma_pitch;
  const int32_t cols4 = c.quarter_width, cols8 = ctx->level_width[3];
  c.block_origin2[0] = 2 * x;
  c.block_origin2[1] = 2 * y;
  const uint8_t* const luma = ctx->source8[plane_luma] + y * pitch + x;
  const uint8_t* chroma[2];
  for (int p = 0; p < 2; ++p)
    chroma[p] = ctx->source8[plane_cr + p] + (y / 2) * chroma_pitch + x / 2;
  const uint16_t* const weight4 = ctx->link.weight4_map + (y / 4) * cols4 + x / 4;
  const uint16_t* const weight8 = ctx->link.weight8_map + (y / 8) * cols8 + x / 8;
  for (int32_t row = 0; row < s->height / 8; ++row)
    for (int32_t col = 0; col < s->width / 8; ++col) {
      c.block_source8[plane_luma] = luma + 8 * (row * pitch + col);
      // The 4x4 weight map has two entries per 8x8 block in each direction, hence the factor 2;
      // the 8x8 map has one.
      c.rd_plane_entries[0] = weight4 + 2 * (row * cols4 + col);
      c.rd_plane_entries[1] = weight8 + row * cols8 + col;
      for (int p = 0; p < 2; ++p)
        c.block_source8[plane_cr + p] = chroma[p] + 4 * (row * chroma_pitch + col);
      uint32_t cost = intra_rd_cost_8x8(&c);
      if (ctx->chroma_me != 0) {
        set_cell_quant(&c, c.rd_plane_entries[1][0]);
        for (int p = plane_cr; p <= plane_cb; ++p) {
          load_cell_source16(&c, c.block_source8[p], chroma_pitch);
          cost += intra_cell_rd_cost(&c);
        }
      }
      s->intra8[8 * row + col] = cost;
    }
  // Partial 16x16 blocks are left out: a height of 56 has seven rows of 8x8 costs but 56 / 16 = 3
  // rows here. The fourth row keeps its zeros, so intra64 does not count it.
  for (int32_t row = 0; row < s->height / 16; ++row)
    for (int32_t col = 0; col < s->width / 16; ++col) {
      // intra8 has eight entries per row: the block at row 1, column 2 starts at 16 + 4 = 20 and
      // adds entries 20, 21, 28 and 29.
      const uint32_t* q = s->intra8 + 16 * row + 2 * col;
      s->intra16[4 * row + col] = q[0] + q[1] + q[8] + q[9];
    }
  sum_intra_quarters(s);
}

// Fills the same arrays as map_intra_costs_64, but looks the 16x16 values up in their own grid
// instead of summing them from intra8.
void estimate_intra_costs_64(motion_analysis_context* ctx, partition_scratch* s) {
  clear_clipped_intra16(s);
  const int32_t cols8 = ctx->grid_cols[grid8], cols16 = ctx->grid_cols[grid16];
  for (int32_t row = 0; row < s->height / 8; ++row)
    for (int32_t col = 0; col < s->width / 8; ++col)
      s->intra8[8 * row + col] =
          block_energy8(*ctx, static_cast<int32_t>(s->map8 + row * cols8 + col));
  for (int32_t row = 0; row < s->height / 16; ++row)
    for (int32_t col = 0; col < s->width / 16; ++col)
      s->intra16[4 * row + col] =
          block_energy16(*ctx, static_cast<int32_t>(s->map16 + row * cols16 + col));
  sum_intra_quarters(s);
}

void run_block_partitions(motion_analysis_context* ctx, const partition_search_ops& searches) {
  block_search_context& c = ctx->block_search;
  const grid_position first = run_origin_of(*ctx, grid64);
  // Twice the sample position of the run's first superblock, 2 * 64 per column or row, the same
  // scale as block_origin2.
  c.run_origin2[0] = 128 * first.col;
  c.run_origin2[1] = 128 * first.row;
  c.run_origin[0] = c.run_origin[1] = 0;
  c.whole_evaluator = ctx->chroma_me != 0 ? searches.luma_chroma : searches.luma;
  c.level0_geometry = {ctx->luma_pitch[0], ctx->luma_rows[0], ctx->chroma_pitch[0],
                       ctx->chroma_rows[0]};
  c.quarter_width = ctx->level_width[2];
  c.neighbour_cols = ctx->grid_cols[grid4];
  c.prune_factor = static_cast<uint32_t>(prune_factor_table[level64][ctx->sub_me_mode]);
  // The 8x8 and 4x4 half searches widen their sources here.
  c.block_source16[0] = c.source_tiles;
  c.block_source16[1] = c.source_tiles_chroma;
  // Cleared once per run; decide_superblock then adds each superblock's share to both.
  ctx->band_inter_cost = ctx->band_intra_cost = 0;
  partition_scratch scratch{};
  scratch.searches = &searches;
  walk_run_blocks(*ctx, grid64, [&](int32_t col, int32_t row, int32_t sb) {
    decide_superblock(ctx, &scratch, col, row, sb);
  });
}

void decide_block_partitions(motion_analysis_context* ctx) {
  run_block_partitions(ctx, library_partition_searches);
}

}  // namespace vuk
