// Frame-level statistics and the frame lambda: the merge of the threads'
// statistics (reference brightness, mean detail energy, the lambda of the
// merge and the macroblock-weight scale), the residual statistics of
// analyses against a prediction, the frame lambda and residual shift of each
// frame kind, and the frame reference level.
//
// Arithmetic is unsigned 32-bit and wraps unless a step says otherwise; the
// four motion-cost words are read as signed 32-bit values, and every signed
// step that could leave 32 bits on a large picture is taken exactly in 64
// bits.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Run by the top band's thread once every thread's histogram and totals are
// complete: sums them into context 0, derives the reference brightness, the
// mean energies, the merge's lambda and the macroblock-weight scale, and
// copies the frame values into contexts 1..T-1.
void merge_thread_statistics(frame_analysis_context* ctx0, frame_analysis_block* block);

// Run by the top band's thread for frame kinds 1 and 2: the mean residual
// energies of the picture and their running averages by stats_state, copied
// into every context.
void update_residual_statistics(frame_analysis_block* block);

// The frame lambda of kind 0, 1 or 2 on the thread's own context: the luma
// and chroma plane_lambda, and for kinds 1 and 2 the residual shift and the
// kind the planes are decided as.
void set_frame_lambda_key(frame_analysis_context* ctx);
void set_frame_lambda_intra(frame_analysis_context* ctx);
void set_frame_lambda_inter(frame_analysis_context* ctx);

// Scale the frame lambda by the energy factors of a and b, or by the key
// factor of a times c / 4096; both then set the chroma lambdas.
void scale_lambda_by_energy(frame_analysis_context* ctx, uint32_t a, uint32_t b);
void scale_lambda_key(frame_analysis_context* ctx, uint32_t a, uint32_t c);

// The reference level of a picture of frame kind 0, 1 or 2: 3 for kinds 0
// and 1 when two or more references are kept, else 0; for kind 2 the level
// of its position in the reference structure.
uint32_t frame_ref_level_for(uint32_t kind, uint32_t ref_num, uint32_t inter_frame_index);
void set_frame_ref_level(frame_analysis_context* ctx, uint32_t kind);

}  // namespace vuk
