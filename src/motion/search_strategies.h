// The search strategies of the pyramid levels: they gather a block's
// predictor candidates (its record in the candidate map, the vector the
// caller brings, the vectors found for neighbours in the candidate and the
// child maps, the siblings', the zero vector and, when the best lies far from
// zero, the four unit steps), drop repeats, clamp each into the window
// (bounds included), price it with pyr_point_cost from the zero predictor,
// and start the pattern search of the me_mode from the cheapest.
//
// Candidates are quarter-sample vectors (vec16); on the level they become
// ((v + shift_bias) >> shift) per component. tried holds the level vectors
// before clamping (packed as part_best holds vectors), entries 0..tried_last;
// an append beyond its 32 entries is dropped (and asserts in debug builds).
//
// With c, r = blk_col, blk_row; S, R = grid_cols_cur, grid_rows_cur (the
// candidate map: the level's own map for search_candidates_diamond, the map
// of the enclosing blocks for the other two); S2 = block_grid_cols (the child
// map, of blocks searched earlier in this stage); q = quadrant; c0, r0 =
// run_col0, run_row0 (the first block of the thread's run): the neighbours of
// the tables are taken only where those conditions hold, so no record of the
// current stage before the run's first block is read.
#pragma once

#include "motion/search_context.h"

namespace vuk {

// The neighbour rule of a walk over a thread's run, whose first block is
// (run_col0, run_row0): the block at (blk_col, blk_row) reads the current
// stage's result of its left neighbour only when it lies right of the first
// block's column, or in a later row and not in column 0; of its upper
// neighbours only from the run's third row on, or in its second row right
// of the first block. Other results may not be written yet: another thread
// owns them.
inline bool left_neighbour_in_run(const pyramid_search_context& c) {
  return c.blk_col > c.run_col0 || (c.blk_col > 0 && c.blk_row > c.run_row0);
}
inline bool upper_neighbour_in_run(const pyramid_search_context& c) {
  return c.blk_row > c.run_row0 + 1 || (c.blk_row == c.run_row0 + 1 && c.blk_col > c.run_col0);
}

// One candidate: appended to tried and costed unless its level vector is
// already there; it becomes the best only when strictly cheaper.
void try_search_candidate(pyramid_search_context* c, vec16 cand);

// The first candidate of every set: the whole vector of `entry`, brought to
// the level and clamped, becomes the best whatever its cost; tried holds it
// clamped as entry 0.
void try_entry_candidate(pyramid_search_context* c);
// The second candidate of a set: tried entry 1 holds its level vector
// unclamped, and it is costed (clamped) without a look-up in tried.
void try_second_candidate(pyramid_search_context* c, vec16 cand);

// For a superblock on the quarter- and half-resolution levels: its own map
// record, the left, above-left, above and above-right neighbours, zero, unit
// steps; then pointy_hex_search (me_mode > 5) or flat_hex_search.
void search_candidates_diamond(pyramid_search_context* c, int n, int me_mode);
// For quarter q of an enclosing block on the half-resolution level: the
// enclosing block's record, the caller's vector, the neighbours of both
// maps, the siblings, zero, unit steps; then as search_candidates_diamond.
void search_candidates_diamond_wide(pyramid_search_context* c, int n, int me_mode);
// A smaller set without unit steps, then directional_pattern_search.
void search_candidates_directional(pyramid_search_context* c, int n);

}  // namespace vuk
