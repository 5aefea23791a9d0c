// The costs of known vectors that the partition decision compares: a block of
// the current superblock re-costed for one vector and reference by the
// rate-distortion kernels in block_cost_kernels slots 2 and 3 plus the
// vector-cost estimate, and the chroma cost of an 8x8 block whose four 4x4
// quarters each have their own vector and reference. The references' 8-bit
// planes come from their frame_buffer through the reference list.
#pragma once

#include <cstdint>
#include <type_traits>

#include "motion/motion_analysis.h"
#include "motion/search_context.h"

namespace vuk {

// Points the block search at the block at luma sample (bx, by) of the
// superblock (walk_col, walk_row): block_origin2 in quarter samples, the
// 8-bit sources, the quantiser map entries and the 4x4 records of reference
// slot 0 in the current and the previous motion field. Then ref8[0] = the
// candidate in reference `ref`'s luma phase plane; d = the luma
// rate-distortion cost; best_cost = cand's cost. d at most 0x400000 gets the
// vector-cost estimate added. best_luma_cost = best_rd_cost = out's cost = d;
// returns d.
uint32_t eval_ref_vector(motion_analysis_context* ctx, int32_t bx, int32_t by,
                         const scored_vector* cand, scored_vector* out, int32_t ref);
// The same with the chroma rate-distortion cost dc added to the luma cost dl
// before the threshold test and the estimate (which is given dl + dc and
// added to dl). best_luma_cost = dl, best_rd_cost = out's cost = dl + dc;
// returns dl.
uint32_t eval_ref_vector_chroma(motion_analysis_context* ctx, int32_t bx, int32_t by,
                                const scored_vector* cand, scored_vector* out, int32_t ref);
// Both are what the partition decision installs as whole_evaluator.
static_assert(std::is_same_v<decltype(&eval_ref_vector), whole_vector_evaluator>);
static_assert(std::is_same_v<decltype(&eval_ref_vector_chroma), whole_vector_evaluator>);

// The chroma rate-distortion cost of the 8x8 luma block at block_origin2
// (quarter samples) whose quarters (top-left, top-right, bottom-left,
// bottom-right) are predicted with vectors[k] from reference slot refs[k]:
// one chroma cell per chroma plane, each quarter of it from its own
// reference's half-sample chroma plane, under the quantiser of
// rd_plane_entries[1][0]. Leaves ref8[1], ref8[2] at the bottom-right
// quarter's predictions and block_cost alone.
uint32_t rd_cost_8x8_four_vectors(motion_analysis_context* ctx, const vec16* const vectors[4],
                                  const int32_t refs[4]);

}  // namespace vuk
