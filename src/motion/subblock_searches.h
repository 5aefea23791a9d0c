// The pyramid-level searches of the quarters of expensive blocks, before the
// full-resolution stages 3 to 5: they give the 32x32, 16x16 and 8x8 quarters
// their start vectors and prune their reference lists.
//
// Part searches (quarter-resolution level): one spiral over the whole
// enclosing block (a superblock or a 32x32 block) per reference slot, whose
// candidate evaluators keep a best vector per quarter; a block not searched
// gives its quarters its own vector for that slot with no_candidate_cost.
//
// Half-resolution searches: each quarter of an enclosing block (superblock,
// 32x32 or 16x16 block) against every reference of its list, from the part
// search's vector (the enclosing block's for 8x8 quarters) through the
// candidate strategies of the me_mode; the list is then pruned with
// threshold 12000 to 4 (32x32 quarters) or 3 entries. A block not searched
// is left as it is.
//
// Walks: superblock runs, 32x32 runs and the 16x16 run; run_col0, run_row0 =
// the walk's first block, so neighbour results come only from the thread's
// own run. A thread writes only the quarters of its own blocks.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"

namespace vuk {

inline constexpr uint32_t subblock_prune_threshold = 12000;

// The part searches of reference `slot` (each slot 0 .. ref_count - 1 in
// turn, whether or not any list holds it): quarters of superblocks when
// me_mode > 2, quarters of 32x32 blocks marked for splitting when me_mode > 3.
void search_band_quarter_res_32(motion_analysis_context* ctx, int32_t slot);
void search_band_quarter_res_16(motion_analysis_context* ctx, int32_t slot);

// The half-resolution searches of the quarters of the run's expensive
// superblocks, of its 32x32 blocks marked for splitting, and of its 16x16
// blocks marked for splitting whose energy test passes.
void search_band_half_res_32(motion_analysis_context* ctx);
void search_band_half_res_16(motion_analysis_context* ctx);
void search_band_half_res_8(motion_analysis_context* ctx);

// Quarter q4 - 4 of the enclosing block set up by its band walk (blk_col,
// blk_row, size, window, eval): ox, oy its offset in half-resolution
// samples, child0 the enclosing block's quarter 0 in the quarters' grid,
// parent the enclosing block's index. `list` is read and pruned in place;
// search_half_res_8 fills `out` from the 16x16 block's list `in` instead.
void search_half_res_32(motion_analysis_context* ctx, int32_t q4, int32_t ox, int32_t oy,
                        int32_t child0, int32_t parent, block_ref_list* list);
void search_half_res_16(motion_analysis_context* ctx, int32_t q4, int32_t ox, int32_t oy,
                        int32_t child0, int32_t parent, block_ref_list* list);
void search_half_res_8(motion_analysis_context* ctx, int32_t q4, int32_t ox, int32_t oy,
                       int32_t child0, int32_t parent, block_ref_list* out,
                       const block_ref_list* in);

}  // namespace vuk
