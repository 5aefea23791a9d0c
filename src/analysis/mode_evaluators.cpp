/*
 * Prices the coding modes of a transform node by trying them. For a directional or group mode an
 * estimator supplies the values, the node coder turns them into parameters and a bit count, the
 * pattern of those parameters goes into the cursor's value or difference plane, and a kernel
 * predicts from that plane into a buffer that is compared with the source. The choose and rank
 * functions compare such tries, and the refine functions re-measure a winner one level further
 * down. They share cand, cand_pred, second_best and the cursor in level_context, so refining must
 * follow the ranking or group choice whose results it reads.
 */
#include "analysis/mode_evaluators.h"

#include <cstddef>
#include <cstring>

#include "analysis/lowband_estimators.h"
#include "analysis/pattern_fills.h"
#include "core/sample_arith.h"
#include "pattern/block_patterns.h"
#include "transform/cell_kernels.h"

namespace vuk {

// Columns are the low three bits of the mode, so an inter mode shares its intra twin's entry: mode
// 12 (4 with the inter flag) reads column 4, which is 128. The four node levels use the same row.
#define VUK_RATE_ROW 32, 32, 0, 0, 128, 128, 0, 0
const uint32_t mode_rate_offset_table[4][8] = {
    {VUK_RATE_ROW}, {VUK_RATE_ROW}, {VUK_RATE_ROW}, {VUK_RATE_ROW}};
#undef VUK_RATE_ROW
// With every weight zero the bit count drops out of mode_rate_term, leaving the rate offset scaled
// by node_lambda.
const uint32_t mode_rate_weight_table[4][8] = {};

namespace {

constexpr uint32_t inter_flag = 8;

// The mask keeps the result in 0..3, the row range of both rate tables.
int node_level(const plane_analysis_context* p) {
  return static_cast<int>(p->level_context.block_size & 3);
}

// x is cheaper than y when x - y, read as a signed 32-bit number, is negative.
bool cheaper(uint32_t x, uint32_t y) { return static_cast<int32_t>(x - y) < 0; }

// Sum of squared differences over an n x n block; each difference wraps to
// 16 bits, the sum to 32.
uint32_t squared_error(const int16_t* pred, ptrdiff_t pred_pitch, const int16_t* src,
                       ptrdiff_t src_pitch, int n) {
  uint32_t sum = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      const int32_t d = wrap16(pred[r * pred_pitch + c] - src[r * src_pitch + c]);
      // After the wrap d lies in -32768..32767, so d * d is at most 2^30 and fits a signed int;
      // only the unsigned sum can wrap.
      sum += static_cast<uint32_t>(d * d);
    }
  }
  return sum;
}

// Runs the node coder in counting mode and records its results.
void count_node(plane_analysis_context* p, mode_candidate* cand, const int16_t* values,
                uint32_t mode, int params) {
  // The coder leaves its results in the level context, where the next run replaces them, so they
  // are copied into the candidate at once. Only the first `params` entries of cand->params are
  // written.
  mb_level_context* lc = &p->level_context;
  p->node_coder(lc, values, mode);
  cand->bits = lc->node_bits;
  for (int i = 0; i < params; ++i) cand->params[i] = lc->node_params[i];
  cand->rate_offset = static_cast<uint16_t>(mode_rate_offset_table[node_level(p)][mode & 7]);
}

// The type-map entry handed to a kernel: the current block's at the
// cursor's level (the prediction kernels read only the cursor).
uint16_t* cursor_entry(plane_analysis_context* p, int level) {
  // Callers pass the node's level less one or two, which is negative for the lowest nodes; those
  // use entry 0.
  return p->level_context.block_type_map[level < 0 ? 0 : level];
}

// The kernel's output goes to cell_pred_out in rows of cell_pred_pitch, and its input is the plane
// under the cursor, so callers set the first two and fill the plane before this call.
void run_kernel(plane_analysis_context* p, int slot, int level) {
  p->cell_kernels->predict_enc[slot](&p->level_context, cursor_entry(p, level));
}

// The row-0 entry of the cursor's plane an intra (value) or inter
// (difference) try writes.
int16_t* try_plane(plane_analysis_context* p, bool inter, int row_entry = 2) {
  mb_level_context* lc = &p->level_context;
  return inter ? lc->cell_diff_rows[row_entry] : lc->cell_value_rows[row_entry];
}

