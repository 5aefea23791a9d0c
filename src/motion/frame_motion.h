// The motion analysis of one predicted picture, as every thread of the
// encoder runs it right after the frame analysis's pre-analysis: the 8-bit
// search planes of the newest reference over the thread's band, the lambda
// maps of its superblocks, the hierarchical search and the partition
// decision over its run, and on thread 0 the frame's intra/inter decision.
//
// Every thread passes the same barrier waits: three in the luma plane
// builder, four in the chroma plane builder with chroma motion estimation,
// one after the planes, five in the hierarchical search and one after the
// partition decision (10, or 14 with chroma motion estimation), whatever
// its share of the picture.
#pragma once

#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"
#include "motion/motion_analysis.h"

namespace vuk {

// planes8: the input picture's 8-bit Y, U, V analysis planes; refs: the
// frame's reference list; settings: me_mode, sub_me_mode, quarter_pel,
// chroma_me, read afresh for every picture. Thread 0 writes the current
// field's reference ages before its first barrier and, after the last, the
// decision: it returns 0 for an intra picture and otherwise the remaining
// countdown, which stays in context 0's intra_countdown; the workers
// return 0.
int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync,
                             uint8_t* const* planes8, reference_list* refs,
                             const int32_t* settings);

}  // namespace vuk
