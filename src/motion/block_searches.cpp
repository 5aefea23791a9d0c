// The per-size block searches: one procedure over a table of the twelve
// shapes.
#include "motion/block_searches.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "motion/block_windows.h"
#include "motion/distortion_kernels.h"
#include "motion/fine_evaluators.h"
#include "motion/fine_search.h"
#include "motion/rd_kernels.h"
#include "motion/ref_index_costs.h"
#include "motion/source_loaders.h"

namespace vuk {

namespace {

// Which part of its parent a shape is: a quarter, or one half of a cut.
enum class block_part : uint8_t { quarter, top_bottom, left_right };

// Where a shape's 16-bit source comes from: the parent's tile copy (four or
// two tiles per row), or its own rows widened into block_source16.
enum class source_form : uint8_t { tiles4, tiles2, widened };

// A block of W x H samples of one 8-bit plane at `from` (rows `pitch` bytes
// apart), widened row after row into `to`.
template <int W, int H>
void widen_rows(int16_t* to, const uint8_t* from, ptrdiff_t pitch) {
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) to[y * W + x] = from[y * pitch + x];
}

// The luma rows of a W x H block into block_source16[0].
template <int W, int H>
void widen_luma(block_search_context* c) {
  widen_rows<W, H>(c->block_source16[0], c->block_source8[plane_luma],
                   c->level0_geometry.luma_pitch);
}

// The chroma of a W x H luma block into block_source16[1]: the first chroma
// plane's block, then the second's. A 4x4 block's 2x2 blocks are the first
// four samples of a group of eight each; the distortion kernel reads no more.
template <int W, int H>
void widen_chroma(block_search_context* c) {
  constexpr int cw = W / 2, ch = H / 2;
  constexpr ptrdiff_t second = W == 4 && H == 4 ? 8 : cw * ch;
  const ptrdiff_t pitch = c->level0_geometry.chroma_pitch;
  widen_rows<cw, ch>(c->block_source16[1], c->block_source8[plane_cr], pitch);
  widen_rows<cw, ch>(c->block_source16[1] + second, c->block_source8[plane_cb], pitch);
}

struct size_search_member {
  int32_t parent;         // the parent's side in samples
  int32_t width, height;  // the shape's nominal size
  block_part part;
  bool starts_from_own;  // the fine search starts from the vector in the own entry
  const int32_t* limits;
  source_form source;
  block_kernel widen_luma, widen_chroma;  // the widened sources
  block_kernel sse[2];                    // luma, chroma: the whole block
  block_kernel sse_clipped[2];            // a block cut by the picture's edge
  block_kernel rd[2];                     // luma, chroma (me_mode above 5)
};

// The shape's row of the table. Parents of 64 are the only ones the picture
// may cut (smaller parents cut by it are never searched across the edge);
// shapes in parents of 8 take the chroma distortion for their chroma
// rate-distortion slot.
constexpr size_search_member member(int32_t parent, int32_t w, int32_t h, block_part part,
                                    block_kernel widen_l = nullptr,
                                    block_kernel widen_c = nullptr) {
  const bool clips = parent == 64;
  return {parent,
          w,
          h,
          part,
          part == block_part::quarter && parent > 8,
          parent >= 32   ? fine_limit_large_table
          : parent == 16 ? fine_limit_mid_table
                         : fine_limit_small_table,
          parent == 64   ? source_form::tiles4
          : parent == 32 ? source_form::tiles2
                         : source_form::widened,
          widen_l,
          widen_c,
          {me_sse8_luma_kernel(w, h), me_sse8_chroma_kernel(w, h)},
          {clips ? me_sse8_luma_kernel(w, h, true) : nullptr,
           clips ? me_sse8_chroma_kernel(w, h, true) : nullptr},
          {rd_cost_kernel(w, h, false),
           parent == 8 ? me_sse8_chroma_kernel(w, h) : rd_cost_kernel(w, h, true)}};
}

using enum block_part;
constexpr size_search_member size_search_members[size_search_count] = {
    member(64, 32, 32, quarter),
    member(32, 16, 16, quarter),
    member(16, 8, 8, quarter, widen_luma<8, 8>, widen_chroma<8, 8>),
    member(8, 4, 4, quarter, widen_luma<4, 4>, widen_chroma<4, 4>),
    member(64, 64, 32, top_bottom),
    member(64, 32, 64, left_right),
    member(32, 32, 16, top_bottom),
    member(32, 16, 32, left_right),
    member(16, 16, 8, top_bottom, load_source_luma_16x8, widen_chroma<16, 8>),
    member(16, 8, 16, left_right, widen_luma<8, 16>, load_source_chroma_8x16),
    member(8, 8, 4, top_bottom, widen_luma<8, 4>, widen_chroma<8, 4>),
    member(8, 4, 8, left_right, widen_luma<4, 8>, widen_chroma<4, 8>),
};

// What a search leaves of list entry 0: its final cost and its vector cost.
struct entry0_result {
  uint32_t cost;
  uint32_t vector_cost;
};

// The block's top-left sample in the 8-bit source planes (chroma only with
// chroma motion estimation).
void point_block_source8(motion_analysis_context* ctx, int32_t x, int32_t y) {
  block_search_context& c = ctx->block_search;
  const ptrdiff_t luma_pitch = c.level0_geometry.luma_pitch;
  const ptrdiff_t chroma_pitch = c.level0_geometry.chroma_pitch;
  c.block_source8[plane_luma] = ctx->source8[plane_luma] + y * luma_pitch + x;
  if (ctx->chroma_me == 0) return;
  for (int plane = plane_cr; plane <= plane_cb; ++plane)
    c.block_source8[plane] = ctx->source8[plane] + (y / 2) * chroma_pitch + x / 2;
}

// Position, window, sources and kernels of the block at (x, y) inside the
// parent at walk_col, walk_row.
void prepare_block(motion_analysis_context* ctx, const size_search_member& m, int32_t x,
                   int32_t y) {
  block_search_context& c = ctx->block_search;
  const int32_t p = m.parent;
  const int32_t px = p * ctx->walk_col, py = p * ctx->walk_row;
  const int32_t pw = p >= 32 ? c.parent_size[0] : p, ph = p >= 32 ? c.parent_size[1] : p;
  const int32_t w = std::min(m.width, pw - x), h = std::min(m.height, ph - y);
  if (p == 64 && m.width == 32) c.block_size[0] = w;
  if (p == 64 && m.height == 32) c.block_size[1] = h;
  const int32_t bx = px + x, by = py + y;
  c.block_origin2[0] = 2 * bx;
  c.block_origin2[1] = 2 * by;

  // A left or top part may reach as far as its parent's far edge; 2 samples
  // more on a side where the block touches the picture's edge.
  const int32_t ex = x == 0 && m.width < p ? pw - w : 0;
  const int32_t ey = y == 0 && m.height < p ? ph - h : 0;
  const int32_t edge = 4;  // half samples
  c.search_window.left = 2 * (px + ctx->win_min_x) - 1 - (bx == 0 ? edge : 0);
  c.search_window.up = 2 * (py + ctx->win_min_y) - 1 - (by == 0 ? edge : 0);
  c.search_window.right =
      2 * (bx + ctx->win_max_x + ex) + 1 + (bx + w == ctx->level_width[0] ? edge : 0);
  c.search_window.down =
      2 * (by + ctx->win_max_y + ey) + 1 + (by + h == ctx->level_height[0] ? edge : 0);

  point_block_source8(ctx, bx, by);
  if (m.source == source_form::widened) {
    m.widen_luma(&c);
    if (ctx->chroma_me != 0) m.widen_chroma(&c);
  } else {
    const int32_t tile = x / 16 + (m.source == source_form::tiles4 ? 4 : 2) * (y / 16);
    c.block_source16[0] = c.source_tiles + tile * luma_tile_stride;
    c.block_source16[1] = c.source_tiles_chroma + tile * chroma_tile_stride;
  }

  const bool whole = w == m.width && h == m.height;
  for (int k = 0; k < 2; ++k)
    c.block_cost_kernels[cost_luma_sse + k] = (whole ? m.sse : m.sse_clipped)[k];
  assert(c.block_cost_kernels[cost_luma_sse] && c.block_cost_kernels[cost_chroma_sse]);
  if (fine_mode_uses_rd(ctx->me_mode)) {
    c.block_cost_kernels[cost_luma_rd] = m.rd[0];
    c.block_cost_kernels[cost_chroma_rd] = m.rd[1];
    c.rd_plane_entries[0] = ctx->link.weight4_map + (by / 4) * ctx->level_width[2] + bx / 4;
    if (p > 8)
      c.rd_plane_entries[1] = ctx->link.weight8_map + (by / 8) * ctx->level_width[3] + bx / 8;
  }
}

// Searches every reference of `list` for the block whose entry is `own`
// (an offset from child0 in the quarters' grid) and stores each result: the
// whole entry of a quarter, or the half words of the receiving child.
entry0_result search_references(motion_analysis_context* ctx, const size_search_member& m,
                                int32_t child0, int32_t parent, ptrdiff_t own, ptrdiff_t receiving,
                                block_ref_list* list, fine_search_fn fine) {
  block_search_context& c = ctx->block_search;
  assert(ctx->me_mode >= 0 && ctx->me_mode <= 7 && list->count <= 7);
  const int limit = m.limits[ctx->me_mode];
  const block_grid g = grid_of_side(m.parent / 2), pg = grid_of_side(m.parent);
  uint32_t costs[7] = {};
  uint32_t vector_cost0 = 0;
  for (int j = 0; j < list->count; ++j) {
    const int32_t r = list->refs[j];
    load_search_reference(ctx, r);
    motion_entry* const* entries = ctx->field_pair[0]->ref_entries[r];
    c.parent_entry = entries[pg] + parent;
    c.sibling_entries = entries[g] + child0;
    c.own_entry = c.sibling_entries + own;
    if (m.starts_from_own) {
      c.best_vector[0] = c.own_entry->whole.x;
      c.best_vector[1] = c.own_entry->whole.y;
    }
    fine(&c, limit, ctx->me_mode, m.starts_from_own, ctx->chroma_me != 0);
    if (j == 0) vector_cost0 = c.best_vector_cost;
    costs[j] = c.best_cost;
    const scored_vector result{static_cast<int16_t>(c.best_vector[0]),
                               static_cast<int16_t>(c.best_vector[1]), c.best_cost};
    if (m.part == quarter)
      *c.own_entry = {result, {0, 0, no_candidate_cost}};
    else
      c.sibling_entries[receiving].half = result;
  }
  add_ref_index_costs(&c, costs, list);
  return {costs[0], vector_cost0};
}

}  // namespace

