// The cell rate-distortion estimate: its tables, the quantiser set-up, the
// worked examples, the tie and wrap rules, and every branch of the cost taken
// on generated windows with the kernel equal to the scalar model
// (cell_rd_model.h) in every field. The harness (cell_rd_families.cpp) runs
// the same comparison on random and extreme windows.
#include "motion/cell_rd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>

#include "core/threads.h"
#include "tests/motion/cell_rd_model.h"

namespace {

using namespace vuk;

class CellRd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

// The cell fields of two records are equal.
void expect_same_cell_fields(const block_search_context& a, const block_search_context& b) {
  EXPECT_EQ(std::memcmp(a.cell_window, b.cell_window, sizeof a.cell_window), 0);
  EXPECT_EQ(std::memcmp(a.level_grid, b.level_grid, sizeof a.level_grid), 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.quad_energy[k], b.quad_energy[k]) << k;
  EXPECT_EQ(a.level1_energy, b.level1_energy);
  EXPECT_EQ(a.dir_energy[0], b.dir_energy[0]);
  EXPECT_EQ(a.dir_energy[1], b.dir_energy[1]);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(a.dir_coefs[k], b.dir_coefs[k]) << k;
  EXPECT_EQ(a.dc_level, b.dc_level);
  EXPECT_EQ(a.dc_pred, b.dc_pred);
}

TEST(CellRdTables, ReciprocalBiasAndQuantiserIndex) {
  EXPECT_EQ(quant_recip_table[0][4095], 65520);
  EXPECT_EQ(quant_recip_table[1][4095], 55095);
  EXPECT_EQ(quant_recip_table[2][4095], 46329);
  EXPECT_EQ(quant_recip_table[3][4095], 38958);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4096; ++c)
      ASSERT_EQ(quant_recip_table[r][c],
                static_cast<uint16_t>(std::floor(16.0L * c * std::pow(2.0L, -r / 4.0L))))
          << r << "," << c;
  EXPECT_EQ(quant_bias_table[0], 0);
  for (int s = 1; s < 16; ++s) EXPECT_EQ(quant_bias_table[s], 1 << (s - 1));
  EXPECT_EQ(quant_index_of(0), 16u);
  EXPECT_EQ(quant_index_of(11711), 16u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(quant_index_of(qidx_thresholds[i]), 17u + i) << qidx_thresholds[i];
    EXPECT_EQ(quant_index_of(qidx_thresholds[i] - 1), 16u + i) << qidx_thresholds[i] - 1;
  }
  EXPECT_EQ(quant_index_of(0xFFFFFFFFu), 46u);
}

TEST_F(CellRd, QuantiserSetUp) {
  struct quant_case {
    uint32_t map_value, scale, factor;
    uint32_t threshold, rate_weight, qidx;
  };
  const quant_case cases[] = {
      {0, 256, 64, 0, 0, 16},                      // everything 0, index raised to 16
      {10, 256, 64, 320, 45, 16},                  // x = 1280 < 11712
      {366, 256, 64, 11712, 1647, 16},             // T = 11712, x = 46848: 4 thresholds
      {65535, 2048, 1024, 16776960, 2359260, 40},  // T < 2^24: the product wraps first
      {65535, 2049, 1024, 16785152, 2360412, 43},  // T >= 2^24: shifted first
  };
  for (const quant_case& q : cases) {
    SCOPED_TRACE(std::to_string(q.map_value) + " x " + std::to_string(q.scale));
    block_search_context c{};
    c.block_scale = q.scale;
    c.quant_scaling = q.factor;
    set_cell_quant(&c, q.map_value);
    EXPECT_EQ(c.cell_threshold, q.threshold);
    EXPECT_EQ(c.cell_rate_weight, q.rate_weight);
    EXPECT_EQ(c.cell_dist_weight, table_sqrt(4 * q.rate_weight));
    if (q.map_value == 366) {
      EXPECT_EQ(c.cell_qidx, 20u);
      continue;
    }
    EXPECT_EQ(c.cell_qidx, q.qidx);
  }
}

