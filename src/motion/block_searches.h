// The full-resolution block searches of one block shape: twelve drivers, one
// per shape, that prepare the thread's block_search_context for a block
// (position, window, 16-bit source, cost kernels), run fine_search_block
// against every reference of the block's list, store each reference's result
// and price the references by their index costs. They run on the thread's own
// context over blocks of its own run; the motion field is shared.
//
// Square searches (search_motion_32x32, _16x16, _8x8, _4x4) search quarter q
// (4 top-left, 5 top-right, 6 bottom-left, 7 bottom-right) of a parent block
// at offset (x, y) samples inside it. child0 is the parent's top-left child
// in the quarters' grid and parent the parent's index in its own grid. Each
// reference's result replaces the quarter's whole vector and cost, and its
// half words become {0, 0, no candidate}. The accumulator grows by the final
// cost of list entry 0 (reference 0, index cost included); the result is its
// vector cost. A square search leaves its last reference loaded.
//
// Half searches (search_motion_64x32 .. _4x8) search one half of a parent at
// `offset` samples along the cut (y for the top and bottom halves 64x32,
// 32x16, 16x8, 8x4; x for the left and right halves 32x64, 16x32, 8x16,
// 4x8). They first merge the lists of the two children the half covers into
// the half's list, which stands in half_ref_lists at the receiving child: the
// top-left child for the left half, the top-right for the right half, the
// bottom-left for the top half and the bottom-right for the bottom half. Each
// reference's result goes to the receiving child's half words (its whole
// vector and cost stay). A half search restores reference 0 before it
// returns.
//
// What the caller prepares (the band searches or the partition decision,
// through begin_block64_search / begin_block32_search for parents of 64 and
// 32):
// walk_col, walk_row (the parent's grid position), the parent's window in
// samples relative to its corner (win_min_x .. win_max_y), parent_size for
// parents of 64 and 32 (smaller parents are whole), the tile copies of the
// source for parents of 64 and 32 (source_tiles, source_tiles_chroma; a
// parent of 32 from the tile buffer base), block_source16 for parents of 16
// and 8 (the searches widen their own source there), the candidate sources
// of fine_search_block (entry_grid, search_col, search_row, child_cols,
// part_extent, run_origin) and ref_count, block_lambda, the settings and the
// reference list.
//
// The window of a block: its top-left position may go from the parent's left
// and upper bound to where its right and lower edges reach the parent's
// bounds (a left or top part of a parent reaching as far as the parent's far
// edge), 2 samples further on a side where the block touches the picture's
// edge. search_window holds it exclusive in half samples; fine_search_block
// takes the inclusive form, so a block reaches 10 samples beyond an edge it
// touches and 8 beyond any other.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"
#include "motion/search_context.h"

