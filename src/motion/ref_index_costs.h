// The reference-index costs of a thread: the 16 adaptive contexts that price
// a reference index as a truncated unary code, the pricing and pruning of a
// block's searched references, and the joining of two blocks' reference
// lists before a search of their shared half shape.
//
// Context i codes "the index is greater than i" (the high symbol) against
// "the index is i" (the low symbol, whose probability the context holds);
// the last index of the frame, ref_count - 1, needs no terminating symbol.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"
#include "motion/search_context.h"

namespace vuk {

// All 16 contexts of the thread's search record to probability 2048, count 0.
void reset_ref_index_contexts(motion_analysis_context* ctx);

// Adapts the contexts as if index r (0..ref_count-1) had been coded; nothing
// with fewer than two references.
void adapt_ref_index_contexts(block_search_context* c, int32_t r);

// The amount the index cost of reference r adds to a cost: S in 1/1024 bit
// from the contexts, c = (48 S + 256) >> 9, then (c * block_lambda + 128) >>
// 8 in unsigned 32-bit arithmetic; 0 with fewer than two references.
uint32_t ref_index_cost(const block_search_context& c, int32_t r);

// costs[j] is the search cost of list entry j. Adds each entry's index cost
// to its cost (wrapping), keeps entry 0 and every entry whose cost is at most
// costs[0] (unsigned), cuts the kept ones to reference 0 and the two
// cheapest others (equal costs keep their order), writes the best reference
// to byte 7 (reference 0 unless another is strictly cheaper) and adapts the
// contexts to it. A list of count 0 or 1 becomes {1: 0} with best 0. The
// costs stay in their list order.
void add_ref_index_costs(block_search_context* c, uint32_t* costs, block_ref_list* list);

// Writes out from a and b (three distinct lists). When a or b holds exactly
// reference 0, out takes the other's count and entries; otherwise out starts
// with reference 0 and takes the further entries of a and b alternately, a
// first, skipping references it already holds, until it holds 7 entries or
// both lists are used up (a seventh entry stands in byte 7).
void merge_ref_lists(block_ref_list* out, const block_ref_list* a, const block_ref_list* b);

}  // namespace vuk