void load_search_reference(motion_analysis_context* ctx, int32_t r) {
  if (r == ctx->loaded_ref) return;
  const frame_buffer& f = *ctx->ref_list->ref_buffers[r];
  const uint8_t** planes = ctx->block_search.phase_planes;
  std::copy(std::begin(f.me_luma), std::end(f.me_luma), planes);
  for (int p = plane_cr; p <= plane_cb; ++p)
    std::copy(std::begin(f.me_chroma[p - plane_cr]), std::end(f.me_chroma[p - plane_cr]),
              planes + chroma_phase_plane(p, 0));
  ctx->ref_levels = f.planes;
  ctx->loaded_ref = r;
}

namespace {

// What both preparations share once the window is set: the block's place in
// its grid, its size inside the picture, the children's grid and the source.
void begin_parent_search(motion_analysis_context* ctx, int32_t side, int32_t column, int32_t row,
                         block_kernel load_luma, block_kernel load_chroma) {
  block_search_context& c = ctx->block_search;
  const pyramid_search_context& p = ctx->pyramid_search;
  c.search_col = column;
  c.search_row = row;
  c.parent_size[0] = p.blk_w;
  c.parent_size[1] = p.blk_h;
  c.child_cols = ctx->grid_cols[grid_of_side(side / 2)];
  point_block_source8(ctx, side * column, side * row);
  load_luma(&c);
  if (ctx->chroma_me != 0) load_chroma(&c);
  // A second column or row of quarters inside the picture.
  c.part_extent[0] = p.blk_w > side / 2 ? -1 : 0;
  c.part_extent[1] = p.blk_h > side / 2 ? -1 : 0;
}

}  // namespace

