// The thread's own value and difference planes around the decision passes:
// each thread decides into planes of its own that cover its run plus a
// margin of macroblocks before and after it. In the medium and slow work
// modes the planes are first loaded from the shared source and residual
// pyramids; after the first pass the margins are filled with the first-pass
// results of the threads that own them and every plane is mirror-extended,
// so that the second pass sees its neighbours' decisions.
//
// Margins, as picture positions (the blocks of a macroblock are its 2x2
// samples at luma level 3 / chroma level 2, its 4x4 at luma 2 / chroma 1,
// its 8x8 at luma 1 / chroma 0; luma level 0 goes in 8x8 tiles, two per
// macroblock across and two down):
// - luma 3 and 2, chroma 2 and 1: the 2 * cols + 2 macroblocks before the run
//   in raster order, counted from (start col - 2, start row - 2) where a
//   negative column lies in the left border; the 2 * cols + 2 after it.
// - luma 1, chroma 0: the same with cols + 1 macroblocks from (start col - 1,
//   start row - 1).
// - luma 0: the tiles of tile row 2 * start row - 1 from tile column
//   2 * start col - 1 on, and of both tile rows of the run's first macroblock
//   row left of the run; after it the tiles of both tile rows of macroblock
//   row end row right of the run's end and of tile row 2 * end row + 2 up to
//   tile column 2 * end col.
//
// Planes are named by their position in frame_analysis_context::planes
// (plane_luma, plane_cr, plane_cb).
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Medium and slow modes, before the first pass: run and margins of the own
// value planes from the source pyramid and of the own difference planes
// from the residual pyramid (both final by then), then the mirror extension
// of finish_*_levels.
void load_luma_levels(frame_analysis_context* ctx);
void load_chroma_levels(frame_analysis_context* ctx, int plane);

// After the barrier that ends the first pass: the margins (fetch_*), then
// the mirror extension of every own plane over the rows the thread's band
// position gives. Reads only run blocks of other threads' own planes, which
// nobody writes any more, so all threads may finish at once.
void finish_luma_levels(frame_analysis_context* ctx);
void finish_chroma_levels(frame_analysis_context* ctx, int plane);

// The margin before, or after, the run: each block inside the picture is
// copied from the own planes of the thread whose run holds it (value planes
// into value planes, difference into difference), interior columns only.
void fetch_prev_run_luma(frame_analysis_context* ctx);
void fetch_next_run_luma(frame_analysis_context* ctx);
void fetch_prev_run_chroma(frame_analysis_context* ctx, int plane);
void fetch_next_run_chroma(frame_analysis_context* ctx, int plane);

// Copies `count` macroblocks' 2x2 blocks of a coarse plane and 4x4 blocks of
// the next finer plane, from the macroblock the four pointers address
// (column start_col, which may be negative: a block of the left border)
// moving right, and after the last column of a row on at column 0 of the
// next macroblock row. Source and destination share each pitch.
void copy_mb_blocks_l12(int16_t* dst_coarse, const int16_t* src_coarse, ptrdiff_t coarse_pitch,
                        int16_t* dst_fine, const int16_t* src_fine, ptrdiff_t fine_pitch,
                        int32_t start_col, int32_t mbs_per_row, int32_t count);

// The same for 8x8 blocks of one plane, blocks_per_row to a row.
void copy_mb_blocks_8x8(int16_t* dst, const int16_t* src, ptrdiff_t pitch, int32_t start_col,
                        int32_t blocks_per_row, int32_t count);

}  // namespace vuk
