#include "analysis/second_pass_nodes.h"

#include <cassert>
#include <cstddef>
#include <functional>

#include "analysis/first_pass_nodes.h"
#include "analysis/lowband_estimators.h"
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

constexpr uint8_t split_byte = 1;
// A zero node carries no values: Inter Rest 4x4 above level 0, Inter
// Vert4 at level 0 (the coders' skip).
constexpr int32_t zero_node_mode = mode_rest4x4_inter;
constexpr int32_t zero_cell_mode = mode_vert4_inter;
constexpr uint16_t inter_entry_bits = 0x208;  // an inter mode, or the all-inter mark

// Cells accept Rest and the best direction below these margins.
constexpr uint32_t cell_rest_margin = 12288;
constexpr uint32_t cell_direction_margin = 65536;

// Candidate records by role.
constexpr int cand_rest = 0;
constexpr int cand_inter_rest = 8;
constexpr int cand_zero = 9;

ptrdiff_t level_pitch_in(const plane_analysis_context* p, int level, bool chroma) {
  return chroma ? p->chroma_pitch[level] : p->level_pitch_of[level];
}

// The pyramid block of `level` whose top-left sample is (x, y) of the
// macroblock (chroma: of the chroma block).
const int16_t* pyramid_block(const plane_analysis_context* p, int16_t* const* pyramid, int level,
                             bool chroma, int32_t x, int32_t y) {
  return pyramid[level] + y * level_pitch_in(p, level, chroma) + x;
}

// --- Stream appends ---------------------------------------------------------

// The cursor lies in the buffer of some partition, below its end.
template <typename T>
bool inside_partition(const T* cursor, T* const (&starts)[max_partitions],
                      T* const (&ends)[max_partitions]) {
  const std::less_equal<const T*> le;
  for (int s = 0; s < max_partitions; ++s) {
    if (ends[s] != nullptr && le(starts[s], cursor) && !le(ends[s], cursor)) return true;
  }
  return false;
}

void append_mode(plane_analysis_context* p, int level, int32_t mode) {
  assert(inside_partition<uint8_t>(p->active_streams.mode, p->partition_cursors.mode,
                                   p->partition_ends.mode));
  // Codes the coders' walk can take: on a cell no intra stripe mode and no
  // Inter Gor4 (Inter Vert4 there is the zero cell); in key and intra
  // frames no inter mode.
  assert(level > 0 || (mode != mode_vert4 && mode != mode_gor4 && mode != mode_gor4_inter));
  assert(inter_frame(p) || mode == split_byte || !is_inter_mode(mode));
  (void)level;
  *p->active_streams.mode++ = static_cast<uint8_t>(mode);
}

void append_values(plane_analysis_context* p, uint32_t weight, const int16_t* values, int count) {
  assert(inside_partition<uint32_t>(p->active_streams.weight, p->partition_cursors.weight,
                                    p->partition_ends.weight));
  assert(inside_partition<int16_t>(p->active_streams.param + count - 1, p->partition_cursors.param,
                                   p->partition_ends.param));
  *p->active_streams.weight++ = weight;
  for (int i = 0; i < count; ++i) *p->active_streams.param++ = values[i];
}

// Appends and writes an accepted node: mode byte, the try's weight, the
// wanted values; the pattern from the reconstructed parameters.
void accept(plane_analysis_context* p, int level, int32_t mode, uint32_t weight,
            const int16_t* values, const int16_t* params, int count) {
  append_mode(p, level, mode);
  append_values(p, weight, values, count);
  write_block_pattern_both(&p->level_context, params, level, mode);
}

// A zero node: one mode byte, no values.
void accept_zero(plane_analysis_context* p, int level) {
  const int32_t mode = level == 0 ? zero_cell_mode : zero_node_mode;
  append_mode(p, level, mode);
  write_block_pattern_both(&p->level_context, nullptr, level, mode);
}

// --- Tries ------------------------------------------------------------------

// D9: the node's cell zeroed in the difference plane and predicted by the
// Inter Vert4 kernel, against the residual cell.
uint32_t zero_node_distortion(plane_analysis_context* p) {
  mb_level_context* lc = &p->level_context;
  const uint32_t d = zero_cell_distortion(p, lc->block_type_map[lc->block_size & 3]);
  p->cand[cand_zero].distortion = d;
  return d;
}

