// What both forms of the first decision pass share in walking a node tree:
// the node-type marks, the frame kind that makes inter tries, the Z-order
// walk over a node's children, the OR of the type entries under a chroma
// node and what a split 8x8 or 4x4 node does after its children.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"
#include "analysis/pattern_fills.h"
#include "core/block_select.h"
#include "core/level_context.h"
#include "core/sample_arith.h"
#include "transform/cell_kernels.h"

namespace vuk {

// Node-type entry marks shared by the decision passes.
constexpr uint16_t all_inter_mark = 0x200;    // split node whose nodes are all inter
constexpr uint16_t split_16x16_intra = 0xC1;  // split luma 16x16 with an intra node below
constexpr uint16_t split_16x16_inter = 0x2C1;
constexpr uint16_t inter_mode_bit = 8;

inline bool inter_frame(const plane_analysis_context* p) { return p->plane_frame_kind == 2; }

// The kernel cursor of a node's level (levels above 3 take level 3's).
inline void load_level_cursor(mb_level_context* lc, int level) {
  switch (level) {
    case 0:
      load_kernel_cursor_l0(lc);
      break;
    case 1:
      load_kernel_cursor_l1(lc);
      break;
    case 2:
      load_kernel_cursor_l2(lc);
      break;
    default:
      load_kernel_cursor_l3(lc);
      break;
  }
}

// The zero node's distortion: the node's cell zeroed in the difference
// plane and predicted by the Inter Vert4 kernel (over type entries `types`)
// into cand_pred, against the residual cell.
inline uint32_t zero_cell_distortion(plane_analysis_context* p, uint16_t* types) {
  mb_level_context* lc = &p->level_context;
  fill_block_2x2(lc->cell_diff_rows[2], lc->cell_src_pitch, 0);
  lc->cell_pred_out = p->cand_pred;
  p->cell_kernels->predict_enc[enc_vert4_inter](lc, types);
  const ptrdiff_t pitch = lc->cell_src_pitch;
  const ptrdiff_t pred_pitch = lc->cell_pred_pitch;
  uint32_t d = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t e = wrap16(p->cand_pred[(i >> 1) * pred_pitch + (i & 1)] -
                             p->res_band[1][(i >> 1) * pitch + (i & 1)]);
    d += static_cast<uint32_t>(e * e);
  }
  return d;
}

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

// After the four 4x4 nodes of the split luma 8x8 node at node_position
// (x, y): its coarse values, then the intra flag of its 16x16 node or its
// own all-inter mark.
inline void finish_luma_8x8_split(plane_analysis_context* p, int32_t x, int32_t y) {
  mb_level_context* lc = &p->level_context;
  select_luma_block_8x8(lc, 4 * x, 4 * y);
  inter_frame(p) ? update_node_diff_dc_l2(lc) : update_node_dc_l2(lc);
  if (p->intra_below_l2) {
    p->intra_below_l3 = 1;
  } else {
    lc->block_type_map[2][0] |= all_inter_mark;
  }
}

// After the four cells of the split 4x4 node at node_position (x, y): its
// coarse values, then `mark` ORed into its entry.
inline void finish_4x4_split(plane_analysis_context* p, int32_t x, int32_t y, bool chroma,
                             uint16_t mark) {
  mb_level_context* lc = &p->level_context;
  chroma ? select_chroma_block_4x4(lc, 2 * x, 2 * y) : select_luma_block_4x4(lc, 2 * x, 2 * y);
  inter_frame(p) ? update_node_diff_dc_l1(lc) : update_node_dc_l1(lc);
  lc->block_type_map[1][0] |= mark;
}

}  // namespace vuk