TEST_F(CellRd, ZeroWindowCostsTheCoarseLevelOnly) {
  block_search_context c{};
  c.block_scale = 256;
  c.quant_scaling = 64;
  set_cell_quant(&c, 300);
  ASSERT_GT(c.cell_threshold, 0u);
  const uint32_t cost = cell_rd_cost(&c);
  for (uint32_t e : c.quad_energy) EXPECT_EQ(e, 0u);
  EXPECT_EQ(c.level1_energy, 0u);
  EXPECT_EQ(c.dc_level, 0);
  EXPECT_EQ(c.dc_pred, 0);
  EXPECT_EQ(cost, (c.cell_rate_weight * 14 * 14) >> 13);
  EXPECT_EQ(intra_cell_rd_cost(&c), cost);
}

TEST_F(CellRd, MapValueZeroCodesEveryQuadrantDirectlyAtNoCost) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    block_search_context c{};
    for (int16_t& w : c.cell_window) w = static_cast<int16_t>(rng() % 8001) - 4000;
    c.block_scale = 256;
    c.quant_scaling = 64;
    set_cell_quant(&c, 0);
    EXPECT_EQ(c.cell_threshold, 0u);
    EXPECT_EQ(c.cell_rate_weight, 0u);
    EXPECT_EQ(c.cell_dist_weight, 0u);
    EXPECT_EQ(c.cell_qidx, 16u);
    block_search_context m = c;
    model::cell_model::branch b;
    model::cell_model{m}.cost(false, &b);
    EXPECT_EQ(b.step, 4);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b.form[k], 2) << k;
    EXPECT_EQ(cell_rd_cost(&c), 0u);
  }
}

TEST_F(CellRd, MagnitudeRulesOfTheTwoCosts) {
  block_search_context c{};
  c.cell_qidx = 20;
  c.dc_pred = 100;
  // Equal to dcp: the least bits in both costs.
  for (int k : {18, 19, 26, 27}) c.cell_window[k] = 100;
  EXPECT_EQ(intra_sample_bits(&c, 18), 4u * mv_bits_table[0]);
  EXPECT_EQ(cell_sample_bits(&c, 18), 4u * mv_bits_table[0]);
  // -50 with dcp 100: the intra rule takes the distance 150, the inter rule
  // the nearer 50 (from 0), as the intra rule does with dcp 0.
  for (int k : {20, 21, 28, 29}) c.cell_window[k] = -50;
  const uint32_t inter = cell_sample_bits(&c, 20), intra = intra_sample_bits(&c, 20);
  EXPECT_GT(intra, inter);
  c.dc_pred = 0;
  EXPECT_EQ(inter, intra_sample_bits(&c, 20));
  c.dc_pred = 100;
  for (int k : {36, 37, 44, 45}) c.cell_window[k] = 0;
  EXPECT_EQ(cell_sample_bits(&c, 36), 4u * mv_bits_table[0]);  // 0, whatever dcp is
  EXPECT_GT(intra_sample_bits(&c, 36), 4u * mv_bits_table[0]);
  // Index clamped to 0..47 after the offsets.
  c.dir_coefs[0] = c.dir_coefs[1] = 3000;
  c.cell_qidx = 16;
  const uint32_t at_8 = cell_dir_bits(&c, 4, 0);  // index 8
  c.cell_qidx = 55;
  const uint32_t at_47 = cell_dir_bits(&c, 4, 0);  // 55 - 8 = 47
  c.cell_qidx = 60;
  EXPECT_EQ(cell_dir_bits(&c, 4, 0), at_47);  // 52 clamps to 47
  EXPECT_GT(at_8, at_47);
}

// A window of 8191 with the cell at 16000: the centre of the level grid
// saturates its column sums, D reaches 32766 and D + 2 wraps to -32768.
TEST_F(CellRd, DcOfTheNextLevelWraps) {
  block_search_context c{};
  for (int r = 0; r < 8; ++r)
    for (int col = 0; col < 8; ++col)
      c.cell_window[8 * r + col] = (r >= 2 && r < 6 && col >= 2 && col < 6) ? 16000 : 8191;
  block_search_context m = c;
  analyse_cell_levels(&c);
  model::cell_model{m}.levels();
  EXPECT_EQ(c.dc_level, -8192);
  expect_same_cell_fields(c, m);
}