// The zero-node test against Inter Rest (candidate 8, already evaluated).
bool zero_node_wins(const plane_analysis_context* p, uint32_t k, uint32_t d9, uint32_t finer,
                    uint32_t nw) {
  const uint32_t d8 = p->cand[cand_inter_rest].distortion;
  return k * (d9 + finer) < ((24 * nw + 8) >> 4) && k * d9 < ((8 * nw + 8) >> 4) + k * d8;
}

// Entry (col, row) of a map on the grid of luma level `grid`, relative to
// the macroblock's entry.
ptrdiff_t map_entry(const plane_analysis_context* p, int grid, int32_t col, int32_t row) {
  return row * static_cast<ptrdiff_t>(p->level_width[0] >> grid) + col;
}

finer_energies read_finer(const plane_analysis_context* p, const tree_node& n, bool residual) {
  const mb_positions& at = p->at_mb;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  // The node's maps are those of its level plus one, on that luma grid
  // (chroma: one grid coarser); its quadrants' own maps one level finer.
  const int map_level = n.level + 1;
  const int grid = map_level + (n.chroma ? 1 : 0);
  const ptrdiff_t i = map_entry(p, grid, x, y);
  uint32_t f[3] = {0, 0, 0};
  switch (map_level) {
    case 4:
      f[0] = (residual ? at.residual_energy_l1_at_l4 : at.energy_l1_at_l4)[i];
      f[1] = (residual ? at.residual_energy_l2_at_l4 : at.energy_l2_at_l4)[i];
      f[2] = (residual ? at.residual_energy_l3_at_l4 : at.energy_l3_at_l4)[i];
      break;
    case 3:
      f[0] = (residual ? at.residual_energy_l1_at_l3 : at.energy_l1_at_l3)[i];
      f[1] = (residual ? at.residual_energy_l2_at_l3 : at.energy_l2_at_l3)[i];
      break;
    default:
      f[0] = (residual ? at.residual_energy_l1_at_l2 : at.energy_l1_at_l2)[i];
      break;
  }
  finer_energies e{};
  e.fa = f[0] + f[1] + f[2];
  e.fb = n.level == 3 ? f[0] + f[1] : n.level == 2 ? f[0] : 0;
  e.fg = e.fb >> 1;
  e.fc = n.level == 3 ? f[0] : 0;
  const uint32_t* const own_maps[2][3] = {
      {at.energy_l1, at.energy_l2, at.energy_l3},
      {at.residual_energy_l1, at.residual_energy_l2, at.residual_energy_l3}};
  const uint32_t* q = own_maps[residual ? 1 : 0][n.level - 1];
  for (int32_t j = 0; j < 4; ++j) {
    e.quadrants += q[map_entry(p, grid - 1, 2 * x + (j & 1), 2 * y + (j >> 1))];
  }
  return e;
}

// Points the group bands at the level below the node: the roots at their
// own block, the others through the estimators' setters.
void set_group_bands_of(plane_analysis_context* p, const tree_node& n) {
  if (n.level == n.root) {
    const int level = n.level - 1;
    const ptrdiff_t pitch = level_pitch_in(p, level, n.chroma);
    for (int k = 0; k < 5; ++k) {
      p->group_src_band[k] = p->at_mb.source_pyramid[level] + (k - 2) * 4 * pitch;
      p->group_res_band[k] = p->at_mb.residual_pyramid[level] + (k - 2) * 4 * pitch;
    }
  } else if (n.chroma) {
    set_group_bands_chroma4(p);
  } else if (n.level == 2) {
    set_group_bands_luma8(p);
  } else {
    set_group_bands_luma4(p);
  }
}

void set_wide_windows(plane_analysis_context* p, const tree_node& n) {
  mb_level_context* lc = &p->level_context;
  n.chroma ? set_chroma_level_row_windows_wide(lc, n.level)
           : set_luma_level_row_windows_wide(lc, n.level);
}

