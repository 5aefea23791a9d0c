// The luma form of the second decision pass. Besides its own tree, it
// leaves in both chroma type maps, for each luma node, whether the node
// was coded inter (8) or intra (0): a whole node marks every co-located
// chroma entry below it, a split node only its own level's, after its
// children have marked theirs.
#include <cstdint>

#include "analysis/first_pass_fast.h"
#include "analysis/first_pass_nodes.h"
#include "analysis/mode_evaluators.h"
#include "analysis/node_weights.h"
#include "analysis/second_pass.h"
#include "analysis/second_pass_nodes.h"
#include "core/block_select.h"

namespace vuk {
namespace {

constexpr int16_t chroma_mark_inter = 8;
constexpr int16_t chroma_mark_intra = 0;

int16_t chroma_mark(bool inter) { return inter ? chroma_mark_inter : chroma_mark_intra; }

}  // namespace

// Decides the macroblock from the root down. The 8x8 nodes report intra content through
// intra_below_l3, which picks the root's chroma mark and split code once all four are done.
void decide_block_luma(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_luma_block_16x16(lc);
  p->node_position[0] = p->node_position[1] = 0;
  set_up_second_node(p, 3, false);
  save_node16_planes(p);
  block_factor_luma(p);
  // At level 3 costs are scaled by 1 << 3: with a node weight of 8000, Rest is accepted when its
  // cost plus the finer detail energy is below 1000.
  const tree_node n = second_tree_node(p, 3, false, node_weight_luma_16x16(p).nw);
  const node_outcome end = try_tree_node(p, n, takes_inter_branch(p, 3));
  if (end != node_outcome::split)
    return put_flat_4x4_block(lc, chroma_mark(end == node_outcome::inter));
  // Taken before the children select their own blocks, since the root does not select its block
  // again before writing its split code.
  uint16_t* entry = lc->block_type_map[3];
  restore_node16_planes(p);
  // The split byte must precede the children's bytes to keep the stream in depth-first order.
  append_split(p, 3);
  // The children only ever set this flag, so it has to be cleared before them. One intra node
  // among the four is enough to make the root's mark 0.
  p->intra_below_l3 = 0;
  each_child(p, [p](int) { decide_block_luma_8x8(p); });
  const bool all_inter = p->intra_below_l3 == 0;
  put_flat_top_dc(lc, chroma_mark(all_inter));
  *entry = all_inter ? split_16x16_inter : split_16x16_intra;
}

void decide_block_luma_8x8(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  // Kept in locals because node_position moves on to the children, while the block is selected
  // again after them. The selection counts in 2x2 cells, so node 1 starts at 4.
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_luma_block_8x8(lc, 4 * x, 4 * y);
  set_up_second_node(p, 2, false);
  save_node8_planes(p);
  const tree_node n = second_tree_node(p, 2, false, node_weight_luma_8x8(p).nw);
  const node_outcome end = try_tree_node(p, n, takes_inter_branch(p, 2));
  if (end != node_outcome::split) {
    put_flat_2x2_node(lc, 4 * x, 4 * y, chroma_mark(end == node_outcome::inter));
    // A whole inter node leaves the flag alone, so an intra sibling decided earlier still counts.
    if (end == node_outcome::intra) p->intra_below_l3 = 1;
    return;
  }
  restore_node8_planes(p);
  append_split(p, 2);
  // Cleared for each 8x8 node, so that intra content of the previous one does not carry over.
  p->intra_below_l2 = 0;
  each_child(p, [p](int) { decide_block_luma_4x4(p); });
  // The children moved the selection to their own blocks; the rebuild, the type entry and the
  // marks below need this node's again.
  select_luma_block_8x8(lc, 4 * x, 4 * y);
  rebuild_split_node(p, 2);
  if (p->intra_below_l2 == 0) {
    *lc->block_type_map[2] |= all_inter_mark;
    put_flat_node_l2(lc, 4 * x, 4 * y, chroma_mark_inter);
  } else {
    // Passes the intra content found among the 4x4 nodes on to the root.
    p->intra_below_l3 = 1;
    put_flat_node_l2(lc, 4 * x, 4 * y, chroma_mark_intra);
  }
}

void decide_block_luma_4x4(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_luma_block_4x4(lc, 2 * x, 2 * y);
  set_up_second_node(p, 1, false);
  save_node4_planes(p);
  const tree_node n = second_tree_node(p, 1, false, node_weight_luma_4x4(p).nw);
  // Computed once here and handed to all four cells, whose node weights depend on it.
  const uint32_t bi = luma_4x4_inverse_brightness(p);
  const bool inter = takes_inter_branch(p, 1);
  // The 4x4 node fixes the branch of its whole area, cells included.
  if (!inter) p->intra_below_l2 = 1;
  // Marked before the tries, because the mark follows from the branch alone and holds whether the
  // node is accepted whole or split.
  put_flat_node_l1(lc, 2 * x, 2 * y, chroma_mark(inter));
  if (try_tree_node(p, n, inter) != node_outcome::split) return;
  restore_node4_planes(p);
  append_split(p, 1);
  if (inter) {
    each_child(p, [p, bi](int) { decide_cell_luma_inter(p, bi); });
  } else {
    each_child(p, [p, bi](int) { decide_cell_luma_intra(p, bi); });
  }
  select_luma_block_4x4(lc, 2 * x, 2 * y);
  rebuild_split_node(p, 1);
  // The mark goes in after the block is selected again, so that it lands in this node's entry and
  // not in one a cell selected.
  if (inter) *lc->block_type_map[1] |= all_inter_mark;
}

// The branch is passed down from the 4x4 node instead of being read from the cell's type entry as
// in chroma. No outcome is returned, since a cell cannot split.
void decide_cell_luma_intra(plane_analysis_context* p, uint32_t parent_bi) {
  select_luma_block_2x2(&p->level_context, p->node_position[0], p->node_position[1]);
  set_up_second_node(p, 0, false);
  decide_second_cell(p, false, false, node_weight_luma_cell(p, parent_bi).nw);
}

void decide_cell_luma_inter(plane_analysis_context* p, uint32_t parent_bi) {
  select_luma_block_2x2(&p->level_context, p->node_position[0], p->node_position[1]);
  set_up_second_node(p, 0, false);
  decide_second_cell(p, false, true, node_weight_luma_cell(p, parent_bi).nw);
}

}  // namespace vuk
