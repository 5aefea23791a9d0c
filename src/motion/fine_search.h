// The full-resolution refinement of one block on the loaded reference's 8-bit
// phase planes: the evaluator set of the block is installed, a short list of
// candidate vectors is tried (the start vector, vectors of neighbouring and
// sibling blocks from the motion fields, zero), and one pattern search chosen
// by me_mode steps from the best try on the sub-sample grid itself (a step is
// a quarter sample in quarter-sample mode, a half sample otherwise).
//
// The pattern searches measure a point with the point_cost slot only when it
// lies inside fine_window (bounds included), so no result leaves the window;
// a point improves when it is strictly cheaper than best_cost. Each ends by
// leaving the vector of its best point (best position - block position) in
// best_vector and the point's vector cost in best_vector_cost. The
// direction of the last improvement travels in point_tag.
//
// Patterns: D small diamond, A flat hexagon, B pointy hexagon, G wide
// hexagon (search_patterns.h); F the diamond follow-ups, X the diagonals,
// the ten and six interior points of B, R the pair refinements.
#pragma once

#include <cstdint>

#include "motion/search_context.h"

namespace vuk {

// Searches from position (x, y) (grid units, the best try's), whose cost is
// best_cost; limit bounds the moves.
void fine_diamond_search(block_search_context* c, int32_t x, int32_t y, int limit);
void fine_hexagon_search(block_search_context* c, int32_t x, int32_t y, int limit);
void fine_hexagon_pair_search(block_search_context* c, int32_t x, int32_t y, int limit);
void fine_wide_hexagon_search(block_search_context* c, int32_t x, int32_t y, int limit);
// Continuations from best_vector (a position, cost best_cost) in direction
// d (1..6, 0 none).
void fine_hexagon_walk(block_search_context* c, int d, int limit);
void fine_hexagon_b_walk(block_search_context* c, int d, int limit);
void fine_big_hexagon_walk(block_search_context* c, int d, int limit);

// A block of any size but 64x64. The caller has set the block's sources,
// kernels, block_origin2 (half samples), search_window (half samples,
// exclusive; the search takes its inclusive form), the candidate sources
// (parent_entry in a grid of entry_grid at search_col, search_row;
// own_entry and sibling_entries in rows of child_cols; position_code;
// part_extent and run_origin) and, with use_start, the start vector in
// best_vector (quarter samples). Leaves the result vector in best_vector
// (quarter samples), its cost in best_cost and its vector cost in
// best_vector_cost; block_origin2 and fine_window are back in half samples.
void fine_search_block(block_search_context* c, int limit, int32_t me_mode, bool use_start,
                       bool chroma);
// A superblock: always from best_vector, with its neighbours in the
// candidate field (parent_entry is the superblock's own entry).
void fine_search_block64(block_search_context* c, int limit, int32_t me_mode, bool chroma);

}  // namespace vuk
