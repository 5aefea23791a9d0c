// The transform analysis of a plane: each entry builds the pyramid of a
// plane over the thread's band by 2:1 decimation, mirror-extends its levels
// and measures at each level the detail the next coarser level does not
// predict, reduced to the macroblock grid and summed there. The intra
// entries analyse the source picture, the inter entries source minus
// prediction (and build the prediction's own pyramid, the encoder's
// reference levels).
//
// Every thread of the encoder calls the same entry with its own context, in
// the same order; each passes a fixed number of barriers (luma intra 10,
// luma inter 8, each chroma entry 6). The caller places one barrier after an
// entry before anything reads another band's results.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"
#include "core/threads.h"

namespace vuk {

// Luma source pyramid levels 1..4, the source energy maps and their sums,
// the band's sample histogram and totals; then the top band's thread merges
// every thread's statistics into the frame values.
void analyse_luma_intra(frame_analysis_context* ctx, thread_sync* sync,
                        frame_analysis_block* block);

// The source pyramid levels 1..3 and energy maps of one chroma plane
// context (planes[plane_cr] or planes[plane_cb] of ctx).
void analyse_chroma_intra(frame_analysis_context* ctx, plane_analysis_context* plane,
                          thread_sync* sync);

// The luma residual (source minus prediction, saturated) with its pyramid,
// energy maps, residual weights and totals, and the prediction's levels 1..3.
void analyse_luma_inter(frame_analysis_context* ctx, thread_sync* sync);

// The same for one chroma plane context: residual levels 0..3, prediction
// levels 1..2.
void analyse_chroma_inter(frame_analysis_context* ctx, plane_analysis_context* plane,
                          thread_sync* sync);

// The luma source steps that the key-frame analysis and the pre-analysis
// share (9 barriers, no merge). With `motion_levels` (entries 1..3 at their
// planes' first interior sample) the decimations into levels 1..3 also write
// the motion search's planes at the 8-bit scale and fill their borders.
void analyse_luma_source(frame_analysis_context* ctx, thread_sync* sync,
                         int16_t* const* motion_levels);

}  // namespace vuk