void begin_block64_search(motion_analysis_context* ctx, int32_t column, int32_t row) {
  set_block64_window(ctx, 64 * column, 64 * row);
  begin_parent_search(ctx, 64, column, row, load_source_block64, load_source_block64_chroma);
}

void begin_block32_search(motion_analysis_context* ctx, int32_t column, int32_t row) {
  set_block32_window(ctx, column, row);
  begin_parent_search(ctx, 32, column, row, load_source_block32, load_source_block32_chroma);
}

uint32_t run_square_search(motion_analysis_context* ctx, size_search_id id, int32_t q, int32_t x,
                           int32_t y, int32_t child0, int32_t parent, block_ref_list* list,
                           const block_ref_list* parent_list, uint32_t* acc, fine_search_fn fine) {
  const size_search_member& m = size_search_members[id];
  assert(m.part == quarter && q >= 4 && q <= 7);
  const ptrdiff_t own =
      (x != 0 ? 1 : 0) + (y != 0 ? ctx->grid_cols[grid_of_side(m.parent / 2)] : 0);
  if (parent_list) {
    list += own;
    *list = *parent_list;
  }
  // The band searches hand over no empty list: every list keeps reference 0.
  assert(list->count > 0);
  const bool searched = list->count > 0;
  prepare_block(ctx, m, x, y);
  ctx->block_search.position_code = q - 4;
  const entry0_result r = search_references(ctx, m, child0, parent, own, own, list, fine);
  if (!searched) return 0;
  *acc += r.cost;
  return r.vector_cost;
}

