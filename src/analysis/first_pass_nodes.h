// What both forms of the first decision pass share in walking a node tree:
// the frame kind that makes inter tries, the Z-order walk over a node's
// children and the OR of the type entries under a chroma node.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

inline bool inter_frame(const plane_analysis_context* p) { return p->plane_frame_kind == 2; }

// Runs child(j) on the four children j = 0..3 of the node at node_position,
// in Z order with node_position at each child, then puts node_position back.
template <typename Child>
void each_child(plane_analysis_context* p, Child child) {
  const int32_t x = p->node_position[0], y = p->node_position[1];
  for (int32_t j = 0; j < 4; ++j) {
    p->node_position[0] = 2 * x + (j & 1);
    p->node_position[1] = 2 * y + (j >> 1);
    child(j);
  }
  p->node_position[0] = x;
  p->node_position[1] = y;
}

// OR of the type entries of levels below `level` under the selected node
// (level - 1 holds 2x2 entries, level - 2 4x4, ...).
inline uint16_t entries_below(const mb_level_context* lc, int level) {
  uint16_t u = 0;
  for (int l = 0; l < level; ++l) {
    const int32_t n = 1 << (level - l);
    for (int32_t r = 0; r < n; ++r)
      for (int32_t c = 0; c < n; ++c) u |= lc->block_type_map[l][lc->entry_row_offset[l][r] + c];
  }
  return u;
}

}  // namespace vuk