// The evaluator set of one branch.
struct branch_ops {
  int32_t (*rank)(plane_analysis_context*);
  uint32_t (*refine)(plane_analysis_context*, const int16_t*, int32_t*);
  int32_t (*choose_group)(plane_analysis_context*);
  uint32_t (*refine_group)(plane_analysis_context*, const int16_t*, int32_t);
  int32_t mode_base;  // 0 intra, 8 inter
};
constexpr branch_ops intra_ops{rank_cell_directions, refine_cell_direction, choose_group_mode,
                               refine_group_mode, 0};
constexpr branch_ops inter_ops{rank_cell_directions_inter, refine_cell_direction_inter,
                               choose_group_mode_inter, refine_group_mode_inter, 8};

// The directional and group tries of a node; true when one was accepted.
bool try_shapes(plane_analysis_context* p, const tree_node& n, const finer_energies& e,
                const branch_ops& ops, bool inter) {
  mb_level_context* lc = &p->level_context;
  int16_t* const* pyramid = inter ? p->at_mb.residual_pyramid : p->at_mb.source_pyramid;
  const int32_t x = p->node_position[0], y = p->node_position[1];

  const uint32_t dir_weight = set_quant_for(p, n.level, n.root, try_kind::direction);
  int32_t d = ops.rank(p);
  if (n.k * ((p->cand[d].cost >> 1) + e.fa) < n.t2) {
    load_level_cursor(lc, n.level - 1);
    const uint32_t c =
        ops.refine(p, pyramid_block(p, pyramid, n.level - 1, n.chroma, 4 * x, 4 * y), &d);
    if (n.k * (c + e.fb) < n.nw) {
      const mode_candidate& cd = p->cand[d];
      accept(p, n.level, ops.mode_base + mode_vert + d, dir_weight, cd.values, cd.params, 2);
      return true;
    }
  }

  const uint32_t group_weight = set_quant_for(p, n.level, n.root, try_kind::group);
  load_level_cursor(lc, n.level - 1);
  set_group_bands_of(p, n);
  set_wide_windows(p, n);
  const int32_t g = ops.choose_group(p);
  const uint32_t cost_g = p->cand[g].distortion;
  if (!(cost_g < (e.quadrants >> 2) && n.k * (e.fg + cost_g) < n.nw)) return false;
  if (n.level >= 2) {
    load_level_cursor(lc, n.level - 2);
    const uint32_t c =
        ops.refine_group(p, pyramid_block(p, pyramid, n.level - 2, n.chroma, 8 * x, 8 * y), g);
    if (!(n.k * (c + e.fc) < n.nw)) return false;
  }
  const mode_candidate& cg = p->cand[g];
  accept(p, n.level, ops.mode_base + mode_vert4 + g, group_weight, cg.values, cg.params, 4);
  return true;
}

}  // namespace

uint32_t set_quant_for(plane_analysis_context* p, int level, int root, try_kind kind) {
  const int offset = 2 * level + (kind == try_kind::rest ? 2 : kind == try_kind::direction ? 1 : 0);
  const int ref = kind == try_kind::group ? level : (level < root ? level + 1 : root);
  return set_try_quant(p, p->node_product[ref], p->node_scale, offset);
}

void set_up_second_node(plane_analysis_context* p, int level, bool chroma) {
  mb_level_context* lc = &p->level_context;
  chroma ? set_chroma_level_row_windows(lc, level) : set_luma_level_row_windows(lc, level);
  load_level_cursor(lc, level);
  const mb_positions& at = p->at_mb;
  const int32_t x = p->node_position[0], y = p->node_position[1];
  const ptrdiff_t pitch = level_pitch_in(p, level, chroma);
  assert(pitch == lc->cell_src_pitch);
  for (int k = 0; k < 3; ++k) {
    p->src_band[k] = at.source_pyramid[level] + (2 * y + 4 * (k - 1)) * pitch + 2 * x;
    p->res_band[k] = at.residual_pyramid[level] + (2 * y + 4 * (k - 1)) * pitch + 2 * x;
  }
  p->src_dc = *pyramid_block(p, at.source_pyramid, level + 1, chroma, x, y);
  p->res_dc = *pyramid_block(p, at.residual_pyramid, level + 1, chroma, x, y);
}

