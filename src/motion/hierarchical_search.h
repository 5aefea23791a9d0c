// The hierarchical motion search of one analysed picture, run by every
// thread on its own context over its own run: the coarse search of every
// superblock against every reference, then from superblocks down to 4x4
// blocks the pyramid-level searches, the reference selections and the
// full-resolution band searches of each block size, in stages that end in
// barriers (five per call, on every thread, whatever its run holds).
#pragma once

#include "core/threads.h"
#include "motion/motion_analysis.h"

namespace vuk {

// Needs the search planes of every reference and the frame's settings,
// maps, reference list and source planes in the context. Leaves every
// block's entries and lists in the current motion field, the split-candidate
// bytes of the shape maps and the half-search marks.
void search_motion_hierarchical(motion_analysis_context* ctx, thread_sync* sync);

}  // namespace vuk
