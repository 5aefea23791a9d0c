// The recursive (medium and slow) first decision pass: every node sets its
// quantiser and rate multiplier, codes itself as Rest and, in inter frames,
// as Inter Rest and as a zero node, and stops when a try's cost plus the
// detail energy it leaves uncoded stays below its node weight; otherwise it
// splits, its children starting from the planes as they were before its own
// tries. A split luma 4x4 node of an inter frame decides its cells twice,
// intra and inter, and keeps the cheaper group.
#include "analysis/block_quant_recursive.h"

#include <algorithm>
#include <cstddef>

#include "analysis/first_pass_nodes.h"
#include "analysis/mode_evaluators.h"
#include "analysis/node_weights.h"
#include "analysis/pattern_fills.h"
#include "analysis/quant_rule.h"
#include "core/block_select.h"
#include "core/sample_arith.h"
#include "pattern/block_patterns.h"
#include "transform/cell_kernels.h"

namespace vuk {
namespace {

// A zero node is written as Inter Rest 4x4 above level 0 and as Inter
// Vert4 at level 0, without parameters.
constexpr int32_t mode_zero_node = mode_rest4x4_inter;
constexpr int32_t mode_zero_cell = mode_vert4_inter;
constexpr uint16_t zero_trial_rate_offset = 32;
constexpr uint16_t accepted_cell_rate_offset = 64;
constexpr uint32_t cell_accept_margin = 12288;

// Candidate numbers of a node's tries.
constexpr int cand_rest = 0;
constexpr int cand_inter_rest = 8;
constexpr int cand_zero = 9;

// Row windows and cursor of the node's level.
void load_level(plane_analysis_context* p, int level, bool chroma) {
  mb_level_context* lc = &p->level_context;
  chroma ? set_chroma_level_row_windows(lc, level) : set_luma_level_row_windows(lc, level);
  load_level_cursor(lc, level);
}

// src_band / res_band at the node's cell of its level (rows -4, 0, +4) and
// src_dc / res_dc, the samples one level up that cover it.
void set_node_bands(plane_analysis_context* p, int level, bool chroma) {
  const mb_positions& at = p->at_mb;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  const ptrdiff_t pitch = chroma ? p->chroma_pitch[level] : p->level_pitch_of[level];
  const ptrdiff_t up = chroma ? p->chroma_pitch[level + 1] : p->level_pitch_of[level + 1];
  const ptrdiff_t cell = 2 * y * pitch + 2 * x;
  for (int k = 0; k < 3; ++k) {
    p->src_band[k] = at.source_pyramid[level] + cell + (k - 1) * 4 * pitch;
    p->res_band[k] = at.residual_pyramid[level] + cell + (k - 1) * 4 * pitch;
  }
  p->src_dc = at.source_pyramid[level + 1][y * up + x];
  p->res_dc = at.residual_pyramid[level + 1][y * up + x];
}

// What every node but a cell does once selected: the cursor and snapshot
// of its level, its bands, its weights (`weigh`), its rate multiplier and
// the index of its Rest tries from the product of node level `product`.
node_weight set_up_node(plane_analysis_context* p, int level, bool chroma,
                        void (*save)(plane_analysis_context*),
                        node_weight (*weigh)(plane_analysis_context*), int product,
                        int32_t offset) {
  load_level(p, level, chroma);
  save(p);
  set_node_bands(p, level, chroma);
  const node_weight n = weigh(p);
  p->node_lambda = node_lambda_of(n.nw, level);
  set_try_quant(p, p->node_product[product], p->node_scale, offset);
  return n;
}

// The zero-node trial: the cell's difference zeroed and predicted by Inter
// Vert4 into cand_pred; D9 into candidate `zero`, then Inter Rest into
// candidate `rest`.
void zero_node_trial(plane_analysis_context* p, int level, int zero, int rest) {
  mb_level_context* lc = &p->level_context;
  lc->cell_pred_pitch = 2;
  p->cand[zero].rate_offset = zero_trial_rate_offset;
  const uint32_t d = zero_cell_distortion(p, lc->block_type_map[level]);
  p->cand[zero].distortion = d;
  eval_cell_rest_inter(p, &p->cand[rest]);
}

void write_node(plane_analysis_context* p, const int16_t* params, int slot, int32_t mode) {
  write_block_pattern_both(&p->level_context, params, slot, mode);
}

// The terms of a luma node's tests by size.
struct luma_size {
  int level;
  uint32_t k, r, n, bias;
};
constexpr luma_size luma_16x16{3, 8, 1024, 11, 16};
constexpr luma_size luma_8x8{2, 4, 512, 10, 16};
constexpr luma_size luma_4x4{1, 2, 256, 9, 192};

// Tries Rest, and in inter frames the zero node and Inter Rest; writes the
// accepted one and returns true, or false when the node splits.
bool luma_node_stops(plane_analysis_context* p, const node_weight& n, const luma_size& z) {
  const uint32_t nw = n.nw;
  const uint32_t finer = n.energy - n.own, finer_res = n.residual_energy - n.residual_own;
  mode_candidate* c = p->cand;
  eval_cell_rest(p, &c[cand_rest]);
  auto intra_branch = [&] {
    if (z.level == 1) p->intra_below_l2 = 1;
    if (!(z.k * (finer + c[cand_rest].cost) < nw)) return false;
    write_node(p, c[cand_rest].params, z.level, mode_rest);
    if (z.level == 2) p->intra_below_l3 = 1;
    return true;
  };
  if (!inter_frame(p)) return intra_branch();
  zero_node_trial(p, z.level, cand_zero, cand_inter_rest);
  const uint32_t c8 = ((c[cand_inter_rest].bits * nw * 8 + z.r) >> z.n) +
                      z.k * (c[cand_inter_rest].distortion + finer_res);
  const uint32_t c0 = (((c[cand_rest].bits + z.bias) * nw * 8 + z.r) >> z.n) +
                      z.k * (c[cand_rest].distortion + finer);
  const uint32_t a9 = z.k * (c[cand_zero].distortion + finer_res);
  const uint32_t m = p->node_residual_weight;
  bool zero = a9 < ((24 * nw + 8) >> 4);
  if (z.level == 3) {
    zero = zero && a9 + (((1536 - 12 * m) * nw + 1024) >> 11) < std::min(c8, c0);
  } else {
    const uint32_t t9 = (12 * m * nw + z.r) >> z.n;
    zero = zero && a9 < t9 + c8 && a9 < t9 + c0;
  }
  if (zero) {
    write_node(p, nullptr, z.level, mode_zero_node);
    return true;
  }
  if (c8 <= c0) {
    if (!(z.k * (finer_res + c[cand_inter_rest].cost) < nw)) return false;
    write_node(p, c[cand_inter_rest].params, z.level, mode_rest_inter);
    return true;
  }
  return intra_branch();
}

// Cell set-up shared by the luma and chroma cells.
void set_up_cell(plane_analysis_context* p, bool chroma) {
  mb_level_context* lc = &p->level_context;
  chroma ? select_chroma_block_2x2(lc, p->node_position[0], p->node_position[1])
         : select_luma_block_2x2(lc, p->node_position[0], p->node_position[1]);
  load_level(p, 0, chroma);
  set_node_bands(p, 0, chroma);
}

// The chroma root and 4x4 node; returns the mark of a split or -1 when the
// node was written.
int32_t chroma_node_choice(plane_analysis_context* p, const node_weight& n, int level, uint32_t k) {
  mb_level_context* lc = &p->level_context;
  const uint32_t nw = n.nw;
  const uint16_t e = lc->block_type_map[level][0];
  if (entries_below(lc, level) != e) return (e << 6) & all_inter_mark;
  mode_candidate* c = p->cand;
  if (inter_frame(p) && (e & inter_mode_bit) != 0) {
    const uint32_t finer_res = n.residual_energy - n.residual_own;
    zero_node_trial(p, level, cand_zero, cand_inter_rest);
    if (k * (c[cand_zero].distortion + finer_res) < ((24 * nw + 8) >> 4) &&
        k * c[cand_zero].distortion < ((8 * nw + 8) >> 4) + k * c[cand_inter_rest].distortion) {
      write_node(p, nullptr, level, mode_zero_node);
      return -1;
    }
    if (k * (finer_res + c[cand_inter_rest].cost) < nw) {
      write_node(p, c[cand_inter_rest].params, level, mode_rest_inter);
      return -1;
    }
    return all_inter_mark;
  }
  eval_cell_rest(p, &c[cand_rest]);
  if (k * (n.energy - n.own + c[cand_rest].cost) < nw) {
    write_node(p, c[cand_rest].params, level, mode_rest);
    return -1;
  }
  return 0;
}

}  // namespace

void block_quant_recursive_luma(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_luma_block_16x16(lc);
  p->node_position[0] = p->node_position[1] = 0;
  block_factor_luma(p);
  const node_weight n = set_up_node(p, 3, false, save_node16_planes, node_weight_luma_16x16, 3, 8);
  uint16_t* entry = lc->block_type_map[3];
  if (luma_node_stops(p, n, luma_16x16)) return;
  restore_node16_planes(p);
  p->intra_below_l3 = 0;
  each_child(p, [p](int) { block_quant_recursive_luma_8x8(p); });
  *entry = p->intra_below_l3 ? split_16x16_intra : split_16x16_inter;
}

void block_quant_recursive_luma_8x8(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_luma_block_8x8(lc, 4 * x, 4 * y);
  const node_weight n = set_up_node(p, 2, false, save_node8_planes, node_weight_luma_8x8, 3, 6);
  if (luma_node_stops(p, n, luma_8x8)) return;
  restore_node8_planes(p);
  p->intra_below_l2 = 0;
  each_child(p, [p](int) { block_quant_recursive_luma_4x4(p); });
  finish_luma_8x8_split(p, x, y);
}

void block_quant_recursive_luma_4x4(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_luma_block_4x4(lc, 2 * x, 2 * y);
  const node_weight n = set_up_node(p, 1, false, save_node4_planes, node_weight_luma_4x4, 2, 4);
  const uint32_t bi = luma_4x4_inverse_brightness(p);
  if (luma_node_stops(p, n, luma_4x4)) return;
  restore_node4_planes(p);
  int32_t s = 0;
  int32_t intra[4], inter[4];
  each_child(p, [&](int j) {
    intra[j] = block_quant_recursive_luma_cell_intra(p, bi, s);
    s = intra[j] + 1;
  });
  uint16_t mark = 0;
  if (!inter_frame(p)) {
    p->intra_below_l2 = 1;
  } else {
    select_luma_block_2x2(lc, 2 * x, 2 * y);
    restore_node4_planes(p);
    each_child(p, [&](int j) {
      inter[j] = block_quant_recursive_luma_cell_inter(p, bi, s);
      s = inter[j] + 1;
    });
    uint32_t inter_rate = 0, inter_dist = 0, intra_rate = 1024, intra_dist = 0;
    for (int j = 0; j < 4; ++j) {
      inter_rate += p->cand[inter[j]].bits + p->cand[inter[j]].rate_offset;
      inter_dist += p->cand[inter[j]].distortion;
      intra_rate += p->cand[intra[j]].bits + p->cand[intra[j]].rate_offset;
      intra_dist += p->cand[intra[j]].distortion;
    }
    const uint32_t cost_inter = ((inter_rate * n.nw + 128) >> 8) + (inter_dist >> 1);
    const uint32_t cost_intra = ((intra_rate * n.nw + 128) >> 8) + (intra_dist >> 1);
    if (cost_inter > cost_intra) {
      p->intra_below_l2 = 1;
      commit_intra_cells(p, intra);
    } else {
      mark = all_inter_mark;
    }
  }
  finish_4x4_split(p, x, y, false, mark);
}

int32_t block_quant_recursive_luma_cell_intra(plane_analysis_context* p, uint32_t parent_bi,
                                              int32_t s) {
  set_up_cell(p, false);
  const node_weight n = node_weight_luma_cell(p, parent_bi);
  p->node_lambda = n.nw;
  set_try_quant(p, p->node_product[1], p->node_scale, 2);
  mode_candidate& rest = p->cand[s];
  eval_cell_rest(p, &rest);
  if (rest.cost + cell_accept_margin < n.nw) {
    write_node(p, rest.params, 0, mode_rest);
    rest.mode = mode_rest;
    rest.rate_offset = accepted_cell_rate_offset;
    return s;
  }
  set_try_quant(p, p->node_product[0], p->node_scale, 0);
  code_cell_rest4x4(p, &p->cand[s + 1]);
  return s + 1;
}

int32_t block_quant_recursive_luma_cell_inter(plane_analysis_context* p, uint32_t parent_bi,
                                              int32_t s) {
  set_up_cell(p, false);
  const node_weight n = node_weight_luma_cell(p, parent_bi);
  const uint32_t nw = n.nw;
  p->node_lambda = nw;
  set_try_quant(p, p->node_product[1], p->node_scale, 2);
  zero_node_trial(p, 0, s + 1, s);
  mode_candidate& rest = p->cand[s];
  mode_candidate& zero = p->cand[s + 1];
  if (zero.distortion < ((24 * nw + 8) >> 4) &&
      zero.distortion < ((8 * nw + 8) >> 4) + rest.distortion) {
    write_node(p, nullptr, 0, mode_zero_cell);
    zero.bits = 0;
    zero.mode = mode_zero_cell;
    zero.rate_offset = zero_trial_rate_offset;
    return s + 1;
  }
  if (rest.cost + cell_accept_margin < nw) {
    write_node(p, rest.params, 0, mode_rest_inter);
    rest.mode = mode_rest_inter;
    rest.rate_offset = accepted_cell_rate_offset;
    return s;
  }
  set_try_quant(p, p->node_product[0], p->node_scale, 0);
  code_cell_rest4x4_inter(p, &p->cand[s + 2]);
  return s + 2;
}

void commit_intra_cells(plane_analysis_context* p, const int32_t cells[4]) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  for (int j = 0; j < 4; ++j) {
    const mode_candidate& c = p->cand[cells[j]];
    select_luma_block_2x2(lc, 2 * x + (j & 1), 2 * y + (j >> 1));
    write_node(p, c.params, 0, c.mode);
  }
}

