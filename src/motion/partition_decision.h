// The partition decision below the superblock: how each 32x32, 16x16 and
// 8x8 block of a superblock is cut (whole, halves, quarters, or one half
// with two quarters), from the costs the searches left, per-level
// penalties and a cap from the block's intra cost. A level decides its
// children first (the 8x8 level's leaves are its 4x4 cells), runs the
// searches of its halves only when the band searches marked it, and, with
// sub_me_mode above 0, re-costs its whole block and parts with the
// rate-distortion kernels before comparing.
//
// Each level reports through the partition_scratch (its slot's cost and
// split bit) and the current motion field: the shape byte of every block it
// visits, and the vector word of the slot-0 4x4 cells of a block kept whole
// (8x8 blocks also for the whole halves of a split). All comparisons are
// unsigned 32-bit; a split must be strictly cheaper than both the whole
// block with its penalty and the cap, so a tie keeps the block whole.
//
// walk_col, walk_row hold the superblock's position on entry and on return;
// x, y are the block's position inside the superblock in units of its size.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"
#include "motion/search_context.h"

namespace vuk {

// The searches and evaluators the decision calls; the library's set, or a
// test's recording doubles.
using half_search_fn = void (*)(motion_analysis_context* ctx, int32_t offset, int32_t child0,
                                int32_t parent);
using four_vector_cost_fn = uint32_t (*)(motion_analysis_context* ctx,
                                         const vec16* const vectors[4], const int32_t refs[4]);

// Levels by block side: 8, 16, 32, 64.
enum partition_level : int { level8 = 0, level16, level32, level64, partition_level_count };

struct partition_search_ops {
  half_search_fn left_right[partition_level_count];  // 4x8, 8x16, 16x32, 32x64
  half_search_fn top_bottom[partition_level_count];  // 8x4, 16x8, 32x16, 64x32
  whole_vector_evaluator luma;                       // eval_ref_vector
  whole_vector_evaluator luma_chroma;                // eval_ref_vector_chroma
  four_vector_cost_fn chroma8;                       // rd_cost_8x8_four_vectors
};

extern const partition_search_ops library_partition_searches;

// One per superblock decision, handed to every level.
struct partition_scratch {
  uint32_t cost8[4];  // the decided children of the 16x16 block in hand
  uint32_t cost16[4];
  uint32_t cost32[4];
  uint32_t split8, split16, split32;  // bit k: child k chose a shape other than 0
  uint32_t intra8[64];                // per 8x8 block of the superblock, 8 per row
  uint32_t intra16[16];
  uint32_t intra32[4];
  uint32_t intra64;
  int32_t width, height;  // the superblock inside the picture, 16..64
  // The superblock's first entry in the frame analysis's 8x8 and 16x16
  // statistics maps.
  int64_t map8;
  int64_t map16;
  const partition_search_ops* searches;
};

// prune_factor by level and sub_me_mode.
inline constexpr int32_t prune_factor_table[partition_level_count][8] = {
    {70, 70, 50, 42, 42, 42, 42, 42},
    {70, 70, 56, 42, 42, 42, 42, 42},
    {70, 70, 60, 42, 42, 42, 42, 42},
    {70, 70, 62, 42, 42, 42, 42, 42},
};

// The 32x32 block (x, y) in {0, 1} of the superblock whose top-left 32x32
// block is base32: cost32[slot], bit slot of split32.
void decide_partitions_32x32(motion_analysis_context* ctx, int32_t base32, int32_t x, int32_t y,
                             partition_scratch* scratch, int32_t slot);
// The 16x16 block (x, y) in 0..3, base16 the superblock's first 16x16 block.
void decide_partitions_16x16(motion_analysis_context* ctx, int32_t base16, int32_t x, int32_t y,
                             partition_scratch* scratch, int32_t slot);
// The 8x8 block (x, y) in 0..7, base8 the superblock's first 8x8 block.
void decide_partitions_8x8(motion_analysis_context* ctx, int32_t base8, int32_t x, int32_t y,
                           partition_scratch* scratch, int32_t slot);

// --- Shared with the superblock level ---------------------------------------

// rd_lambda = (lambda x f + 64) >> 7 and its root S(4 rd_lambda), set before
// a re-costing with the level factor f.
void set_rd_lambda(block_search_context* c, uint32_t lambda, uint32_t f);

// Copies v's vector into the vector word of the slot-0 4x4 cells of the w x h
// rectangle at sample (x, y) of the picture; cells outside it stay.
void copy_cell_vectors(motion_analysis_context* ctx, int32_t x, int32_t y, int32_t w, int32_t h,
                       const scored_vector& v);

// The halves of a block, in the order they are searched and re-costed.
enum half_part : int { half_left = 0, half_right, half_top, half_bottom, half_count };
// The quarters a half covers, as split-mask bits.
inline constexpr uint32_t half_quarters[half_count] = {0b0101, 0b1010, 0b0011, 0b1100};
// Under a shape, the half that covers each quarter (-1: the quarter is a
// part of its own, or the shape has no halves).
inline constexpr int8_t shape_cover[8][4] = {
    {-1, -1, -1, -1}, {-1, -1, -1, -1}, {0, 1, 0, 1},   {2, 2, 3, 3},
    {0, -1, 0, -1},   {-1, 1, -1, 1},   {2, 2, -1, -1}, {-1, -1, 3, 3},
};

// The halves a block may use (bit h): those covering only unsplit quarters.
uint32_t needed_halves(uint32_t split);

// The chosen entry of each half of a block whose top-left child is child0
// in grid child_grid, with its reference slot: left in the top-left child,
// right in the top-right, top in the bottom-left, bottom in the
// bottom-right, each from the slot that the child's half list chose.
struct half_entries {
  scored_vector* part[half_count];
  int32_t ref[half_count];
};
half_entries read_half_entries(const motion_analysis_context& ctx, int child_grid, int32_t child0);

// The split candidates of a block, shapes 1..7, and the shapes that may be
// chosen (bit k).
struct split_candidates {
  uint32_t cost[8];
  uint32_t allowed;
};

// Shape 1 = the quarters + penalty[1]; 2 and 3 = both halves of the cut +
// penalty; 4..7 = the whole half + the quarters it leaves + penalty.
// `allowed` keeps the shapes whose halves cover only unsplit quarters (split
// mask `split`); with `halves` false shape 1 alone.
split_candidates form_split_candidates(const uint32_t quarters[4], const uint32_t half[half_count],
                                       const uint32_t penalty[8], uint32_t split, bool halves);

struct split_choice {
  int32_t shape;
  uint32_t cost;
};
// The first minimum among the allowed shapes in the order 1..7.
split_choice best_split(const split_candidates& s);

}  // namespace vuk