// One cell mode: intra mode number, parameters, pattern, kernel slot (intra;
// the inter kernel follows it) and prediction slot of cand_pred.
struct cell_mode {
  uint32_t mode;
  int params;
  void (*fill)(int16_t* dst, int32_t pitch, const int16_t* v);
  int slot;
  int pred_slot;
};
// Rest and Vert share prediction slot 0, so trying one replaces the other's prediction. A Rest try
// between ranking and refining would make the refinement of Vert start from the wrong samples.
constexpr cell_mode try_rest{
    0, 1, [](int16_t* d, int32_t s, const int16_t* v) { fill_block_2x2(d, s, v[0]); }, enc_rest, 0};
constexpr cell_mode try_vert{
    2, 2, [](int16_t* d, int32_t s, const int16_t* v) { fill_block_2x2_vert(d, s, v[0], v[1]); },
    enc_vert, 0};
constexpr cell_mode try_gor{
    3, 2, [](int16_t* d, int32_t s, const int16_t* v) { fill_block_2x2_gor(d, s, v[0], v[1]); },
    enc_gor, 1};
constexpr cell_mode try_diag_r{
    4, 2, [](int16_t* d, int32_t s, const int16_t* v) { fill_block_2x2_diag_r(d, s, v[0], v[1]); },
    enc_diag_r, 2};
constexpr cell_mode try_diag_l{
    5, 2, [](int16_t* d, int32_t s, const int16_t* v) { fill_block_2x2_diag_l(d, s, v[0], v[1]); },
    enc_diag_l, 3};

// The order matters: the pattern is built from the parameters the coder returns, not from the
// estimated values, so the distortion includes the coder's loss. The distortion field stays free
// of rate here, and cost adds the rate term to it.
void eval_cell(plane_analysis_context* p, mode_candidate* cand, const cell_mode& m, bool inter) {
  mb_level_context* lc = &p->level_context;
  const int level = node_level(p);
  const uint32_t mode = m.mode | (inter ? inter_flag : 0);
  // Rest takes its single value from the context's DC field; the other modes need cand->values
  // filled beforehand.
  const int16_t* values = m.mode == 0 ? (inter ? &p->res_dc : &p->src_dc) : cand->values;
  count_node(p, cand, values, mode, m.params);
  m.fill(try_plane(p, inter), lc->cell_src_pitch, cand->params);
  lc->cell_pred_pitch = 2;
  lc->cell_pred_out = p->cand_pred + 4 * m.pred_slot;
  run_kernel(p, m.slot + (inter ? 1 : 0), level);
  const int16_t* source = inter ? p->res_band[1] : p->src_band[1];
  cand->distortion = squared_error(lc->cell_pred_out, 2, source, lc->cell_src_pitch, 2);
  cand->cost =
      cand->distortion + mode_rate_term(p, static_cast<int>(m.mode), cand->bits, cand->rate_offset);
}

// Vert, Gor, DiagR, DiagL into cand[0..3] with their estimators.
void evaluate_directions(plane_analysis_context* p, bool inter) {
  using estimator = void (*)(plane_analysis_context*, mode_candidate*);
  static constexpr estimator intra_estimators[4] = {estimate_vert_params, estimate_gor_params,
                                                    estimate_diag_r_params, estimate_diag_l_params};
  static constexpr estimator inter_estimators[4] = {
      estimate_vert_params_inter, estimate_gor_params_inter, estimate_diag_r_params_inter,
      estimate_diag_l_params_inter};
  // The order is fixed by other code: candidate k has intra mode k + 2 and prediction slot k, and
  // both refine_direction and replicate_cell_prediction compute them from k.
  static constexpr const cell_mode* modes[4] = {&try_vert, &try_gor, &try_diag_r, &try_diag_l};
  for (int k = 0; k < 4; ++k) {
    (inter ? inter_estimators : intra_estimators)[k](p, &p->cand[k]);
    eval_cell(p, &p->cand[k], *modes[k], inter);
  }
}

// The cheaper of 0 and 1, and of 2 and 3 (ties to the lower index).
struct direction_pair {
  int32_t a, b;
};
direction_pair pair_winners(const plane_analysis_context* p) {
  const mode_candidate* c = p->cand;
  return {cheaper(c[1].cost, c[0].cost) ? 1 : 0, cheaper(c[3].cost, c[2].cost) ? 3 : 2};
}

