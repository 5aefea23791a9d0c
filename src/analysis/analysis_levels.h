// The analysis's level contexts: their set-up over the analysis's own planes
// and the shared maps and pyramids, and the positions of one macroblock of
// the thread's run in every plane and map the per-macroblock functions use.
//
// The analysis mixes two kinds of plane: shared maps and pyramids addressed
// from the picture origin, and the thread's own value and difference planes
// whose row 0 is the first sample row of macroblock row run_start_row.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Sets up the three level contexts of a laid-out context: the geometry of the
// coded width, the run's start and macroblocks per row, the start pointers at
// the run's first macroblock (type maps and reference levels 1-3 (chroma
// 1-2) at its picture position, the own planes at row 0 and its column;
// reference level 0 follows set_frame_buffer_planes), chroma's level-3 block
// pointers at scratch_cell, the working fields cleared and no coder; and the
// kernel sets: the cell kernels of init_cell_kernel_tables(1) and the block
// patterns of the context's kernel choice.
void init_analysis_level_contexts(frame_analysis_context* ctx);

// Points plane `plane` (plane_luma, plane_cr, plane_cb) of the context at
// macroblock (mb_col, mb_row) of the thread's run: the level context's type
// maps, own planes and reference planes of every level, the plane context's
// at_mb positions, and for luma the chroma marks dc_plane_a[k] (the plane_cr
// type map of chroma level k) and dc_plane_b[k] (plane_cb's), k = 0..2. The
// frame's planes must be bound (set_frame_buffer_planes) first.
void set_mb_positions(frame_analysis_context* ctx, int plane, uint32_t mb_col, uint32_t mb_row);

}  // namespace vuk
