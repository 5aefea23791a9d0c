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
#include <cstdint>

#include "core/level_context.h"
#include "entropy/residual_value.h"
#include "entropy/value_tables.h"

namespace vuk {

constexpr int32_t grid_cell(int32_t row, int32_t column) { return 8 * row + column; }
constexpr int32_t first_value_cell = grid_cell(1, 1);

// (2 above + 2 left + above-right - above-left + 2) >> 2 over the cells
// around `cell`, truncated to 16 bits.
int16_t predict_value(const int16_t* cell);

// Inter values use their spatial prediction only while the running activity
// is positive.
inline int16_t gate_prediction(int16_t prediction, int32_t activity) {
  return activity > 0 ? prediction : int16_t{0};
}

// The prediction moved by the dequantised magnitude m, away from it in the
// direction of the sign, truncated to 16 bits.
int16_t reconstruct_value(int32_t prediction, uint32_t m, bool negative, uint32_t q);

// The running activity after an inter value r whose ungated prediction was
// `prediction`: it gains |r|, loses 7/4 of the prediction's error and decays
// by one eighth.
int32_t update_value_activity(int32_t activity, int32_t r, int32_t prediction);

// Encoder only from here on.

// Estimated cost of a magnitude in eighths of a bit: 6 for 0, else
// round(8 log2(m + 1)) + 8.
extern const std::array<uint8_t, 4096> value_cost_table;

// The magnitude (0..4095) of target - prediction in steps of q, and its
// sign (all ones when the target lies below the prediction).
residual_value quantise_value(int32_t target, int32_t prediction, uint32_t q);

// The value steps. Intra forms: the caller has put the prediction into the
// value's cell and passes it too. Inter forms: the cell holds the ungated
// prediction; the step gates it, writes the gated value back, codes, and
// updates value_activity. Each step leaves the reconstruction in the cell
// and in node_params[index].
void code_value0_intra(mb_level_context* ctx, int16_t prediction);
void code_value1_intra(mb_level_context* ctx, int16_t prediction, int32_t cell);
void code_value_intra(mb_level_context* ctx, int32_t index, int16_t prediction, int32_t cell);
void code_value0_inter(mb_level_context* ctx);
void code_value1_inter(mb_level_context* ctx, int32_t cell);
void code_value_inter(mb_level_context* ctx, int32_t index, int32_t cell);

}  // namespace vuk
