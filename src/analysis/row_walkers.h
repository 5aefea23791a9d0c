// The walkers that drive the decision passes over a thread's run of
// macroblocks: each macroblock is positioned in every plane and map, gets
// its neighbour mask and is handed to a per-macroblock function. The second
// pass's walkers also keep the active decision-stream cursors on the
// partition of the macroblock in hand.
#pragma once

#include "analysis/frame_analysis.h"
#include "core/threads.h"

namespace vuk {

// What a walk calls for each macroblock of the run, with the plane's context
// positioned at it (set_mb_positions) and the macroblock's neighbour mask in
// level_context.mb_neighbours.
using mb_step_fn = void (*)(plane_analysis_context* plane);

// The first pass of luma: the own planes loaded from the shared pyramids
// when the plane's tr_mode is not 0 (load_luma_levels), the walk with the
// plane's first_pass_function, one barrier, then finish_luma_levels.
void luma_first_pass_rows(frame_analysis_context* ctx, thread_sync* sync);

// The first pass of a chroma plane (plane_cr or plane_cb): the walk alone
// with the plane's first_pass_function. The driver loads before it and
// finishes after the next barrier.
void chroma_first_pass_rows(frame_analysis_context* ctx, int plane);

// The second pass of luma (plane = the context's luma plane) or of a chroma
// plane: the walk with `decide`, which appends each macroblock's nodes at
// plane->active_streams. Before the first macroblock and whenever the
// partition (mb_partition_map) changes, the active cursors are stored into
// partition_cursors of the partition left and loaded from the next one's;
// after the last macroblock they are stored back.
void decide_luma_rows(frame_analysis_context* ctx, plane_analysis_context* luma, mb_step_fn decide);
void decide_chroma_rows(frame_analysis_context* ctx, plane_analysis_context* chroma,
                        mb_step_fn decide);

}  // namespace vuk
