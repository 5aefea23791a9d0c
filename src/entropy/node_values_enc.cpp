#include <array>
#include <bit>
#include <cassert>

#include "entropy/node_values.h"
#include "entropy/residual_value.h"
#include "entropy/value_tables.h"

namespace vuk {

namespace {

constexpr std::array<int32_t, 16> make_quant_biases() {
  std::array<int32_t, 16> t{};
  for (int j = 1; j < 16; ++j) t[j] = 1 << (j - 1);
  return t;
}

// ceil(4096 x 2^(f/16)) for f = 0..15: the sixteenth-octave steps of a
// mantissa held in 13 bits.
constexpr uint32_t sixteenth_octaves[16] = {4096, 4278, 4467, 4665, 4871, 5087, 5312, 5548,
                                            5793, 6050, 6317, 6597, 6889, 7194, 7513, 7845};

// round(8 log2 x) = (floor(16 log2 x) + 1) >> 1, and floor(16 log2 x) is 16
// times the integer part plus the number of sixteenth-octave steps the
// mantissa has passed: exact in integers.
constexpr std::array<uint8_t, 4096> make_value_costs() {
  std::array<uint8_t, 4096> t{};
  t[0] = 6;
  for (uint32_t m = 1; m < 4096; ++m) {
    const uint32_t x = m + 1;
    const uint32_t n = static_cast<uint32_t>(std::bit_width(x)) - 1;
    const uint32_t mantissa = x << (12 - n);
    uint32_t f = 0;
    while (f < 15 && sixteenth_octaves[f + 1] <= mantissa) ++f;
    t[m] = static_cast<uint8_t>(((16 * n + f + 1) >> 1) + 8);
  }
  return t;
}

// The step every form shares once the prediction is fixed.
int16_t code_value_at(mb_level_context* ctx, int32_t index, int16_t prediction, int32_t cell) {
  int16_t* g = ctx->node_grid + cell;
  *g = prediction;
  const uint32_t q = ctx->block_quant;
  const residual_value v = quantise_value(ctx->node_targets[index], prediction, q);
  if (ctx->active_coder) {
    encode_residual_value(*ctx->active_coder, ctx->node_code, v, g, q);
  } else {
    ctx->node_bits += 8u * value_cost_table[v.m];
  }
  const int16_t r = reconstruct_value(prediction, v.m, v.sign != 0, q);
  *g = r;
  ctx->node_params[index] = r;
  return r;
}

}  // namespace

constexpr std::array<int32_t, 16> quant_bias_table = make_quant_biases();
constexpr std::array<uint8_t, 4096> value_cost_table = make_value_costs();

residual_value quantise_value(int32_t target, int32_t prediction, uint32_t q) {
  assert(q < 48);
  const int32_t d = target - prediction;
  // A positive difference is reduced by one, a negative one is not.
  uint32_t idx = d > 0 ? static_cast<uint32_t>(d - 1) : static_cast<uint32_t>(-d);
  if (idx > value_index_limit) idx = value_index_limit;
  const uint32_t sh = (q >> 2) + 4;
  const uint32_t m =
      (quant_recip_table[q & 3][idx] + static_cast<uint32_t>(quant_bias_table[sh])) >> sh;
  return {m, d < 0 ? 0xFFFFFFFFu : 0u};
}

void code_value_intra(mb_level_context* ctx, int32_t index, int16_t prediction, int32_t cell) {
  code_value_at(ctx, index, prediction, cell);
}
void code_value0_intra(mb_level_context* ctx, int16_t prediction) {
  code_value_at(ctx, 0, prediction, first_value_cell);
}
void code_value1_intra(mb_level_context* ctx, int16_t prediction, int32_t cell) {
  code_value_at(ctx, 1, prediction, cell);
}

void code_value_inter(mb_level_context* ctx, int32_t index, int32_t cell) {
  const int16_t spatial = ctx->node_grid[cell];
  const int16_t r = code_value_at(ctx, index, gate_prediction(spatial, ctx->value_activity), cell);
  ctx->value_activity = update_value_activity(ctx->value_activity, r, spatial);
}
void code_value0_inter(mb_level_context* ctx) { code_value_inter(ctx, 0, first_value_cell); }
void code_value1_inter(mb_level_context* ctx, int32_t cell) { code_value_inter(ctx, 1, cell); }

}  // namespace vuk