namespace vuk {

// The grid of blocks of a side of 64, 32, 16, 8 or 4 samples.
constexpr block_grid grid_of_side(int32_t side) {
  return side == 64   ? grid64
         : side == 32 ? grid32
         : side == 16 ? grid16
         : side == 8  ? grid8
                      : grid4;
}

// Moves of a fine search by me_mode: blocks in parents of 8, of 16, and of 32
// and 64 samples.
inline constexpr int32_t fine_limit_small_table[8] = {3, 3, 4, 6, 8, 12, 16, 16};
inline constexpr int32_t fine_limit_mid_table[8] = {3, 4, 6, 8, 12, 16, 24, 24};
inline constexpr int32_t fine_limit_large_table[8] = {4, 6, 8, 12, 16, 24, 32, 32};

// Makes list entry r's 8-bit planes the searched ones: its 24 phase-plane
// pointers (16 luma, four of each chroma plane by position) into
// phase_planes, ref_levels to its 16-bit level planes, loaded_ref = r.
// Copies nothing when r is loaded already; a caller that must reload sets
// loaded_ref to 255 first.
void load_search_reference(motion_analysis_context* ctx, int32_t r);

// --- Parents of 64 and 32 -----------------------------------------------------

// Prepares the superblock at (column, row) for the searches of its quarters
// and halves: its window (set_block64_window) and entry_grid, search_col,
// search_row, parent_size = its size inside the picture, child_cols = the
// 32x32 grid's columns, block_source8, its tile copies of the luma source
// (and with chroma_me the chroma source), and part_extent = -1 for a second
// column, row of 32x32 quarters inside the picture (else 0).
void begin_block64_search(motion_analysis_context* ctx, int32_t column, int32_t row);

// The same for the 32x32 block at (column, row), its window by
// set_block32_window: the caller has left the remaining picture from the
// block's corner in win_max_x, win_max_y and its size inside in blk_w, blk_h
// (set_block_extent). child_cols = the 16x16 grid's columns; entry_grid stays
// as the caller set it.
void begin_block32_search(motion_analysis_context* ctx, int32_t column, int32_t row);

// --- Drivers ----------------------------------------------------------------

// The square and half drivers: name, shape.
#define VUK_SQUARE_SEARCHES(X)              \
  X(search_motion_32x32, size_search_32x32) \
  X(search_motion_16x16, size_search_16x16) \
  X(search_motion_8x8, size_search_8x8)
#define VUK_HALF_SEARCHES(X)                \
  X(search_motion_64x32, size_search_64x32) \
  X(search_motion_32x64, size_search_32x64) \
  X(search_motion_32x16, size_search_32x16) \
  X(search_motion_16x32, size_search_16x32) \
  X(search_motion_16x8, size_search_16x8)   \
  X(search_motion_8x16, size_search_8x16)   \
  X(search_motion_8x4, size_search_8x4)     \
  X(search_motion_4x8, size_search_4x8)

#define VUK_DECLARE_SQUARE_SEARCH(name, id)                                                    \
  uint32_t name(motion_analysis_context* ctx, int32_t q, int32_t x, int32_t y, int32_t child0, \
                int32_t parent, block_ref_list* list, uint32_t* acc);
#define VUK_DECLARE_HALF_SEARCH(name, id) \
  void name(motion_analysis_context* ctx, int32_t offset, int32_t child0, int32_t parent);
VUK_SQUARE_SEARCHES(VUK_DECLARE_SQUARE_SEARCH)
VUK_HALF_SEARCHES(VUK_DECLARE_HALF_SEARCH)
#undef VUK_DECLARE_SQUARE_SEARCH
#undef VUK_DECLARE_HALF_SEARCH

// first_list is the parent's top-left 4x4 list; the quarter's list (one
// further for a right quarter, a row further for a bottom one) starts as a
// copy of parent_list, the parent 8x8 block's own list, which stays as it is.
uint32_t search_motion_4x4(motion_analysis_context* ctx, int32_t q, int32_t x, int32_t y,
                           int32_t child0, int32_t parent, block_ref_list* first_list,
                           const block_ref_list* parent_list, uint32_t* acc);

// --- The procedure behind the drivers ---------------------------------------

// The twelve shapes, in the order of the drivers above.
enum size_search_id : int {
  size_search_32x32,
  size_search_16x16,
  size_search_8x8,
  size_search_4x4,
  size_search_64x32,
  size_search_32x64,
  size_search_32x16,
  size_search_16x32,
  size_search_16x8,
  size_search_8x16,
  size_search_8x4,
  size_search_4x8,
  size_search_count
};

// The fine search a driver runs per reference: fine_search_block, or a test's
// double.
using fine_search_fn = void (*)(block_search_context* c, int limit, int32_t me_mode, bool use_start,
                                bool chroma);

// A square driver of `id` with its fine search given; parent_list is the
// 4x4 search's parent 8x8 list, null for the others.
uint32_t run_square_search(motion_analysis_context* ctx, size_search_id id, int32_t q, int32_t x,
                           int32_t y, int32_t child0, int32_t parent, block_ref_list* list,
                           const block_ref_list* parent_list, uint32_t* acc, fine_search_fn fine);
// A half driver of `id` with its fine search given.
void run_half_search(motion_analysis_context* ctx, size_search_id id, int32_t offset,
                     int32_t child0, int32_t parent, fine_search_fn fine);

}  // namespace vuk
