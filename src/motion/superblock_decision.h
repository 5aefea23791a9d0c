// The last stage of the frame motion analysis on one thread: every
// superblock of the thread's run gets its intra cost map, its predicted
// vector and its partition (whole, 32x64 or 64x32 halves, one half with two
// 32x32 quarters, or four quarters decided by decide_partitions_32x32), and
// adds its chosen inter cost and its intra cost to the thread's band sums,
// which the frame's intra/inter decision reads after the next barrier.
//
// The intra cost map of a superblock gives the cost of coding each of its
// 8x8 blocks without prediction, summed over its 16x16 and 32x32 blocks and
// the whole superblock; only blocks inside the picture count.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"
#include "motion/partition_decision.h"

namespace vuk {

// Decides every superblock of the thread's run; leaves band_inter_cost and
// band_intra_cost (both 0 for an empty run).
void decide_block_partitions(motion_analysis_context* ctx);
// The same with the searches and evaluators given (a test's doubles).
void run_block_partitions(motion_analysis_context* ctx, const partition_search_ops& searches);

// The intra map of the superblock at walk_col, walk_row whose size inside
// the picture is the scratch's width and height: rate-distortion costs of
// its 8x8 blocks coded without prediction (luma, and with chroma_me the
// chroma cell of each block)...
void map_intra_costs_64(motion_analysis_context* ctx, partition_scratch* scratch);
// ... or estimates from the frame analysis's statistics maps (at the
// scratch's map cursors). Both zero intra16 of a clipped superblock first.
void estimate_intra_costs_64(motion_analysis_context* ctx, partition_scratch* scratch);

// The predicted vector of superblock (col, row): the component-wise median
// of the left and upper neighbours' slot-0 vectors in the current field and
// the superblock's own in the previous field; the left or upper one alone
// on the first row or column, zero for the first superblock.
vec16 predicted_superblock_vector(const motion_analysis_context& ctx, int32_t col, int32_t row);

}  // namespace vuk
