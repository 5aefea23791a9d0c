// The Z-order walk over a node's four children that every decision pass
// shares.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Runs `child` on the four children of the node at node_position in Z
// order (each child's node_position set), then puts node_position back.
template <typename Child>
void for_each_child_node(plane_analysis_context* p, Child child) {
  const int32_t x = p->node_position[0], y = p->node_position[1];
  for (int32_t j = 0; j < 4; ++j) {
    p->node_position[0] = 2 * x + (j & 1);
    p->node_position[1] = 2 * y + (j >> 1);
    child();
  }
  p->node_position[0] = x;
  p->node_position[1] = y;
}

}  // namespace vuk