tree_node second_tree_node(plane_analysis_context* p, int level, bool chroma, uint32_t nw) {
  p->node_lambda = node_lambda_of(nw, level);
  // T2 = (W >> 6) + NW with NW = W >> 4.
  return tree_node{level, chroma ? 2 : 3, chroma, 1u << level, nw, (nw >> 2) + nw};
}

bool takes_inter_branch(const plane_analysis_context* p, int level) {
  return (*p->level_context.block_type_map[level] & inter_entry_bits) != 0;
}

node_outcome try_tree_node(plane_analysis_context* p, const tree_node& n, bool inter) {
  mode_candidate* c = p->cand;
  const uint32_t rest_weight = set_quant_for(p, n.level, n.root, try_kind::rest);
  if (!inter) {
    const finer_energies e = read_finer(p, n, false);
    eval_cell_rest(p, &c[cand_rest]);
    if (n.k * (c[cand_rest].cost + e.fa) < n.nw) {
      accept(p, n.level, mode_rest, rest_weight, &p->src_dc, c[cand_rest].params, 1);
      return node_outcome::intra;
    }
    return try_shapes(p, n, e, intra_ops, false) ? node_outcome::intra : node_outcome::split;
  }
  const finer_energies e = read_finer(p, n, true);
  const uint32_t d9 = zero_node_distortion(p);
  eval_cell_rest_inter(p, &c[cand_inter_rest]);
  if (zero_node_wins(p, n.k, d9, e.fa, n.nw)) {
    accept_zero(p, n.level);
    return node_outcome::inter;
  }
  if (n.k * (c[cand_inter_rest].cost + e.fa) < n.nw) {
    accept(p, n.level, mode_rest_inter, rest_weight, &p->res_dc, c[cand_inter_rest].params, 1);
    return node_outcome::inter;
  }
  return try_shapes(p, n, e, inter_ops, true) ? node_outcome::inter : node_outcome::split;
}

void decide_second_cell(plane_analysis_context* p, bool chroma, bool inter, uint32_t nw) {
  mode_candidate* c = p->cand;
  const int rest = inter ? cand_inter_rest : cand_rest;
  const int32_t base = inter ? mode_rest_inter : mode_rest;
  // The Rest 4x4 trial's record: a chroma cell reuses Inter Rest's.
  mode_candidate* raw = &c[chroma ? cand_inter_rest : 10];
  p->node_lambda = node_lambda_of(nw, 0);
  const uint32_t rest_weight = set_quant_for(p, 0, 1, try_kind::rest);
  if (inter) {
    const uint32_t d9 = zero_node_distortion(p);
    eval_cell_rest_inter(p, &c[rest]);
    if (zero_node_wins(p, 1, d9, 0, nw)) return accept_zero(p, 0);
  } else {
    eval_cell_rest(p, &c[rest]);
  }
  if (c[rest].cost + cell_rest_margin < nw) {
    return accept(p, 0, base, rest_weight, inter ? &p->res_dc : &p->src_dc, c[rest].params, 1);
  }
  const uint32_t dir_weight = set_quant_for(p, 0, 1, try_kind::direction);
  const int32_t d = inter ? choose_cell_direction_inter(p) : choose_cell_direction(p);
  if (c[d].cost + cell_direction_margin < nw) {
    return accept(p, 0, base + mode_vert + d, dir_weight, c[d].values, c[d].params, 2);
  }
  // Rest 4x4 is quantised as a cell's group try would be: its own product.
  const uint32_t raw_weight = set_quant_for(p, 0, 1, try_kind::group);
  inter ? code_cell_rest4x4_inter(p, raw) : code_cell_rest4x4(p, raw);
  append_mode(p, 0, base + mode_rest4x4);
  append_values(p, raw_weight, raw->values, 4);
}

void rebuild_split_node(plane_analysis_context* p, int level) {
  mb_level_context* lc = &p->level_context;
  if (level == 2) {
    inter_frame(p) ? update_node_diff_dc_l2(lc) : update_node_dc_l2(lc);
  } else {
    inter_frame(p) ? update_node_diff_dc_l1(lc) : update_node_dc_l1(lc);
  }
}

void append_split(plane_analysis_context* p, int level) { append_mode(p, level, split_byte); }

}  // namespace vuk