// A two-round knockout in which a tie goes to the lower index: costs 90, 80, 70, 70 give pair
// winners 1 and 2, and then 2. It leaves second_best untouched, so its result alone does not
// prepare a refinement.
int32_t choose_direction(plane_analysis_context* p, bool inter) {
  evaluate_directions(p, inter);
  const auto [a, b] = pair_winners(p);
  return cheaper(p->cand[b].cost, p->cand[a].cost) ? b : a;
}

// Finds the best and the runner-up. The runner-up may be the winner's own pair partner (index ^
// 1), so each pair winner is first matched against the loser of the other pair. Costs 50, 40, 30,
// 35 give a = 1 and b = 2; candidate 3 beats 1, so e = 3 and f = 2, and the result is 2 with
// second_best 3.
int32_t rank_directions(plane_analysis_context* p, bool inter) {
  evaluate_directions(p, inter);
  const mode_candidate* c = p->cand;
  const auto [a, b] = pair_winners(p);
  const int32_t e = cheaper(c[b ^ 1].cost, c[a].cost) ? b ^ 1 : a;
  const int32_t f = cheaper(c[a ^ 1].cost, c[b].cost) ? a ^ 1 : b;
  const bool f_first = cheaper(c[f].cost, c[e].cost);
  p->second_best = f_first ? e : f;
  return f_first ? f : e;
}

// Group modes: intra mode, pattern, kernel slot, half of cand_pred.
struct group_mode {
  uint32_t mode;
  void (*fill)(int16_t* dst, int32_t pitch, const int16_t* p);
  int slot;
  int half;
};
// Each half of cand_pred holds one 4x4 prediction. The Vert4 half covers the same 16 samples as
// the four 2x2 cell slots, so a group try destroys the cell predictions.
constexpr group_mode group_vert4{6, fill_block_4x4_vert4, enc_group_vert4, 0};
constexpr group_mode group_gor4{7, fill_block_4x4_gor4, enc_group_gor4, 1};

// Works like eval_cell on a 4x4 group, but the rate term goes straight into distortion and cost is
// not written. Comparisons between group candidates must therefore use distortion.
void eval_group(plane_analysis_context* p, mode_candidate* cand, const group_mode& g, bool inter) {
  mb_level_context* lc = &p->level_context;
  count_node(p, cand, cand->values, g.mode | (inter ? inter_flag : 0), 4);
  g.fill(try_plane(p, inter), lc->cell_src_pitch, cand->params);
  lc->cell_pred_pitch = 4;
  lc->cell_pred_out = p->cand_pred + 16 * g.half;
  run_kernel(p, g.slot + (inter ? 1 : 0), node_level(p) - 1);
  const int16_t* source = inter ? p->group_res_band[2] : p->group_src_band[2];
  // The shift brings the error of 16 samples to the scale of a cell's four.
  const uint32_t d = squared_error(lc->cell_pred_out, 4, source, lc->cell_src_pitch, 4) >> 2;
  cand->distortion = d + mode_rate_term(p, static_cast<int>(g.mode), cand->bits, cand->rate_offset);
}

int32_t choose_group(plane_analysis_context* p, bool inter) {
  p->level_context.cell_pred_pitch = 4;
  (inter ? estimate_group_vert4_params_inter : estimate_group_vert4_params)(p, &p->cand[0]);
  eval_group(p, &p->cand[0], group_vert4, inter);
  (inter ? estimate_group_gor4_params_inter : estimate_group_gor4_params)(p, &p->cand[1]);
  eval_group(p, &p->cand[1], group_gor4, inter);
  // Strictly cheaper is required, so a tie keeps Vert4.
  return cheaper(p->cand[1].distortion, p->cand[0].distortion) ? 1 : 0;
}

// The level type a directional kind hands down: Vert 28, Gor 29, the
// diagonals 23.
int handed_down_slot(int32_t kind, bool inter) {
  const int slot = kind == 0 ? enc_level28 : kind == 1 ? enc_level29 : enc_level23;
  return slot + (inter ? 1 : 0);
}

