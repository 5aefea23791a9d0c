// What the frame motion analysis decides besides the motion: the lambda
// maps of the 32x32 blocks and superblocks, refreshed from the frame
// analysis's 16x16 maps before the searches, and, on thread 0 after the
// searches, whether the picture is coded intra or inter.
//
// The decision compares the frame's summed intra cost I, scaled by a factor
// F (in 64ths), with its summed inter cost P. F depends on the frames n
// since the countdown last restarted and on how P and I stand against their
// running averages A and B: a sudden rise of the inter cost lowers F, so the
// picture goes intra on a scene change; right after an intra frame F is
// high. All quantities are unsigned 32-bit and wrap.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"

namespace vuk {

// For every superblock of the thread's run: each 32x32 quarter with a 16x16
// block inside the picture takes the minimum weight16_map and scale16_map
// entries of its inside 16x16 blocks, the superblock the minimum of its
// quarters. Quarters wholly outside the picture are not written.
void aggregate_block_statistics(motion_analysis_context* ctx);

// The factor F of the decision (64ths of the intra cost) for sub_me_mode,
// n = frames since the countdown restarted, the averages A (inter), B
// (intra) before this frame and the frame's sums P (inter), I (intra).
uint32_t intra_cost_factor(int32_t sub_me_mode, int32_t n, uint32_t avg_inter, uint32_t avg_intra,
                           uint32_t inter_sum, uint32_t intra_sum);

// Thread 0's decision on context 0, given the sums of every thread's
// band_inter_cost (P) and band_intra_cost (I): reports the averages before
// their update and both sums through motion_cost_slots, updates the
// averages, and returns 0 for an intra frame (countdown 0), else the
// remaining countdown. An intra decision by cost resets the averages to 9/8
// of this frame's sums; the countdown restarts from key_interval when it
// would go negative.
int32_t decide_intra_inter(motion_analysis_context* ctx0, uint32_t inter_sum, uint32_t intra_sum);

}  // namespace vuk
