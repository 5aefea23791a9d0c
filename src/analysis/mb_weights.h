// Per-macroblock weights that the motion analysis and the first decision
// pass read: a weight from each macroblock's detail energy, held in a narrow
// window around the picture's mean, and brightness weights (with their
// reciprocals) of every 4x4, 8x8 and 16x16 block relative to the picture's
// reference brightness. Both run after the frame values of the merge are in
// every context, without barriers of their own.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// mb_weight of every macroblock of the thread's band of macroblock rows.
void build_mb_weights(frame_analysis_context* ctx, plane_analysis_context* luma);

// brightness_weight and brightness_weight_inv on the grids of luma levels 2,
// 3 and 4 for the macroblocks of the thread's run (raster order; it may start
// and end inside a row).
void build_brightness_weights(frame_analysis_context* ctx);

// The weights' table index of a level sample s: ((s * brightness_scale) >>
// 11) + 128, the nearest end entry where extreme overshoot of the
// decimation filters leaves the table.
uint32_t brightness_index(int16_t s, uint32_t brightness_scale);

}  // namespace vuk
