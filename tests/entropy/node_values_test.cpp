#include "entropy/node_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "entropy/plane_coder.h"
#include "entropy/plane_directions.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "entropy/value_tables.h"
#include "tests/core/level_fixture.h"
#include "tests/entropy/coded_plane.h"

namespace vuk {
namespace {

using test::fresh_context;

TEST(NodeValues, Predictor) {
  const struct {
    int above, left, above_right, above_left, expect;
  } rows[] = {
      {100, 100, 100, 100, 100},
      {2000, 1000, 3000, 500, (4000 + 2000 + 3000 - 500 + 2) >> 2},
      {-1, -1, 0, 0, -1},  // the shift floors
      {0, 0, 1, 0, 0},     // rounding: (1 + 2) >> 2
      {0, 0, 2, 0, 1},
      {0, 0, -3, 0, -1},
      {0, 0, 0, 2, 0},
      {0, 0, 0, 3, -1},
      // Truncated to 16 bits, not saturated.
      {32767, 32767, 32767, -32768, static_cast<int16_t>(49151)},
  };
  for (const auto& r : rows) {
    int16_t g[64] = {};
    g[1] = static_cast<int16_t>(r.above);
    g[8] = static_cast<int16_t>(r.left);
    g[2] = static_cast<int16_t>(r.above_right);
    g[0] = static_cast<int16_t>(r.above_left);
    EXPECT_EQ(predict_value(g + first_value_cell), r.expect) << r.above << " " << r.left;
  }
}

TEST(NodeValues, QuantiseAndReconstruct) {
  const struct {
    uint32_t q;
    int32_t prediction, target;
    uint32_t m;
    bool negative;
    int16_t r;
  } rows[] = {
      {10, 2000, 2100, 18, false, 2102},  // idx 99 -> 1120, (1120 + 32) >> 6, 72 -> 102
      {10, 2000, 1900, 18, true, 1898},   // idx 100 -> 1131
      {0, 500, 501, 0, false, 500},       // +1 is reduced to 0
      {0, 500, 499, 1, true, 499},        // -1 is not
      {0, 500, 505, 4, false, 504},       // +d comes back as d - 1
      {0, 0, 4200, 4095, false, 4095},    // idx capped at 4095
      {47, 0, 30000, 1, false, 3444},     // the largest step: 2048 x 2^0.75
      {47, 0, -30000, 1, true, -3444},   {13, 100, 100, 0, false, 100},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.q << " " << r.prediction << " " << r.target);
    const residual_value v = quantise_value(r.target, r.prediction, r.q);
    EXPECT_EQ(v.m, r.m);
    EXPECT_EQ(v.sign, r.negative ? symbol_low : symbol_high);
    EXPECT_EQ(reconstruct_value(r.prediction, v.m, v.sign != 0, r.q), r.r);
  }
  // Magnitudes whose scaled value passes 4095 reconstruct 4095 away.
  EXPECT_EQ(reconstruct_value(0, 2, false, 47), 4095);
  EXPECT_EQ(reconstruct_value(0, 3, true, 47), -4095);
  EXPECT_EQ(reconstruct_value(0, 5, false, 13), 48);
  EXPECT_EQ(reconstruct_value(1000, 32767, false, 0), 5095);
  // Truncated to 16 bits.
  EXPECT_EQ(reconstruct_value(32000, 4095, false, 0), static_cast<int16_t>(36095));
}

TEST(NodeValues, Activity) {
  const struct {
    int32_t a, r, prediction, expect;
  } rows[] = {
      {100, 50, 30, 102},  // 100 + 50 - 35 - 13
      {0, 0, 0, 0},
      {0, -40, 0, 40 - 70 - 0},
      {-20, 10, 10, -20 + 10 - 0 - ((-16) >> 3)},
      {-5, 0, 1, -5 + 0 - 1 - ((-1) >> 3)},  // flooring shifts
  };
  for (const auto& r : rows) {
    EXPECT_EQ(update_value_activity(r.a, r.r, r.prediction), r.expect) << r.a << " " << r.r;
  }
}

// A plane with its own range encoder, and the level context of one node.
struct node_rig : test::coded_plane {
  std::unique_ptr<mb_level_context> ctx = fresh_context();
  explicit node_rig(bool coding) { ctx->active_coder = coding ? pc.get() : nullptr; }
};

enum class form { intra, inter };

struct node_case {
  form kind;
  uint32_t code, q;
  std::vector<int32_t> cells;
  std::vector<int16_t> targets;
  int16_t context;  // every context cell
};

// Runs one node through the value steps as a mode coder would: writes each
// value's prediction into its cell, then calls the step (the 0 and 1 forms
// for the first two values). Returns what each value should code, with the
// contexts it should code with.
struct expected_value {
  residual_value v;
  residual_contexts contexts;
};
std::vector<expected_value> run_node(mb_level_context* ctx, const node_case& n) {
  ctx->node_code = n.code;
  ctx->block_quant = n.q;
  ctx->node_targets = n.targets.data();
  ctx->node_bits = 0;
  for (int32_t c : {0, 1, 2, 3, 4, 5, 8, 16, 24, 32}) ctx->node_grid[c] = n.context;
  std::vector<expected_value> out;
  for (size_t i = 0; i < n.cells.size(); ++i) {
    const int32_t cell = n.cells[i];
    const int16_t spatial = predict_value(ctx->node_grid + cell);
    const int16_t used =
        n.kind == form::inter ? gate_prediction(spatial, ctx->value_activity) : spatial;
    int16_t seen[64];
    std::memcpy(seen, ctx->node_grid, sizeof(seen));
    seen[cell] = used;
    out.push_back({quantise_value(n.targets[i], used, n.q),
                   residual_value_contexts(seen + cell, n.code, n.q)});
    ctx->node_grid[cell] = spatial;
    const int32_t k = static_cast<int32_t>(i);
    if (n.kind == form::intra) {
      if (k == 0 && cell == first_value_cell) {
        code_value0_intra(ctx, spatial);
      } else if (k == 1) {
        code_value1_intra(ctx, spatial, cell);
      } else {
        code_value_intra(ctx, k, spatial, cell);
      }
    } else {
      if (k == 0 && cell == first_value_cell) {
        code_value0_inter(ctx);
      } else if (k == 1) {
        code_value1_inter(ctx, cell);
      } else {
        code_value_inter(ctx, k, cell);
      }
    }
  }
  return out;
}

const std::vector<node_case>& node_cases() {
  static const std::vector<node_case> cases = {
      {form::intra, 0, 10, {9}, {2100}, 2000},
      {form::intra, 1, 0, {9, 10, 17, 18}, {30, -7, 4000, 12}, 20},
      {form::intra, 18, 20, {9, 10}, {-3000, 2500}, 2048},
      {form::inter, 9, 8, {9, 10, 17, 18}, {300, 280, 260, -900}, 250},
      {form::inter, 26, 33, {9, 10}, {-1200, 40}, -100},
      {form::inter, 63, 47, {9, 17, 25, 33}, {1000, 1000, 1000, 1000}, 1000},
      {form::intra, 55, 2, {9, 10}, {5, 4}, 0},
  };
  return cases;
}

// Counting runs the same steps as coding: the same reconstructions, grid and
// activity, and a cost of 8 x value_cost_table per value; coding writes what
// the decoder reads back with the contexts the values saw.
TEST(NodeValues, CountingEqualsCoding) {
  node_rig counting(false), coding(true);
  std::vector<expected_value> coded;
  for (const node_case& n : node_cases()) {
    SCOPED_TRACE(n.code);
    const auto expect = run_node(counting.ctx.get(), n);
    const auto again = run_node(coding.ctx.get(), n);
    uint32_t bits = 0;
    for (const expected_value& x : expect) bits += 8u * value_cost_table[x.v.m];
    EXPECT_EQ(counting.ctx->node_bits, bits);
    EXPECT_EQ(coding.ctx->node_bits, 0u);
    EXPECT_EQ(std::memcmp(counting.ctx->node_params, coding.ctx->node_params, 8), 0);
    EXPECT_EQ(std::memcmp(counting.ctx->node_grid, coding.ctx->node_grid, 128), 0);
    EXPECT_EQ(counting.ctx->value_activity, coding.ctx->value_activity);
    for (size_t i = 0; i < n.cells.size(); ++i) {
      EXPECT_EQ(counting.ctx->node_params[i], counting.ctx->node_grid[n.cells[i]]);
    }
    coded.insert(coded.end(), again.begin(), again.end());
  }
  // Counting touches no coder.
  EXPECT_EQ(counting.e.out, counting.out.data());
  EXPECT_EQ(counting.e.low, 0u);

  test::reading_plane reader(coding.finish());
  const plane_decoding dir(*reader.pc);
  for (const expected_value& x : coded) {
    const residual_value back = code_residual_value(dir, x.contexts, {0, 0});
    EXPECT_EQ(back.m, x.v.m);
    if (x.v.m) {
      EXPECT_EQ(back.sign, x.v.sign);
    }
  }
  EXPECT_EQ(reader.d.overrun, 0u);
}

// The worked value step through the step function, counting: q = 10,
// P = 2000, t = 2100 codes m = 18 (336 eighths of a bit) and rebuilds 2102.
TEST(NodeValues, WorkedStep) {
  auto ctx = fresh_context();
  const int16_t targets[] = {2100, 1900};
  ctx->node_targets = targets;
  ctx->block_quant = 10;
  code_value0_intra(ctx.get(), 2000);
  EXPECT_EQ(ctx->node_params[0], 2102);
  EXPECT_EQ(ctx->node_grid[first_value_cell], 2102);
  EXPECT_EQ(ctx->node_bits, 336u);
  code_value1_intra(ctx.get(), 2000, grid_cell(1, 2));
  EXPECT_EQ(ctx->node_params[1], 1898);
  EXPECT_EQ(ctx->node_grid[grid_cell(1, 2)], 1898);
  EXPECT_EQ(ctx->node_bits, 672u);
  EXPECT_EQ(ctx->value_activity, 0);  // intra values leave it alone
}

// Inter values: with no positive activity the prediction is 0 (the cell
// holds 0 while the value is coded), and the activity still follows the
// ungated prediction's error.
TEST(NodeValues, InterGating) {
  const struct {
    int32_t activity;
    int16_t spatial, target;
    int16_t used;
  } rows[] = {
      {0, 1000, 1000, 0},
      {-50, 1000, 1000, 0},
      {1, 1000, 1000, 1000},
      {400, -700, -650, -700},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.activity);
    node_rig rig(true);
    mb_level_context* ctx = rig.ctx.get();
    ctx->node_targets = &r.target;
    ctx->block_quant = 4;
    ctx->node_code = 8;
    ctx->value_activity = r.activity;
    ctx->node_grid[first_value_cell] = r.spatial;
    code_value0_inter(ctx);
    const residual_value v = quantise_value(r.target, r.used, 4);
    const int16_t rec = reconstruct_value(r.used, v.m, v.sign != 0, 4);
    EXPECT_EQ(ctx->node_params[0], rec);
    EXPECT_EQ(ctx->value_activity, update_value_activity(r.activity, rec, r.spatial));
    // The zero flag went to the context of the gated prediction: from fresh
    // contexts it is the only fine context of its set touched so far.
    int16_t seen[64] = {};
    seen[first_value_cell] = r.used;
    const uint32_t t = residual_value_contexts(seen + first_value_cell, 8, 4).level;
    EXPECT_EQ(rig.pc->contexts[value_level_contexts.offset + t].count, 1);
  }
}

}  // namespace
}  // namespace vuk