// Random grids and windows of a few units until the two modes of a direction
// cost the same with different coefficients: the vertical mode is kept.
TEST_F(CellRd, EqualDirectionalEnergiesKeepTheVerticalMode) {
  std::mt19937 rng(11);
  int level_ties = 0, quadrant_ties = 0;
  for (int trial = 0; trial < 200000 && (level_ties < 5 || quadrant_ties < 5); ++trial) {
    block_search_context c{};
    for (int16_t& g : c.level_grid) g = static_cast<int16_t>(rng() % 9) - 4;
    for (int16_t& w : c.cell_window) w = static_cast<int16_t>(rng() % 7) - 3;
    block_search_context m = c;
    model::cell_model mm{m};
    mm.direction();
    analyse_cell_direction(&c);
    expect_same_cell_fields(c, m);
    if (mm.level1_ev == mm.level1_eh) {
      // The horizontal coefficients are the row low-passes; are they different?
      int16_t hl[2];
      for (int r = 1; r <= 2; ++r) {
        const int16_t* g = m.level_grid + 4 * r;
        const int16_t inner = model::add_s(g[1], g[2]), outer = model::add_s(g[0], g[3]);
        hl[r - 1] = static_cast<int16_t>(
            model::add_s(model::add_s(model::sub_s(outer, inner) >> 3, inner), 1) >> 1);
      }
      if (hl[0] != c.dir_coefs[0] || hl[1] != c.dir_coefs[1]) {
        ++level_ties;
        EXPECT_EQ(c.dir_energy[0], mm.level1_ev);
      }
    }
    for (int half = 0; half < 2; ++half) {
      block_search_context q = c, qm = c;
      model::cell_model qmm{qm};
      qmm.quadrant_directions(half);
      analyse_quadrant_directions(&q, half);
      expect_same_cell_fields(q, qm);
      for (int p = 0; p < 2; ++p)
        if (qmm.quadrant_ev[p] == qmm.quadrant_eh[p]) ++quadrant_ties;
    }
  }
  EXPECT_GE(level_ties, 5);
  EXPECT_GE(quadrant_ties, 5);
}

// Windows of ramps and per-quadrant noise under quantisers of every size:
// each branch of the cost is taken (the coarse level, the level-1 direction,
// and each of the three forms in each quadrant), with the same cost and
// fields as the model, for the inter and the intra cost.
TEST_F(CellRd, EveryBranchOfTheCostMatchesTheModel) {
  std::mt19937 rng(7);
  const int amplitudes[] = {0, 1, 4, 16, 64, 256, 2048};
  for (bool intra : {false, true}) {
    SCOPED_TRACE(intra ? "intra" : "inter");
    std::set<int> seen;  // 2, 3, and 10 + 3k + form
    for (int trial = 0; trial < 20000; ++trial) {
      block_search_context c{};
      const int ax = static_cast<int>(rng() % 65) - 32, ay = static_cast<int>(rng() % 65) - 32;
      int amp[4];
      for (int& a : amp) a = amplitudes[rng() % 7];
      for (int r = -2; r <= 5; ++r)
        for (int col = -2; col <= 5; ++col) {
          const int a = amp[(r >= 2 ? 2 : 0) + (col >= 2 ? 1 : 0)];
          const int noise = a ? static_cast<int>(rng() % (2 * a + 1)) - a : 0;
          const int base = intra ? 2048 : 0;
          c.cell_window[(r + 2) * 8 + col + 2] =
              static_cast<int16_t>(base + ax * col + ay * r + noise);
        }
      c.block_scale = 1 + rng() % 1024;
      c.quant_scaling = 1 + rng() % 128;
      set_cell_quant(&c, rng() % 4096);
      block_search_context m = c;
      model::cell_model::branch b;
      const uint32_t expected = model::cell_model{m}.cost(intra, &b);
      const uint32_t got = intra ? intra_cell_rd_cost(&c) : cell_rd_cost(&c);
      ASSERT_EQ(got, expected) << "trial " << trial;
      expect_same_cell_fields(c, m);
      if (b.step < 4) seen.insert(b.step);
      for (int k = 0; k < 4; ++k)
        if (b.form[k] >= 0) seen.insert(10 + 3 * k + b.form[k]);
    }
    for (int branch : {2, 3}) EXPECT_TRUE(seen.count(branch)) << "step " << branch;
    for (int k = 0; k < 4; ++k)
      for (int form = 0; form < 3; ++form)
        EXPECT_TRUE(seen.count(10 + 3 * k + form)) << "quadrant " << k << " form " << form;
  }
}

}  // namespace
