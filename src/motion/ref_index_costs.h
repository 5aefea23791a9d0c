// The reference-index contexts of a thread and the joining of two blocks'
// reference lists before a search of their shared half shape.
#pragma once

#include "motion/motion_analysis.h"
#include "motion/search_context.h"

namespace vuk {

// All 16 contexts of the thread's search record to probability 2048, count 0.
void reset_ref_index_contexts(motion_analysis_context* ctx);

// Writes out from a and b (three distinct lists). When a or b holds exactly
// reference 0, out takes the other's count and entries; otherwise out starts
// with reference 0 and takes the further entries of a and b alternately, a
// first, skipping references it already holds, until it holds 7 entries or
// both lists are used up (a seventh entry stands in byte 7).
void merge_ref_lists(block_ref_list* out, const block_ref_list* a, const block_ref_list* b);

}  // namespace vuk
