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

// One value step outside a node coder: the node's set-up taken for this value.
int16_t code_value_at(mb_level_context* ctx, int32_t index, int16_t prediction, int32_t cell) {
  const node_value_setup s = node_value_setup_of(ctx);
  return s.coder ? code_value_with<true>(ctx, s, index, prediction, cell)
                 : code_value_with<false>(ctx, s, index, prediction, cell);
}

}  // namespace

constexpr std::array<int32_t, 16> quant_bias_table = make_quant_biases();
constexpr std::array<uint8_t, 4096> value_cost_table = make_value_costs();

residual_value quantise_value(int32_t target, int32_t prediction, uint32_t q) {
  return quantise_value(value_quantiser_of(q), target, prediction);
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
  const node_value_setup s = node_value_setup_of(ctx);
  if (s.coder)
    code_inter_value_with<true>(ctx, s, index, cell);
  else
    code_inter_value_with<false>(ctx, s, index, cell);
}
void code_value0_inter(mb_level_context* ctx) { code_value_inter(ctx, 0, first_value_cell); }
void code_value1_inter(mb_level_context* ctx, int32_t cell) { code_value_inter(ctx, 1, cell); }

}  // namespace vuk
