/*
 * Builds a first node tree by descending from a luma macroblock or a chroma 8x8 block down to 2x2
 * cells. Each visit selects the node's block, obtains its energies and weight, and either writes a
 * single-value node or recurses through each_child. Cells end the descent with either one value or
 * four raw samples. Luma nodes report intra choices upwards through intra_below_l2 and
 * intra_below_l3, which parents clear before visiting their children and read afterwards. Chroma
 * takes its choice from flags already in the type map, so those must be in place first.
 */
#include "analysis/first_pass_fast.h"

#include <cstddef>

#include "analysis/first_pass_nodes.h"
#include "analysis/node_weights.h"
#include "core/block_select.h"
#include "pattern/block_patterns.h"

namespace vuk {
namespace {

// The sample of pyramid level `level` at (x, y) of the macroblock (chroma:
// of the chroma block).
int16_t pyramid_sample(const plane_analysis_context* p, int16_t* const* pyramid, bool chroma,
                       int level, int32_t x, int32_t y) {
  const ptrdiff_t pitch = chroma ? p->chroma_pitch[level] : p->level_pitch_of[level];
  return pyramid[level][y * pitch + x];
}

// Writes the node with the one value DC (source) or DC' (residual) of the
// level above it.
void write_dc(plane_analysis_context* p, bool chroma, int slot, bool inter) {
  // A node's position counts nodes of its own size, which is also the sample grid one level above
  // its slot. The 16x16 node (slot 3) thus reads level 4 at (0, 0), and a cell (slot 0) reads
  // level 1 at its own position.
  const mb_positions& at = p->at_mb;
  const int16_t dc = pyramid_sample(p, inter ? at.residual_pyramid : at.source_pyramid, chroma,
                                    slot + 1, p->node_position[0], p->node_position[1]);
  write_block_pattern_both(&p->level_context, &dc, slot, inter ? mode_rest_inter : mode_rest);
}

// Writes the 2x2 cell as Rest 4x4 with its four level-0 samples.
void write_raw(plane_analysis_context* p, bool chroma, bool inter) {
  const mb_positions& at = p->at_mb;
  int16_t* const* pyramid = inter ? at.residual_pyramid : at.source_pyramid;
  int16_t* params = p->level_context.node_params;
  // Cell (3, 5) covers level-0 samples (6, 10), (7, 10), (6, 11) and (7, 11), stored in that
  // order.
  for (int i = 0; i < 4; ++i) {
    params[i] = pyramid_sample(p, pyramid, chroma, 0, 2 * p->node_position[0] + (i & 1),
                               2 * p->node_position[1] + (i >> 1));
  }
  write_block_pattern_both(&p->level_context, params, 0, inter ? mode_rest4x4_inter : mode_rest4x4);
}

// The chroma root and 4x4 node: stop when the block's flags are uniform and
// the energy it leaves is below NW; returns the mark its entry gets on a
// split, or -1 when the node was written.
int32_t chroma_node_choice(plane_analysis_context* p, const node_weight& n, int level, uint32_t k) {
  const mb_level_context* lc = &p->level_context;
  const uint16_t e = lc->block_type_map[level][0];
  // When the entries below do not OR to this node's own entry, the node is split without an energy
  // test. Shifting by 6 moves inter_mode_bit (8) onto all_inter_mark (0x200), so an inter entry
  // yields the mark and an intra one yields 0.
  if (entries_below(lc, level) != e) return (e << 6) & all_inter_mark;
  if (inter_frame(p) && (e & inter_mode_bit) != 0) {
    // k is the node's size scale, 4 for the 8x8 root and 2 for a 4x4 node. Energy equal to the
    // weight already splits.
    if (k * n.residual_energy < n.nw) {
      write_dc(p, true, level, true);
      return -1;
    }
    return all_inter_mark;
  }
  if (k * n.energy < n.nw) {
    write_dc(p, true, level, false);
    return -1;
  }
  return 0;
}

}  // namespace

void first_pass_fast_luma(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_luma_block_16x16(lc);
  p->node_position[0] = p->node_position[1] = 0;
  block_factor_luma(p);
  const node_weight n = node_weight_luma_16x16(p);
  // The scale halves with each smaller node: 8, 4, 2, then 1 for cells.
  const uint32_t intra_cost = 8 * n.energy, inter_cost = 8 * n.residual_energy;
  // Intra must win by more than a margin, and ties go to inter. With node_residual_weight 0 and nw
  // 1000 the margin is 64000 >> 9 = 125, so intra at 500 loses to inter at 625 but beats 626. Once
  // inter is picked, the node splits if its cost is not below nw; intra is not tried as a
  // fallback.
  if (inter_frame(p) &&
      !(intra_cost + (((p->node_residual_weight + 64) * n.nw) >> 9) < inter_cost)) {
    if (inter_cost < n.nw) return write_dc(p, false, 3, true);
  } else if (intra_cost < n.nw) {
    return write_dc(p, false, 3, false);
  }
  // Fetched before the children run, because they select smaller blocks and the final mark belongs
  // to this node's entry.
  uint16_t* entry = lc->block_type_map[3];
  p->intra_below_l3 = 0;
  each_child(p, [p](int) { first_pass_fast_luma_8x8(p); });
  *entry = p->intra_below_l3 ? split_16x16_intra : split_16x16_inter;
}

void first_pass_fast_luma_8x8(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  // Selection offsets count 2x2 cells, four per 8x8 node on each axis.
  select_luma_block_8x8(lc, 4 * x, 4 * y);
  const node_weight n = node_weight_luma_8x8(p);
  const uint32_t intra_cost = 4 * n.energy, inter_cost = 4 * n.residual_energy;
  // Same test as at 16x16 with a larger offset: for weight 0 and nw 1000 the margin is now 242.
  if (inter_frame(p) &&
      !(intra_cost + (((p->node_residual_weight + 124) * n.nw) >> 9) < inter_cost)) {
    if (inter_cost < n.nw) return write_dc(p, false, 2, true);
  } else if (intra_cost < n.nw) {
    write_dc(p, false, 2, false);
    // An intra leaf must be reported here, as the early return skips finish_luma_8x8_split, which
    // reports for split nodes.
    p->intra_below_l3 = 1;
    return;
  }
  // Cleared for each 8x8 node so an intra 4x4 node in an earlier sibling does not count against
  // this one.
  p->intra_below_l2 = 0;
  each_child(p, [p](int) { first_pass_fast_luma_4x4(p); });
  finish_luma_8x8_split(p, x, y);
}

void first_pass_fast_luma_4x4(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_luma_block_4x4(lc, 2 * x, 2 * y);
  const node_weight n = node_weight_luma_4x4(p);
  // Computed once while the 4x4 block is selected, then handed to its four cells for their
  // weights.
  const uint32_t bi = luma_4x4_inverse_brightness(p);
  const uint32_t intra_cost = 2 * n.energy, inter_cost = 2 * n.residual_energy;
  if (inter_frame(p) &&
      !(intra_cost + (((p->node_residual_weight + 264) * n.nw) >> 9) < inter_cost)) {
    if (inter_cost < n.nw) return write_dc(p, false, 1, true);
    // The inter choice holds for all four cells, so the split can take all_inter_mark without
    // checking them.
    each_child(p, [p, bi](int) { first_pass_fast_luma_cell_inter(p, bi); });
    return finish_4x4_split(p, x, y, false, all_inter_mark);
  }
  // Set before the energy test so that both an intra leaf and an intra split are reported to the
  // 8x8 node.
  p->intra_below_l2 = 1;
  if (intra_cost < n.nw) return write_dc(p, false, 1, false);
  each_child(p, [p, bi](int) { first_pass_fast_luma_cell_intra(p, bi); });
  finish_4x4_split(p, x, y, false, 0);
}

void first_pass_fast_luma_cell_intra(plane_analysis_context* p, uint32_t parent_bi) {
  select_luma_block_2x2(&p->level_context, p->node_position[0], p->node_position[1]);
  const node_weight n = node_weight_luma_cell(p, parent_bi);
  // A cell cannot split further, so energy at or above the weight keeps the four samples instead
  // of one value.
  n.energy >= n.nw ? write_raw(p, false, false) : write_dc(p, false, 0, false);
}

void first_pass_fast_luma_cell_inter(plane_analysis_context* p, uint32_t parent_bi) {
  select_luma_block_2x2(&p->level_context, p->node_position[0], p->node_position[1]);
  const node_weight n = node_weight_luma_cell(p, parent_bi);
  n.residual_energy >= n.nw ? write_raw(p, false, true) : write_dc(p, false, 0, true);
}

void first_pass_fast_chroma(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_chroma_block_8x8(lc);
  p->node_position[0] = p->node_position[1] = 0;
  block_factor_chroma(p);
  const node_weight n = node_weight_chroma_8x8(p);
  const int32_t mark = chroma_node_choice(p, n, 2, 4);
  // A negative mark means the node is already written, and its children must not be visited.
  if (mark < 0) return;
  uint16_t* entry = lc->block_type_map[2];
  each_child(p, [p](int) { first_pass_fast_chroma_4x4(p); });
  *entry |= static_cast<uint16_t>(mark);
}

void first_pass_fast_chroma_4x4(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_chroma_block_4x4(lc, 2 * x, 2 * y);
  const node_weight n = node_weight_chroma_4x4(p);
  // Reads the flags under this node before its own cells run, since the cells add marks to those
  // same entries.
  const int32_t mark = chroma_node_choice(p, n, 1, 2);
  if (mark < 0) return;
  each_child(p, [p](int) { first_pass_fast_chroma_cell(p); });
  finish_4x4_split(p, x, y, true, static_cast<uint16_t>(mark));
}

void first_pass_fast_chroma_cell(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_chroma_block_2x2(lc, p->node_position[0], p->node_position[1]);
  const node_weight n = node_weight_chroma_cell(p);
  uint16_t* entry = lc->block_type_map[0];
  // The entry's own flag decides, without comparing energies, so cells of one split node may
  // differ. Inter cells also get all_inter_mark once their pattern is written.
  if (inter_frame(p) && (*entry & inter_mode_bit) != 0) {
    n.residual_energy >= n.nw ? write_raw(p, true, true) : write_dc(p, true, 0, true);
    *entry |= all_inter_mark;
  } else {
    n.energy >= n.nw ? write_raw(p, true, false) : write_dc(p, true, 0, false);
  }
}

}  // namespace vuk
