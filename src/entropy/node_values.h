// Node value coding on a plane's level context. Each value of a node is
// predicted from its neighbours in the value grid (rows of 8 cells, value 0
// at cell (1, 1), context cells in row 0 and column 0), quantised with the
// node's quantiser index, coded (or only counted when no plane coder is
// attached), and reconstructed exactly as the decoder does.
//
// The predictor, the reconstruction and the activity update are shared with
// the decoder; the quantiser, the counting and the six value steps belong to
// the encoder.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "core/level_context.h"
#include "core/sample_arith.h"
#include "entropy/residual_value.h"
#include "entropy/value_tables.h"

namespace vuk {

constexpr int32_t grid_cell(int32_t row, int32_t column) { return 8 * row + column; }
constexpr int32_t first_value_cell = grid_cell(1, 1);

// (2 above + 2 left + above-right - above-left + 2) >> 2 over the cells
// around `cell`, truncated to 16 bits.
inline int16_t predict_value(const int16_t* cell) {
  return wrap16((2 * cell[-8] + 2 * cell[-1] + cell[-7] - cell[-9] + 2) >> 2);
}

// Inter values use their spatial prediction only while the running activity
// is positive.
inline int16_t gate_prediction(int16_t prediction, int32_t activity) {
  return activity > 0 ? prediction : int16_t{0};
}

// The prediction moved by the dequantised magnitude m, away from it in the
// direction of the sign, truncated to 16 bits; `dequant` is q's row of
// dequant_table and `octaves` q >> 2.
inline int16_t reconstruct_value_at(const int16_t* dequant, uint32_t octaves, int32_t prediction,
                                    uint32_t m, bool negative) {
  // m < 2^15 and the shift at most 11: the product stays well inside 32 bits.
  uint32_t scaled = m << octaves;
  if (scaled > value_index_limit) scaled = value_index_limit;
  const int32_t d = dequant[scaled];
  return wrap16(negative ? prediction - d : prediction + d);
}

inline int16_t reconstruct_value(int32_t prediction, uint32_t m, bool negative, uint32_t q) {
  return reconstruct_value_at(dequant_table[q & 3].data(), q >> 2, prediction, m, negative);
}

// The running activity after an inter value r whose ungated prediction was
// `prediction`: it gains |r|, loses 7/4 of the prediction's error and decays
// by one eighth.
inline int32_t update_value_activity(int32_t activity, int32_t r, int32_t prediction) {
  const int32_t error = r > prediction ? r - prediction : prediction - r;
  return activity + (r < 0 ? -r : r) - ((7 * error) >> 2) - ((activity + 4) >> 3);
}

// Encoder only from here on.

// Estimated cost of a magnitude in eighths of a bit: 6 for 0, else
// round(8 log2(m + 1)) + 8.
extern const std::array<uint8_t, 4096> value_cost_table;

// A node's quantiser index q, taken apart once for all the node's values:
// q's rows of the quantiser tables, the shift and its rounding.
struct value_quantiser {
  const uint16_t* recip;    // quant_recip_table[q & 3]
  const int16_t* dequant;   // dequant_table[q & 3]
  uint32_t octaves;         // q >> 2
  uint32_t shift;           // octaves + 4
  uint32_t bias;            // quant_bias_table[shift]
};

inline value_quantiser value_quantiser_of(uint32_t q) {
  assert(q < quant_index_count);
  const uint32_t shift = (q >> 2) + 4;
  return {quant_recip_table[q & 3].data(), dequant_table[q & 3].data(), q >> 2, shift,
          static_cast<uint32_t>(quant_bias_table[shift])};
}

// The magnitude (0..4095) of target - prediction in steps of q, and its
// sign (all ones when the target lies below the prediction).
inline residual_value quantise_value(const value_quantiser& vq, int32_t target,
                                     int32_t prediction) {
  const int32_t d = target - prediction;
  // A positive difference is reduced by one, a negative one is not.
  uint32_t idx = d > 0 ? static_cast<uint32_t>(d - 1) : static_cast<uint32_t>(-d);
  if (idx > value_index_limit) idx = value_index_limit;
  return {(vq.recip[idx] + vq.bias) >> vq.shift, d < 0 ? 0xFFFFFFFFu : 0u};
}
residual_value quantise_value(int32_t target, int32_t prediction, uint32_t q);

// What the values of one node share in the encoder: the quantiser and, when
// the node is coded, the plane coder and the node's part of the value
// contexts (counting needs neither).
struct node_value_setup {
  value_quantiser quant;
  plane_coder* coder;  // null: count
  residual_node_contexts contexts;
};

inline node_value_setup node_value_setup_of(const mb_level_context* ctx) {
  node_value_setup s{value_quantiser_of(ctx->block_quant), ctx->active_coder, {}};
  if (s.coder) s.contexts = residual_node_of(ctx->node_code, ctx->block_quant);
  return s;
}

// One value step once the prediction is fixed: the prediction goes into the
// value's cell, the value is coded (Coding) or counted, and its
// reconstruction goes into the cell and node_params[index]. `s.coder` is set
// exactly when Coding is.
template <bool Coding>
inline int16_t code_value_with(mb_level_context* ctx, const node_value_setup& s, int32_t index,
                               int16_t prediction, int32_t cell) {
  int16_t* g = ctx->node_grid + cell;
  *g = prediction;
  const residual_value v = quantise_value(s.quant, ctx->node_targets[index], prediction);
  if constexpr (Coding) {
    encode_residual_value(*s.coder, s.contexts, v, g);
  } else {
    ctx->node_bits += 8u * value_cost_table[v.m];
  }
  const int16_t r =
      reconstruct_value_at(s.quant.dequant, s.quant.octaves, prediction, v.m, v.sign != 0);
  *g = r;
  ctx->node_params[index] = r;
  return r;
}

// The inter step: the cell holds the ungated prediction; the step gates it
// by value_activity, codes, and updates value_activity.
template <bool Coding>
inline void code_inter_value_with(mb_level_context* ctx, const node_value_setup& s, int32_t index,
                                  int32_t cell) {
  const int16_t spatial = ctx->node_grid[cell];
  const int16_t r = code_value_with<Coding>(
      ctx, s, index, gate_prediction(spatial, ctx->value_activity), cell);
  ctx->value_activity = update_value_activity(ctx->value_activity, r, spatial);
}

// The value steps, one value at a time. Intra forms: the caller has put the
// prediction into the value's cell and passes it too. Inter forms: the cell
// holds the ungated prediction; the step gates it, writes the gated value
// back, codes, and updates value_activity. Each step leaves the
// reconstruction in the cell and in node_params[index].
void code_value0_intra(mb_level_context* ctx, int16_t prediction);
void code_value1_intra(mb_level_context* ctx, int16_t prediction, int32_t cell);
void code_value_intra(mb_level_context* ctx, int32_t index, int16_t prediction, int32_t cell);
void code_value0_inter(mb_level_context* ctx);
void code_value1_inter(mb_level_context* ctx, int32_t cell);
void code_value_inter(mb_level_context* ctx, int32_t index, int32_t cell);

}  // namespace vuk
