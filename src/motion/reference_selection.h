// The reference selection of the hierarchical search: each block's list of
// the references worth searching further, from the costs the previous step
// found. Reference 0 (the newest picture) always stays first; the others
// follow by ascending cost, at most six of them.
//
// The walks write the lists of the blocks of the thread's run: superblocks
// (after the coarse search), the 32x32 quarters of the run's superblocks
// (after the quarter-resolution 32x32 searches), and the 16x16 quarters of
// the run's 32x32 blocks (after the quarter-resolution 16x16 searches). They
// read entries of their own blocks only. Each leaves the walk fields on the
// grid it walked, with walk_col at 0.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"

namespace vuk {

// A reference joins reference 0 when its cost is below costs[0] + this.
inline constexpr uint32_t ref_select_margin = 400;
inline constexpr int longest_ref_list = 7;

// Ranks n (<= 16) references by costs[0 .. n-1]: count 1 with reference 0
// when n < 2; otherwise reference 0, then the references r >= 1 whose cost is
// below costs[0] + 400 (32-bit wrap) by ascending cost, equal costs in
// ascending r, cut to seven entries in all (the seventh then stands in
// byte 7, where the chosen reference goes later).
void select_block_references(const uint32_t* costs, int n, block_ref_list* list);

// The superblocks' lists from their coarse costs of references 0 ..
// ref_count - 1 (reference 0 alone under me_mode 0); block_lambda of each.
void select_superblock_references(motion_analysis_context* ctx);
// For every superblock of the run, its 32x32 quarters inside the picture:
// reference 0 alone when the superblock is cheap (28 x its lambda reaches
// reference 0's whole cost), else a copy of the superblock's list under
// me_mode 0..2, else the ranking of the quarter's own costs.
void select_block32_references(motion_analysis_context* ctx);
// For every 32x32 block of the run, its 16x16 quarters inside the picture:
// reference 0 alone when the block's shape byte is 0 or the block is cheap,
// else a copy of its list under me_mode 0..3, else the quarter's ranking.
void select_block16_references(motion_analysis_context* ctx);

}  // namespace vuk