// Predicts from whatever the try plane holds and compares with a 4x4 source. The caller must have
// set cell_pred_out and cell_pred_pitch; neither is set here.
uint32_t handed_down(plane_analysis_context* p, const int16_t* source, int32_t kind, bool inter) {
  mb_level_context* lc = &p->level_context;
  run_kernel(p, handed_down_slot(kind, inter), node_level(p) - 1);
  return squared_error(lc->cell_pred_out, lc->cell_pred_pitch, source, lc->cell_src_pitch, 4) >> 2;
}

// Candidate k's 2x2 prediction, each sample doubled both ways, into the
// cursor's 4x4 group of the try plane.
void replicate_cell_prediction(plane_analysis_context* p, int32_t k, bool inter) {
  // The 16 samples are overwritten and not put back, unlike in refine_group. Sample (3, 2) of the
  // group, for instance, comes from pred[3].
  int16_t* dst = try_plane(p, inter);
  const ptrdiff_t pitch = p->level_context.cell_src_pitch;
  const int16_t* pred = p->cand_pred + 4 * k;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) dst[r * pitch + c] = pred[(r >> 1) * 2 + (c >> 1)];
}

// Needs a preceding rank_directions of the same intra or inter kind, for second_best, the
// candidates' bits and distortions, and their 2x2 predictions. It replaces *best when the
// runner-up turns out cheaper after refinement.
uint32_t refine_direction(plane_analysis_context* p, const int16_t* source, int32_t* best,
                          bool inter) {
  mb_level_context* lc = &p->level_context;
  const auto refined_cost = [&](int32_t k) {
    replicate_cell_prediction(p, k, inter);
    const mode_candidate& c = p->cand[k];
    return handed_down(p, source, k, inter) + mode_rate_term(p, k + 2, c.bits, c.rate_offset);
  };
  const uint32_t d_best = p->cand[*best].distortion;
  lc->cell_pred_pitch = 4;
  lc->cell_pred_out = p->level_pred;
  uint32_t c_best = refined_cost(*best);
  const int32_t s = p->second_best;
  // The runner-up is worth a second kernel run only below one and a half times the winner's
  // distortion: with d_best = 100 it is refined at 149 but not at 150. A winner with zero
  // distortion is not challenged.
  if (p->cand[s].distortion < d_best + (d_best >> 1)) {
    const uint32_t c_s = refined_cost(s);
    if (c_best > c_s) {
      *best = s;
      c_best = c_s;
    }
  }
  // level_pred now holds the last direction refined, which is the runner-up's even if *best kept
  // its place.
  return c_best;
}

// Doubles the chosen 4x4 prediction into the 8x8 block of the try plane, then lets the kernel
// predict each 4x4 quadrant from it. Both the block's samples and the cursor's band pointers are
// borrowed and put back before returning, so any new exit must restore them too.
uint32_t refine_group(plane_analysis_context* p, const int16_t* source, int32_t g, bool inter) {
  mb_level_context* lc = &p->level_context;
  const ptrdiff_t pitch = lc->cell_src_pitch;
  lc->cell_pred_out = p->level_pred;
  lc->cell_pred_pitch = 4;
  int16_t* block = try_plane(p, inter);
  // Sixteen bytes are the eight samples of one row.
  for (int r = 0; r < 8; ++r) std::memcpy(p->refine_save + 8 * r, block + r * pitch, 16);
  const int16_t* pred = p->cand_pred + 16 * (g == 0 ? 0 : 1);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) block[r * pitch + c] = pred[(r >> 1) * 4 + (c >> 1)];
  int16_t** bands = inter ? lc->cell_diff_rows : lc->cell_value_rows;
  // The kernel finds its input through these entries, so moving them moves the cursor. `block` was
  // taken before the move and keeps pointing at the corner of the 8x8 block.
  int16_t* const saved[3] = {bands[1], bands[2], bands[3]};
  const int slot = (g == 0 ? enc_level28 : enc_level29) + (inter ? 1 : 0);
  uint32_t sum = 0;
  for (int q = 0; q < 4; ++q) {
    // Quadrants go in raster order: with a pitch of 64, q = 3 gives 4 * 64 + 4 = 260. The same
    // offset serves the source, which shares the pitch.
    const ptrdiff_t offset = (q >> 1) * 4 * pitch + (q & 1) * 4;
    for (int k = 0; k < 3; ++k) bands[k + 1] = saved[k] + offset;
    run_kernel(p, slot, node_level(p) - 2);
    sum += squared_error(p->level_pred, 4, source + offset, pitch, 4) >> 2;
  }
  for (int k = 0; k < 3; ++k) bands[k + 1] = saved[k];
  for (int r = 0; r < 8; ++r) std::memcpy(block + r * pitch, p->refine_save + 8 * r, 16);
  const mode_candidate& c = p->cand[g == 0 ? 0 : 1];
  // Each quadrant was already divided by 4, so this second shift brings the error of 64 samples to
  // the four-sample scale used by eval_group.
  return (sum >> 2) + mode_rate_term(p, g == 0 ? 6 : 7, c.bits, c.rate_offset);
}