void block_quant_recursive_chroma(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  select_chroma_block_8x8(lc);
  p->node_position[0] = p->node_position[1] = 0;
  block_factor_chroma(p);
  const node_weight n = set_up_node(p, 2, true, save_node8_planes, node_weight_chroma_8x8, 2, 6);
  uint16_t* entry = lc->block_type_map[2];
  const int32_t mark = chroma_node_choice(p, n, 2, 4);
  if (mark < 0) return;
  restore_node8_planes(p);
  each_child(p, [p](int) { block_quant_recursive_chroma_4x4(p); });
  *entry |= static_cast<uint16_t>(mark);
}

void block_quant_recursive_chroma_4x4(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  select_chroma_block_4x4(lc, 2 * x, 2 * y);
  const node_weight n = set_up_node(p, 1, true, save_node4_planes, node_weight_chroma_4x4, 2, 4);
  const int32_t mark = chroma_node_choice(p, n, 1, 2);
  if (mark < 0) return;
  restore_node4_planes(p);
  each_child(p, [p](int) { block_quant_recursive_chroma_cell(p); });
  finish_4x4_split(p, x, y, true, static_cast<uint16_t>(mark));
}

void block_quant_recursive_chroma_cell(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  set_up_cell(p, true);
  const node_weight n = node_weight_chroma_cell(p);
  const uint32_t nw = n.nw;
  p->node_lambda = nw;
  set_try_quant(p, p->node_product[1], p->node_scale, 2);
  uint16_t* entry = lc->block_type_map[0];
  const bool inter = inter_frame(p) && (*entry & inter_mode_bit) != 0;
  const int16_t* band = inter ? p->res_band[1] : p->src_band[1];
  const ptrdiff_t pitch = lc->cell_src_pitch;
  auto rest4x4 = [&](int32_t mode) {
    set_try_quant(p, p->node_product[0], p->node_scale, 0);
    int16_t raw[4];
    for (int i = 0; i < 4; ++i) raw[i] = band[(i >> 1) * pitch + (i & 1)];
    p->node_coder(lc, raw, static_cast<uint32_t>(mode));
    write_node(p, lc->node_params, 0, mode);
  };
  mode_candidate* c = p->cand;
  if (inter) {
    zero_node_trial(p, 0, cand_zero, cand_inter_rest);
    if (c[cand_zero].distortion < ((24 * nw + 8) >> 4) &&
        c[cand_zero].distortion < ((8 * nw + 8) >> 4) + c[cand_inter_rest].distortion) {
      write_node(p, nullptr, 0, mode_zero_cell);
    } else if (c[cand_inter_rest].cost + cell_accept_margin < nw) {
      write_node(p, c[cand_inter_rest].params, 0, mode_rest_inter);
    } else {
      rest4x4(mode_rest4x4_inter);
    }
    *entry |= all_inter_mark;
    return;
  }
  eval_cell_rest(p, &c[cand_rest]);
  if (c[cand_rest].cost + cell_accept_margin < nw) {
    write_node(p, c[cand_rest].params, 0, mode_rest);
  } else {
    rest4x4(mode_rest4x4);
  }
}

}  // namespace vuk
