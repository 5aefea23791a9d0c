// The full-resolution searches that end stages 2 to 6 of the hierarchical
// search, each over the thread's run: the whole superblocks against every
// reference of their lists, then the 32x32, 16x16, 8x8 and 4x4 quarters of
// the blocks that look worth splitting. They leave the partition decision
// the split-candidate bytes of the shape maps (1: try splitting the block)
// and the half-search marks (half_search_mark as the half cost of slot 0's
// entry of a block's quarter 0: search the block's halves).
//
// A block's quarters are searched only when the block is expensive (see
// split_tests.h) and, below the superblock, marked for splitting by the stage
// before (plus an energy test for 16x16 and 8x8 blocks, and me_mode >= 2 for
// the 4x4 quarters). The quarters of a block not searched inherit its vectors
// for every reference of their lists (cost no_candidate_cost), so no later
// step reads an entry this frame has not written.
//
// Walks: superblocks and 32x32 blocks by their runs, 16x16 blocks by the run
// itself, 8x8 blocks from the top-left 8x8 of the run's first 16x16 block
// (thread_run_blocks). Each search starts with no reference's phase planes
// loaded (loaded_ref = 255), walks with run_origin at the walk's first
// block, and ends with reference slot 0 loaded. A thread writes only its own
// blocks' entries, lists and shape bytes and those of their quarters.
#pragma once

#include <cstdint>

#include "motion/block_searches.h"
#include "motion/motion_analysis.h"

namespace vuk {

// Stage 2: every superblock of the run against every reference of its list
// with fine_search_block64 from its pyramid vector; the list is then priced
// and pruned by add_ref_index_costs.
void search_full_res_64x64(motion_analysis_context* ctx);
// Stages 3 to 6: the quarters of the run's superblocks, 32x32, 16x16 and 8x8
// blocks.
void search_band_32x32(motion_analysis_context* ctx);
void search_band_16x16(motion_analysis_context* ctx);
void search_band_8x8(motion_analysis_context* ctx);
void search_band_4x4(motion_analysis_context* ctx);

// The same with the fine searches given (a test's double).
using fine_search64_fn = void (*)(block_search_context* c, int limit, int32_t me_mode, bool chroma);
void run_full_res_64x64(motion_analysis_context* ctx, fine_search64_fn fine);
// The quarter stage of blocks of `side` (64, 32, 16 or 8 samples).
void run_band_search(motion_analysis_context* ctx, int32_t side, fine_search_fn fine);

// The threshold A that a block's split-candidate bytes compare against, from
// the accumulated cost a of its searched quarters (sides 64, 32 and 16).
uint32_t split_threshold(int32_t side, int32_t me_mode, uint32_t a);

}  // namespace vuk