// Codes the four source samples of the cell directly, without estimator or prediction kernel; the
// distortion is the coder's error on those samples. Neither cost nor a rate term is computed, so a
// caller has to add the rate itself.
void code_rest4x4(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  mb_level_context* lc = &p->level_context;
  const ptrdiff_t pitch = lc->cell_src_pitch;
  const int16_t* source = inter ? p->res_band[1] : p->src_band[1];
  for (int i = 0; i < 4; ++i) cand->values[i] = source[(i >> 1) * pitch + (i & 1)];
  const uint32_t mode = 1 | (inter ? inter_flag : 0);
  count_node(p, cand, cand->values, mode, 4);
  cand->mode = static_cast<uint16_t>(mode);
  // Must follow count_node, which fills this field from the table.
  cand->rate_offset = rest4x4_rate_offset;
  uint32_t d = 0;
  for (int i = 0; i < 4; ++i) {
    const int32_t e = wrap16(cand->params[i] - cand->values[i]);
    d += static_cast<uint32_t>(e * e);
  }
  cand->distortion = d;
  // Reads node_params as count_node left them, so no other coder run may come between.
  write_block_pattern_both(lc, lc->node_params, 0, static_cast<int32_t>(mode));
}

// Copies an n x n block between a plane (rows `pitch` apart) and a buffer.
void copy_block(int16_t* buffer, int16_t* plane, ptrdiff_t pitch, int n, bool save) {
  for (int r = 0; r < n; ++r) {
    if (save) {
      std::memcpy(buffer + r * n, plane + r * pitch, sizeof(int16_t) * n);
    } else {
      std::memcpy(plane + r * pitch, buffer + r * n, sizeof(int16_t) * n);
    }
  }
}

// The current blocks of level `coarse` (2x2) and coarse - 1 (4x4).
struct snapshot_blocks {
  // Index 0 is the coarse 2x2 block, index 1 the 4x4 block one level finer.
  int16_t* value[2];
  int16_t* diff[2];
};
snapshot_blocks blocks_at(mb_level_context* lc, int coarse) {
  switch (coarse) {
    case 3:
      return {{lc->block_value3, lc->block_value2}, {lc->block_diff3, lc->block_diff2}};
    case 2:
      return {{lc->block_value2, lc->block_value1[0]}, {lc->block_diff2, lc->block_diff1[0]}};
    default:
      return {{lc->block_value1[0], lc->block_value0[0]}, {lc->block_diff1[0], lc->block_diff0[0]}};
  }
}

// There is one set of buffers for the three node sizes, so a save replaces the previous one
// whatever its size, and a restore is valid only for the size saved last. Saves cannot be nested.
void snapshot(plane_analysis_context* p, int coarse, bool save) {
  mb_level_context* lc = &p->level_context;
  const snapshot_blocks b = blocks_at(lc, coarse);
  node_snapshot_planes& s = p->node_snapshot;
  const ptrdiff_t coarse_pitch = lc->pitch[coarse], fine_pitch = lc->pitch[coarse - 1];
  copy_block(s.value_coarse, b.value[0], coarse_pitch, 2, save);
  copy_block(s.value_fine, b.value[1], fine_pitch, 4, save);
  copy_block(s.diff_coarse, b.diff[0], coarse_pitch, 2, save);
  copy_block(s.diff_fine, b.diff[1], fine_pitch, 4, save);
}

}  // namespace

