// The chroma form of the second decision pass, for either chroma plane:
// the luma form's tests on an 8x8 root, 4x4 nodes and 2x2 cells, each node
// taking its branch from its own type entry (which the chroma first pass
// wrote from the luma pass's marks). It writes no marks of its own.
#include <cstdint>

#include "analysis/first_pass_nodes.h"
#include "analysis/mode_evaluators.h"
#include "analysis/node_weights.h"
#include "analysis/second_pass.h"
#include "analysis/second_pass_nodes.h"
#include "core/block_select.h"

namespace vuk {
namespace {

// A split chroma node's code, whatever its children are.
constexpr uint16_t split_chroma_root = 0x81;

}  // namespace

void decide_block_chroma(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_chroma_block_8x8(lc);
  p->node_position[0] = p->node_position[1] = 0;
  set_up_second_node(p, 2, true);
  save_node8_planes(p);
  block_factor_chroma(p);
  const tree_node n = second_tree_node(p, 2, true, node_weight_chroma_8x8(p).nw);
  if (try_tree_node(p, n, takes_inter_branch(p, 2)) != node_outcome::split) return;
  // The root's coarse sample is not rebuilt.
  *lc->block_type_map[2] = split_chroma_root;
  restore_node8_planes(p);
  append_split(p, 2);
  each_child(p, [p](int) { decide_block_chroma_4x4(p); });
}

void decide_block_chroma_4x4(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_chroma_block_4x4(lc, 2 * x, 2 * y);
  set_up_second_node(p, 1, true);
  save_node4_planes(p);
  const tree_node n = second_tree_node(p, 1, true, node_weight_chroma_4x4(p).nw);
  if (try_tree_node(p, n, takes_inter_branch(p, 1)) != node_outcome::split) return;
  restore_node4_planes(p);
  append_split(p, 1);
  each_child(p, [p](int) { decide_cell_chroma(p); });
  select_chroma_block_4x4(lc, 2 * x, 2 * y);
  rebuild_split_node(p, 1);
}

void decide_cell_chroma(plane_analysis_context* p) {
  select_chroma_block_2x2(&p->level_context, p->node_position[0], p->node_position[1]);
  set_up_second_node(p, 0, true);
  const uint32_t nw = node_weight_chroma_cell(p).nw;
  decide_second_cell(p, true, takes_inter_branch(p, 0), nw);
}

}  // namespace vuk
