// The pyramid evaluators on hand-built blocks: where each part lies, the
// window tests of the _win members (a part outside costs 2^29 plus the
// vector cost), equal costs keeping the earlier vector, the vector cost and
// the lookups. The harness (pyramid_evaluators_families.cpp) compares every
// member with the model on random data.
#include "motion/pyramid_evaluators.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/threads.h"

namespace {

using namespace vuk;

struct block_pair {
  static constexpr int pitch = 24;
  std::vector<int16_t> src = std::vector<int16_t>(16 * pitch, 0);
  std::vector<int16_t> cand = std::vector<int16_t>(16 * pitch, 0);
  pyramid_search_context ctx{};
  block_pair() {
    ctx.src = src.data();
    ctx.cand = cand.data();
    ctx.pitch = pitch;
    ctx.pitch_bytes = 2 * pitch;
    ctx.lvl_min_x = ctx.lvl_min_y = -10;
    ctx.lvl_max_x = ctx.lvl_max_y = 10;
    for (part_best_entry& p : ctx.part_best) p = {0xDEAD, 0xFFFFFFFF};
  }
};

class PyramidEvaluators : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

// One candidate sample differs by 1 at (x, y): the part holding it costs 1,
// the others 0. Each member's parts, by the part holding each sample.
TEST_F(PyramidEvaluators, PartsCoverTheirSamples) {
  for (const pyramid_evaluator_member& m : pyramid_evaluator_members) {
    SCOPED_TRACE(std::string(m.name));
    const bool split_x = m.layout == part_layout::left_right || m.layout == part_layout::quadrants;
    const bool split_y = m.layout == part_layout::top_bottom || m.layout == part_layout::quadrants;
    for (int y = 0; y < m.height; ++y)
      for (int x = 0; x < m.width; ++x) {
        block_pair b;
        b.cand[y * block_pair::pitch + x] = 1;
        m.fn(&b.ctx);
        const int part = (split_y && y >= first_part_extent(m.height) ? 2 : 0) +
                         (split_x && x >= first_part_extent(m.width) ? 1 : 0);
        for (int p = 0; p < 4; ++p) {
          const bool used = p == 0 || (p == 1 && split_x) || (p == 2 && split_y) ||
                            (p == 3 && split_x && split_y);
          const uint32_t expected = !used ? 0xFFFFFFFF : (p == part ? 1u : 0u);
          ASSERT_EQ(b.ctx.part_best[p].cost, expected) << x << "," << y << " part " << p;
        }
        if (!split_x && !split_y) {
          ASSERT_EQ(b.ctx.dist, 1u);
        }
      }
  }
}

TEST_F(PyramidEvaluators, PartSizesOfTheSplitMembers) {
  EXPECT_EQ(first_part_extent(8), 4);
  EXPECT_EQ(first_part_extent(12), 8);
  EXPECT_EQ(first_part_extent(16), 8);
  EXPECT_EQ(first_part_extent(4), 2);
}

// At start_x = lvl_min_x the left part is not measured: 2^29 plus the vector
// cost; the right part is. Each test is strict and per part.
TEST_F(PyramidEvaluators, WindowedPartsOutsideCostTwoToTheTwentyNine) {
  struct win_case {
    const char* member;
    int x, y;
    bool measured[4];
  };
  const win_case cases[] = {
      {"pyr_cand_cost_lr_win_8x4", -10, 0, {false, true, false, false}},
      {"pyr_cand_cost_lr_win_8x4", 10, 0, {true, false, false, false}},
      {"pyr_cand_cost_lr_win_8x4", -9, 10, {true, true, false, false}},  // no vertical test
      {"pyr_cand_cost_tb_win_4x12", 0, -10, {false, false, true, false}},
      {"pyr_cand_cost_tb_win_4x12", 0, 10, {true, false, false, false}},
      {"pyr_cand_cost_quad_win_16x16", -10, -10, {false, false, false, true}},
      {"pyr_cand_cost_quad_win_16x16", 10, 9, {true, false, true, false}},
      {"pyr_cand_cost_quad_win_16x16", 0, 10, {true, true, false, false}},
      {"pyr_cand_cost_quad_16x16", -10, -10, {true, true, true, true}},  // no window test
  };
  for (const win_case& k : cases) {
    SCOPED_TRACE(std::string(k.member) + " at " + std::to_string(k.x) + "," + std::to_string(k.y));
    block_pair b;
    b.ctx.start_x = k.x;
    b.ctx.start_y = k.y;
    b.ctx.lambda = 1;
    b.ctx.shift = 2;
    const uint32_t bits = mv_bits(magnitude32(4 * k.x)) + mv_bits(magnitude32(4 * k.y));
    const uint32_t vc = bits * bits;
    pyramid_evaluator(k.member)(&b.ctx);
    const pyramid_evaluator_member* m = nullptr;
    for (const pyramid_evaluator_member& e : pyramid_evaluator_members)
      if (e.name == k.member) m = &e;
    for (int p = 0; p < 4; ++p) {
      const bool used = p == 0 || m->layout == part_layout::quadrants ||
                        (m->layout == part_layout::left_right && p == 1) ||
                        (m->layout == part_layout::top_bottom && p == 2);
      if (!used) continue;
      EXPECT_EQ(b.ctx.part_best[p].cost, (k.measured[p] ? 0u : 0x20000000u) + vc) << p;
    }
  }
}

// A candidate whose cost equals a part's best leaves that part's vector; a
// cheaper one takes it, packed as (x & 0xFFFF) | (y << 16).
TEST_F(PyramidEvaluators, EqualCostsKeepTheEarlierVector) {
  block_pair b;
  b.ctx.start_x = 3;
  b.ctx.start_y = -2;
  pyr_cand_cost_quad_8x8(&b.ctx);
  EXPECT_EQ(b.ctx.part_best[3].vec, pack_level_vector(3, -2));
  EXPECT_EQ(pack_level_vector(3, -2), 0xFFFE0003u);
  b.ctx.start_x = -1;
  b.ctx.start_y = 1;
  pyr_cand_cost_quad_8x8(&b.ctx);  // same cost 0 everywhere (lambda 0)
  for (const part_best_entry& p : b.ctx.part_best) EXPECT_EQ(p.vec, pack_level_vector(3, -2));
  b.ctx.part_best[1].cost = 1;
  pyr_cand_cost_quad_8x8(&b.ctx);
  EXPECT_EQ(b.ctx.part_best[1].vec, pack_level_vector(-1, 1));
  EXPECT_EQ(b.ctx.part_best[0].vec, pack_level_vector(3, -2));
}

TEST_F(PyramidEvaluators, VectorCostWrapsAndClampsLikeTheTables) {
  pyramid_search_context c{};
  c.start_x = 5;
  c.pred_x = -3;
  c.shift = 4;  // (5 + 3) << 4 = 128 quarter samples
  c.lambda = 7;
  c.cost_shift = 2;
  const uint32_t b = mv_bits(128) + mv_bits(0);
  EXPECT_EQ(pyramid_vector_cost(c, 5, 0), (b * b * 7) >> 2);
  // Far beyond 32767 quarter samples: the last coarse entry.
  c.pred_x = -30000;
  EXPECT_EQ(pyramid_vector_cost(c, 5, 0), (134u * 134u * 7) >> 2);
  c.lambda = 0x10000000;
  c.cost_shift = 0;
  EXPECT_EQ(pyramid_vector_cost(c, 5, 0), 134u * 134u * 0x10000000u);  // wraps
}

TEST(PyramidEvaluatorList, LookupsAndNames) {
  EXPECT_EQ(pyramid_evaluator(part_layout::quadrants, 12, 16, true), pyr_cand_cost_quad_win_12x16);
  EXPECT_EQ(pyramid_evaluator(part_layout::single_small, 4, 4, false), pyr_cand_cost_4x4_small);
  EXPECT_EQ(pyramid_evaluator(part_layout::single, 8, 8, true), nullptr);
  EXPECT_EQ(pyramid_evaluator("pyr_cand_cost_tb_8x16"), pyr_cand_cost_tb_8x16);
  int windowed = 0;
  for (const pyramid_evaluator_member& m : pyramid_evaluator_members) {
    windowed += m.windowed;
    const char* form = m.layout == part_layout::left_right   ? "lr_"
                       : m.layout == part_layout::top_bottom ? "tb_"
                       : m.layout == part_layout::quadrants  ? "quad_"
                                                             : "";
    const std::string name = std::string("pyr_cand_cost_") + form + (m.windowed ? "win_" : "") +
                             std::to_string(m.width) + "x" + std::to_string(m.height) +
                             (m.layout == part_layout::single_small ? "_small" : "");
    EXPECT_EQ(m.name, name);
  }
  EXPECT_EQ(windowed, 15);
}

}  // namespace
