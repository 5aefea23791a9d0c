// The planes the motion search reads from the newest reference, built band by
// band on every thread before the searches: the 8-bit full-sample planes
// (phase plane 0) of luma and, with chroma motion estimation, of both chroma
// planes; the sub-sample phase planes (subsample_planes.h); the reference's
// analysis pyramid (luma levels 1-3 at the 8-bit scale); and the borders of
// all of them and of the reference's 16-bit level-0 planes.
//
// The 16-bit borders written here equal those of pad_plane16_luma and
// pad_plane16_chroma (core/border.h) for every input: the encoder's
// prediction reads them, the decoder's come from those functions.
//
// Bands are whole macroblock rows of the motion analysis's split
// (band_row16, band_rows16, band_flag); a band position's bit 1 says a band
// lies above, bit 0 that one lies below. An 8-bit plane has the pitch of its
// 16-bit counterpart, in bytes. 8-bit conversion of a 16-bit sample v:
// clamp((v + 8) >> 4) to 0..255, the sum saturated to 16 bits.
#pragma once

#include <cstdint>

#include "core/threads.h"
#include "motion/motion_analysis.h"

namespace vuk {

// --- Kernels (SIMD form only) ---------------------------------------------

// One band of luma level 0 (2 x level1_rows rows, in groups of four): phase
// plane 0, level 1 (a 6-tap low-pass in both directions, mirrored at the
// picture's edges only), the side borders of level 0 and plane 0 and, for a
// band at the picture's top or bottom, their border rows. source, plane0 and
// level1 point at column 0 of the band's first row; pitches count samples.
// work: two rows at pitch0 with 8 samples before column 0 of each.
void build_luma_me_base_planes(int16_t* source, uint8_t* plane0, int16_t* level1, uint32_t width,
                               int32_t level1_rows, int32_t pitch0, int32_t pitch1, int16_t* work,
                               int32_t position);

// One band of a 16-bit chroma plane (2 x half_rows rows, in groups of four):
// its 8-bit plane 0 and the borders of both.
void convert_plane_to_8bit(int16_t* source, uint8_t* plane0, uint32_t width, int32_t half_rows,
                           int32_t pitch, int32_t position);

// The border rows beyond an edge row of a 16-bit plane and its 8-bit copy:
// the edge row over `span` samples from `margin` left of column 0, smoothed
// along the row, into the 16 (luma) or 8 (chroma) rows at step, 2 step, ...
void pad_dual_rows_luma(int16_t* edge16, uint8_t* edge8, int32_t span, int32_t step,
                        int32_t margin);
void pad_dual_rows_chroma(int16_t* edge16, uint8_t* edge8, int32_t span, int32_t step,
                          int32_t margin);

// The 8 border samples left and right of four chroma rows from row16 / row8
// on: the picture's first four rows, four inner rows, or four rows ending
// with the picture's last.
void pad_dual_sides_chroma_top(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch);
void pad_dual_sides_chroma(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch);
void pad_dual_sides_chroma_bottom(int16_t* row16, uint8_t* row8, int32_t width, int32_t pitch);

// --- Band drivers -----------------------------------------------------------

// The luma planes of the newest reference (ctx->ref_list's entry 0): levels
// holds its 16-bit luma levels 0..3. Quarter-sample: phase planes 1..15;
// half-sample: 2, 8 and 10 only. Three barriers each.
void build_me_planes_qpel(motion_analysis_context* ctx, int16_t* const* levels, thread_sync* sync);
void build_me_planes_hpel(motion_analysis_context* ctx, int16_t* const* levels, thread_sync* sync);

// The chroma planes of the newest reference: chroma[0] is its plane_cr level
// 0 and chroma[6] its plane_cb level 0 (the layout of frame_planes). Four
// barriers.
void build_me_chroma_planes(motion_analysis_context* ctx, int16_t* const* chroma,
                            thread_sync* sync);

}  // namespace vuk
