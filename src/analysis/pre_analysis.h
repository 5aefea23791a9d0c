// The analysis of every picture that is not coded as a key frame outright,
// before the motion analysis looks at it: the luma source analysis of a key
// frame, which also writes the motion search's pyramid of the picture, both
// chroma source analyses, the merge of the threads' statistics, and the
// brightness and macroblock weights.
#pragma once

#include "analysis/frame_analysis.h"
#include "core/motion_link.h"
#include "core/threads.h"

namespace vuk {

// Runs on every thread in lock step (22 barriers, the last one at the end).
// `motion` is the link record whose source_pyramid planes (levels 1..3) it
// writes; `block` is the analysis block on the top band's thread, which
// merges, and may be null on the others.
void pre_analyse_frame(frame_analysis_context* ctx, thread_sync* sync,
                       const motion_analysis_link* motion, frame_analysis_block* block);

}  // namespace vuk