void run_half_search(motion_analysis_context* ctx, size_search_id id, int32_t offset,
                     int32_t child0, int32_t parent, fine_search_fn fine) {
  const size_search_member& m = size_search_members[id];
  assert(m.part != quarter);
  const block_grid g = grid_of_side(m.parent / 2);
  const ptrdiff_t cols = ctx->grid_cols[g];
  const bool top_bottom = m.part == block_part::top_bottom;
  // The half's top-left child, the other child it covers and the child that
  // receives its result and list.
  const ptrdiff_t own = top_bottom ? (offset != 0 ? cols : 0) : (offset != 0 ? 1 : 0);
  const ptrdiff_t other = own + (top_bottom ? 1 : cols);
  const ptrdiff_t receiving = top_bottom ? (offset != 0 ? own + 1 : own + cols) : own;
  const motion_field& f = *ctx->field_pair[0];
  block_ref_list* list = f.half_ref_lists[g] + child0 + receiving;
  merge_ref_lists(list, f.ref_lists[g] + child0 + own, f.ref_lists[g] + child0 + other);
  prepare_block(ctx, m, top_bottom ? 0 : offset, top_bottom ? offset : 0);
  ctx->block_search.position_code = 4;
  search_references(ctx, m, child0, parent, own, receiving, list, fine);
  load_search_reference(ctx, 0);
}

#define VUK_DEFINE_SQUARE_SEARCH(name, id)                                                     \
  uint32_t name(motion_analysis_context* ctx, int32_t q, int32_t x, int32_t y, int32_t child0, \
                int32_t parent, block_ref_list* list, uint32_t* acc) {                         \
    return run_square_search(ctx, id, q, x, y, child0, parent, list, nullptr, acc,             \
                             fine_search_block);                                               \
  }
#define VUK_DEFINE_HALF_SEARCH(name, id)                                                    \
  void name(motion_analysis_context* ctx, int32_t offset, int32_t child0, int32_t parent) { \
    run_half_search(ctx, id, offset, child0, parent, fine_search_block);                    \
  }
VUK_SQUARE_SEARCHES(VUK_DEFINE_SQUARE_SEARCH)
VUK_HALF_SEARCHES(VUK_DEFINE_HALF_SEARCH)
#undef VUK_DEFINE_SQUARE_SEARCH
#undef VUK_DEFINE_HALF_SEARCH

uint32_t search_motion_4x4(motion_analysis_context* ctx, int32_t q, int32_t x, int32_t y,
                           int32_t child0, int32_t parent, block_ref_list* first_list,
                           const block_ref_list* parent_list, uint32_t* acc) {
  return run_square_search(ctx, size_search_4x4, q, x, y, child0, parent, first_list, parent_list,
                           acc, fine_search_block);
}

}  // namespace vuk
