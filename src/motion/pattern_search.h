// The integer pattern searches of the pyramid levels: from a start vector
// (start_x, start_y) whose cost is lvl_best_cost, local descents over fixed
// point patterns, each point priced by pyr_point_cost and taken only when
// strictly cheaper than the best so far, so the order in which points are
// costed is part of every result. Points outside the level window, bounds
// included, are never costed; the result stays inside. A search writes back
// only start_x, start_y and lvl_best_cost (and, through pyr_point_cost,
// cand and dist).
//
// Patterns (offsets from the centre, by direction index 1..6, or 1..4 for
// the diamond: down, right, up, left):
//   small diamond  (0,1) (1,0) (0,-1) (-1,0)
//   cross          (0,4) (4,0) (0,-4) (-4,0)
//   flat hexagon   (1,2) (2,0) (1,-2) (-1,-2) (-2,0) (-1,2)
//   pointy hexagon (0,2) (2,1) (2,-1) (0,-2) (-2,-1) (-2,1)
//   wide hexagon   the flat hexagon doubled
#pragma once

#include <cstdint>

#include "motion/search_context.h"

namespace vuk {

// The candidate block of level vector (x, y): ref + y * pitch + x samples,
// the offset formed in 32 bits as its wrap would be.
static inline const int16_t* level_candidate(const pyramid_search_context& c, int32_t x,
                                             int32_t y) {
  return c.ref + static_cast<int32_t>(static_cast<uint32_t>(c.pitch) * static_cast<uint32_t>(y) +
                                      static_cast<uint32_t>(x));
}

// The cost of vector (x, y): cand = ref + y * pitch + x samples, eval's
// distortion plus the vector cost from (pred_x, pred_y). It tests no window
// and touches no best.
uint32_t pyr_point_cost(pyramid_search_context* c, int32_t x, int32_t y);

// Entry searches; n is the step limit of the hexagon walks.
void flat_hex_search(pyramid_search_context* c, int n);
void pointy_hex_search(pyramid_search_context* c, int n);
// Hexagon walks from the current best point; d is the direction index by
// which the search arrived there (1..6, or 0 for none), n the steps allowed.
void flat_hex_walk(pyramid_search_context* c, int d, int n);
void pointy_hex_walk(pyramid_search_context* c, int d, int n);
void wide_hex_walk(pyramid_search_context* c, int d, int n);
// Single steps with a memory of the last two directions; n steps after the
// first diamond.
void directional_pattern_search(pyramid_search_context* c, int n);

}  // namespace vuk