uint32_t mode_rate_term(const plane_analysis_context* p, int column, uint32_t bits,
                        uint32_t rate_offset) {
  const uint32_t weight = mode_rate_weight_table[node_level(p)][column & 7];
  // Fixed point with nine fraction bits, rounded to nearest: offset 128 and lambda 10 give (1280 +
  // 256) >> 9 = 3.
  return ((weight * bits + rate_offset) * p->node_lambda + 256) >> 9;
}

void eval_cell_rest(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_rest, false);
}
// This entry and the other single-direction ones run no estimator, so c->values must be set first.
// The prediction goes to the mode's own slot, whichever candidate is passed.
void eval_cell_vert(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_vert, false);
}
void eval_cell_gor(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_gor, false);
}
void eval_cell_diag_r(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_diag_r, false);
}
void eval_cell_diag_l(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_diag_l, false);
}
void eval_cell_rest_inter(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_rest, true);
}
void eval_cell_vert_inter(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_vert, true);
}
void eval_cell_gor_inter(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_gor, true);
}
void eval_cell_diag_r_inter(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_diag_r, true);
}
void eval_cell_diag_l_inter(plane_analysis_context* p, mode_candidate* c) {
  eval_cell(p, c, try_diag_l, true);
}

int32_t choose_cell_direction(plane_analysis_context* p) { return choose_direction(p, false); }
int32_t choose_cell_direction_inter(plane_analysis_context* p) { return choose_direction(p, true); }
// Also sets second_best, which refine_cell_direction reads.
int32_t rank_cell_directions(plane_analysis_context* p) { return rank_directions(p, false); }
int32_t rank_cell_directions_inter(plane_analysis_context* p) { return rank_directions(p, true); }

int32_t choose_group_mode(plane_analysis_context* p) { return choose_group(p, false); }
int32_t choose_group_mode_inter(plane_analysis_context* p) { return choose_group(p, true); }
// Expects the four values in c->values, and leaves its result in c->distortion with the rate
// included.
void eval_group_gor4(plane_analysis_context* p, mode_candidate* c) {
  eval_group(p, c, group_gor4, false);
}
void eval_group_gor4_inter(plane_analysis_context* p, mode_candidate* c) {
  eval_group(p, c, group_gor4, true);
}

uint32_t measure_handed_down_distortion(plane_analysis_context* p, const int16_t* source,
                                        int32_t kind) {
  return handed_down(p, source, kind, false);
}
uint32_t measure_handed_down_distortion_inter(plane_analysis_context* p, const int16_t* source,
                                              int32_t kind) {
  return handed_down(p, source, kind, true);
}

uint32_t refine_cell_direction(plane_analysis_context* p, const int16_t* source, int32_t* best) {
  return refine_direction(p, source, best, false);
}
uint32_t refine_cell_direction_inter(plane_analysis_context* p, const int16_t* source,
                                     int32_t* best) {
  return refine_direction(p, source, best, true);
}

// Reads the bits and the prediction that choose_group_mode left for g; 0 means Vert4 and any other
// value Gor4.
uint32_t refine_group_mode(plane_analysis_context* p, const int16_t* source, int32_t g) {
  return refine_group(p, source, g, false);
}
uint32_t refine_group_mode_inter(plane_analysis_context* p, const int16_t* source, int32_t g) {
  return refine_group(p, source, g, true);
}

void code_cell_rest4x4(plane_analysis_context* p, mode_candidate* c) { code_rest4x4(p, c, false); }
void code_cell_rest4x4_inter(plane_analysis_context* p, mode_candidate* c) {
  code_rest4x4(p, c, true);
}

// Node sizes 16, 8 and 4 correspond to coarse levels 3, 2 and 1. Value and difference blocks are
// both covered, so one save serves intra and inter tries.
void save_node16_planes(plane_analysis_context* p) { snapshot(p, 3, true); }
void restore_node16_planes(plane_analysis_context* p) { snapshot(p, 3, false); }
void save_node8_planes(plane_analysis_context* p) { snapshot(p, 2, true); }
void restore_node8_planes(plane_analysis_context* p) { snapshot(p, 2, false); }
void save_node4_planes(plane_analysis_context* p) { snapshot(p, 1, true); }
void restore_node4_planes(plane_analysis_context* p) { snapshot(p, 1, false); }

}  // namespace vuk
