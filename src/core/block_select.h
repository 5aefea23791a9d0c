// Blocks inside a macroblock: pointing a level context at a block on every
// level, neighbour availability of macroblocks and blocks, the neighbour
// context words of the entropy coders, and the rebuild of coarser levels as
// rounded 2x2 averages once a block is done.
//
// Positions (x, y) are level-0 type-map entries inside the macroblock (one
// per 2x2 samples: 0..7 luma, 0..3 chroma); size numbers s are 0 = 2x2,
// 1 = 4x4, 2 = 8x8, 3 = 16x16 (luma only).
#pragma once

#include <cstdint>

#include "core/level_context.h"

namespace vuk {

// Neighbour bits of mb_neighbours and block_neighbours.
constexpr uint32_t nb_left = 1;
constexpr uint32_t nb_above = 2;
constexpr uint32_t nb_above_left = 4;
constexpr uint32_t nb_above_right = 8;

// One move of a node-tree walk; climb is the number of finished parents whose
// coarser levels are rebuilt.
struct walk_step {
  int32_t dx;
  int32_t dy;
  int32_t climb;
  bool operator==(const walk_step&) const = default;
};
static_assert(sizeof(walk_step) == 12);

// The move after a node that is not split, by the node's level and position
// (2x2 cells) inside a tree rooted at level Root: climb is the number of
// levels the node completes (1 more for each fourth child on the way up),
// and (dx, dy) leads to the next node in Z order at level + climb, or back
// to (0, 0) when the root is complete (level + climb = Root).
constexpr walk_step next_walk_step(int32_t x, int32_t y, int32_t level, int32_t root) {
  int32_t nx = x, ny = y, climb = 0;
  for (int32_t l = level; l < root; ++l) {
    const int32_t size = 1 << l;
    const int32_t child = ((nx >> l) & 1) | ((ny >> l) & 1) << 1;
    if (child == 1) return {nx - size - x, ny + size - y, climb};
    if (child != 3) return {nx + size - x, ny - y, climb};
    nx &= ~(2 * size - 1);
    ny &= ~(2 * size - 1);
    ++climb;
  }
  return {nx - x, ny - y, climb};
}

// The moves of every level below the root and every position: at[level][y][x]
// (positions that are not multiples of 2^level hold moves no walk takes).
template <int32_t Root>
struct walk_step_table {
  walk_step at[Root][1 << Root][1 << Root];
};

template <int32_t Root>
constexpr walk_step_table<Root> make_walk_steps() {
  walk_step_table<Root> t{};
  for (int32_t l = 0; l < Root; ++l)
    for (int32_t y = 0; y < (1 << Root); ++y)
      for (int32_t x = 0; x < (1 << Root); ++x) t.at[l][y][x] = next_walk_step(x, y, l, Root);
  return t;
}

// Luma trees are rooted at level 3 (16x16, positions 0..7), chroma trees at
// level 2 (8x8, positions 0..3). Both libraries' walks read these.
inline constexpr walk_step_table<3> luma_walk_steps = make_walk_steps<3>();
inline constexpr walk_step_table<2> chroma_walk_steps = make_walk_steps<2>();

// Neighbour flags of macroblock (mb_x, mb_y): a neighbour counts when it lies
// in the picture and comes before the macroblock but not before the owner's
// first macroblock (start_mb_x, start_mb_y) in raster order.
void compute_mb_neighbour_flags(mb_level_context* ctx, int32_t mb_x, int32_t mb_y);

// Point value, difference and reference block pointers and the type-map
// pointers of the levels a node of that size writes at the block, and set
// block_size and block_neighbours.
void select_luma_block_2x2(mb_level_context* ctx, int32_t x, int32_t y);
void select_luma_block_4x4(mb_level_context* ctx, int32_t x, int32_t y);
void select_luma_block_8x8(mb_level_context* ctx, int32_t x, int32_t y);
void select_luma_block_16x16(mb_level_context* ctx);
void select_chroma_block_2x2(mb_level_context* ctx, int32_t x, int32_t y);
void select_chroma_block_4x4(mb_level_context* ctx, int32_t x, int32_t y);
void select_chroma_block_8x8(mb_level_context* ctx);

// The block pointers of every level at (x, y), for the value family or for
// the difference and reference families. s is not used.
void bind_luma_mb_value_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t s);
void bind_luma_mb_diff_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t s);
void bind_chroma_mb_value_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t s);
void bind_chroma_mb_diff_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t s);
// Both of the above at once: every family's block pointers.
void bind_luma_mb_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t s);
void bind_chroma_mb_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t s);

// Sets the type-map pointers of every level and block_neighbours for the
// block, and writes its four context words (left, above, above-left,
// above-right) to words. Only type-map entries of neighbours that the mask
// marks available are read; missing ones are substituted.
void select_luma_block_context(mb_level_context* ctx, uint32_t* words, int32_t x, int32_t y,
                               int32_t s);
void select_chroma_block_context(mb_level_context* ctx, uint32_t* words, int32_t x, int32_t y,
                                 int32_t s);

// Rebuilds the coarser levels above a finished block at level-1 sample (x, y)
// when step->climb is not 0: start 0 averages level 1 into level 2 (and, with
// climb >= 2, level 2 into level 3 for luma), start 1 level 2 into level 3.
// diff_mode 0 averages values; otherwise differences, the value becoming the
// average plus the reference.
void rebuild_luma_mb_upper_levels(mb_level_context* ctx, const walk_step* step, int32_t start,
                                  int32_t x, int32_t y, int32_t diff_mode);
void rebuild_chroma_upper_levels(mb_level_context* ctx, const walk_step* step, int32_t start,
                                 int32_t x, int32_t y, int32_t diff_mode);

// One-level rebuilds at the current block pointers: level 1 into level 2
// (entry 0x41) or level 2 into level 3 (entry 0x81).
void update_node_dc_l1(mb_level_context* ctx);
void update_node_dc_l2(mb_level_context* ctx);
void update_node_diff_dc_l1(mb_level_context* ctx);
void update_node_diff_dc_l2(mb_level_context* ctx);

}  // namespace vuk
