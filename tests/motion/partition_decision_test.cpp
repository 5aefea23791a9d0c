// The partition decision of the 32x32, 16x16 and 8x8 levels with recording
// search and evaluator doubles: penalties, caps and ties, the candidates a
// split mask leaves, the half searches of marked blocks, the 8x8 level's
// quarters and chroma cost, re-costing and the vectors a level copies.
#include "motion/partition_decision.h"

#include <gtest/gtest.h>

#include <string>

#include "motion/rd_kernels.h"
#include "tests/motion/decision_rig.h"

namespace vuk {
namespace {

using testing_rig::decision_rig;

constexpr uint32_t big = 0x100000;

// lambda 16, sub_me_mode 0. 8x8: Pw 112, C = (18 I >> 4) + 500. 16x16:
// Pw 28, Ps 56, C = 480 + (18 I >> 4). With every intra cost 1600 the caps
// are 2300 and 2280.
struct tie_case {
  const char* what;
  uint32_t whole16, whole8;  // E of the 16x16 block, E of each 8x8 child
  uint8_t marked;            // the 16x16 block's shape byte
  uint8_t want_shape;
  uint32_t want_cost;
};

TEST(PartitionDecision, PenaltiesCapsAndTiesAtSixteen) {
  const tie_case cases[] = {
      // Children 145 + 112 = 257 each: 1028 = Ew + Pw, a tie stays whole.
      {"tie at Ew + Pw", 1000, 145, 1, 0, 1028},
      {"one below", 1000, 144, 1, 1, 1024},
      // Ew capped at C = 2280; the split 4 x 570 = 2280 equals C and loses.
      {"split equal to C", 5000, 458, 1, 0, 2308},
      {"split below C", 5000, 457, 1, 1, 2276},
      {"not marked", 1000, 0, 0, 0, 1028},
  };
  for (const tie_case& k : cases) {
    SCOPED_TRACE(k.what);
    decision_rig rig(64, 64);
    for (uint32_t& i : rig.scratch.intra8) i = 1600;
    for (uint32_t& i : rig.scratch.intra16) i = 1600;
    rig.entry(0, grid16, 0).whole = {3, -5, k.whole16};
    rig.shape(grid16, 0) = k.marked;
    for (int32_t b : {0, 1, 8, 9}) {
      rig.entry(0, grid8, b).whole = {int16_t(b), 7, k.whole8};
      rig.shape(grid8, b) = k.marked ? 0 : 5;  // a child not decided keeps its byte
    }
    decide_partitions_16x16(&rig.ctx(), 0, 0, 0, &rig.scratch, 2);
    EXPECT_EQ(rig.shape(grid16, 0), k.want_shape);
    EXPECT_EQ(rig.scratch.cost16[2], k.want_cost);
    EXPECT_EQ(rig.scratch.split16, k.want_shape != 0 ? 4u : 0u);
    EXPECT_TRUE(rig.record.searches.empty());
    EXPECT_TRUE(rig.record.evaluations.empty()) << "sub_me_mode 0 re-costs nothing";
    for (int32_t b : {0, 1, 8, 9}) EXPECT_EQ(rig.shape(grid8, b), k.marked ? 0 : 5);
    // A whole block's vector in all its cells; a split keeps the children's.
    for (int32_t r = 0; r < 4; ++r)
      for (int32_t c = 0; c < 4; ++c) {
        const scored_vector& v = rig.cell(c, r);
        const int16_t want_x = k.want_shape == 0 ? 3 : int16_t(c / 2 + 8 * (r / 2));
        EXPECT_EQ(v.x, want_x) << c << "," << r;
        EXPECT_EQ(v.y, k.want_shape == 0 ? -5 : 7);
      }
  }
}

// The shapes a split mask leaves: a half only over unsplit quarters.
TEST(PartitionDecision, CandidatesEachSplitMaskLeaves) {
  const uint32_t quarters[4] = {1, 2, 3, 4}, halves[4] = {5, 6, 7, 8};
  const uint32_t penalty[8] = {0, 100, 200, 300, 400, 500, 600, 700};
  for (uint32_t mask = 0; mask < 16; ++mask) {
    SCOPED_TRACE(mask);
    const split_candidates s = form_split_candidates(quarters, halves, penalty, mask, true);
    uint32_t want = 1u << 1;
    if (mask == 0) want |= 0b1100;
    if ((mask & 0b0101) == 0) want |= 1u << 4;
    if ((mask & 0b1010) == 0) want |= 1u << 5;
    if ((mask & 0b0011) == 0) want |= 1u << 6;
    if ((mask & 0b1100) == 0) want |= 1u << 7;
    EXPECT_EQ(s.allowed, want);
    const bool alone =
        mask == 6 || mask == 7 || mask == 9 || mask == 11 || mask == 13 || mask == 14 || mask == 15;
    EXPECT_EQ(s.allowed == 2u, alone);
    EXPECT_EQ(needed_halves(mask) == 0, alone);
  }
  const split_candidates s = form_split_candidates(quarters, halves, penalty, 0, true);
  const uint32_t want_cost[8] = {
      0, 110, 211, 315, 5 + 2 + 4 + 400, 6 + 1 + 3 + 500, 7 + 3 + 4 + 600, 8 + 1 + 2 + 700};
  for (int k = 1; k < 8; ++k) EXPECT_EQ(s.cost[k], want_cost[k]) << k;
  EXPECT_EQ(form_split_candidates(quarters, halves, penalty, 0, false).allowed, 2u);
}

// A marked 16x16 block whose children stay whole (257 each, shape 1 costs
// 1028; E 2000 with Pw 28): its halves are searched in order, left and
// right (8x16) then top and bottom (16x8), at the block's place, and the
// first cheapest candidate wins. Ps = 56, Ps >> 1 = 28.
struct half_case {
  uint32_t l, r, t, b;
  uint8_t want_shape;
  uint32_t want_cost;
};

TEST(PartitionDecision, HalvesOfAMarkedBlock) {
  const half_case cases[] = {
      {100, 100, big, big, 2, 256},
      {big, big, 100, 100, 3, 256},
      {100, big, big, big, 4, 100 + 514 + 28},
      {big, 100, big, big, 5, 642},
      {big, big, 100, big, 6, 642},
      {big, big, big, 100, 7, 642},
      {big, big, big, big, 1, 1028},
      {100, 100, 100, 100, 2, 256},  // a tie keeps the first
  };
  for (const half_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.l) + " " + std::to_string(k.r) + " " + std::to_string(k.t) + " " +
                 std::to_string(k.b));
    decision_rig rig(128, 64);
    for (uint32_t& i : rig.scratch.intra8) i = 1600;
    for (uint32_t& i : rig.scratch.intra16) i = 1600;
    rig.at_superblock(1, 0);
    // The 16x16 block (1, 1) of superblock (1, 0): grid position (5, 1).
    const int32_t b16 = rig.index(grid16, 5, 1);
    rig.entry(0, grid16, b16).whole.cost = 2000;
    rig.shape(grid16, b16) = 1;
    for (int32_t c : {10, 11})
      for (int32_t r : {2, 3})
        rig.entry(0, grid8, rig.index(grid8, c, r)).whole = {int16_t(c), int16_t(r), 145};
    rig.mark_halves(grid16, 5, 1);
    const uint32_t costs[4] = {k.l, k.r, k.t, k.b};
    std::copy(costs, costs + 4, rig.record.half_cost[level16]);
    decide_partitions_16x16(&rig.ctx(), 4, 1, 1, &rig.scratch, 3);
    EXPECT_EQ(rig.shape(grid16, b16), k.want_shape);
    EXPECT_EQ(rig.scratch.cost16[3], k.want_cost);
    ASSERT_EQ(rig.record.searches.size(), 4u);
    const int32_t child0 = rig.index(grid8, 10, 2);
    for (int h = 0; h < 4; ++h) {
      const testing_rig::half_search_call& s = rig.record.searches[size_t(h)];
      EXPECT_EQ(s.level, level16);
      EXPECT_EQ(s.half, h);
      EXPECT_EQ(s.child0, child0);
      EXPECT_EQ(s.parent, b16);
      EXPECT_EQ(s.walk_col, 5);
      EXPECT_EQ(s.walk_row, 1);
      EXPECT_EQ(s.walk_cols, 8);
      EXPECT_EQ(s.entry_cols, 8);
      EXPECT_EQ(s.child_cols, 16);
      // Block at (80, 16) of 128x64: -8 - 80, min(128 - 80 - 16 + 8, 8160).
      EXPECT_EQ(s.win_min_x, -88);
      EXPECT_EQ(s.win_max_x, 40);
      EXPECT_EQ(s.win_min_y, -24);
      EXPECT_EQ(s.win_max_y, 40);
      EXPECT_EQ(s.part_extent[0], -1);
      EXPECT_EQ(s.part_extent[1], -1);
    }
    // The superblock's walk is back.
    EXPECT_EQ(rig.ctx().walk_col, 1);
    EXPECT_EQ(rig.ctx().walk_row, 0);
    EXPECT_EQ(rig.ctx().walk_cols, 2);
    // A split shape copies no vectors at this level: the cells keep the
    // whole children's.
    EXPECT_EQ(rig.cell(20, 4).x, 10);
    EXPECT_EQ(rig.cell(23, 7).y, 3);
  }
}

// A 16x16 block whose children 1 and 2 chose quarters (split mask 6) can
// only split into quarters: no half is searched.
TEST(PartitionDecision, SplitChildrenLeaveNoHalfToSearch) {
  decision_rig rig(64, 64);
  for (uint32_t& i : rig.scratch.intra8) i = 1600;
  for (uint32_t& i : rig.scratch.intra16) i = 1600;
  rig.entry(0, grid16, 0).whole.cost = 5000;
  rig.shape(grid16, 0) = 1;
  rig.mark_halves(grid16, 0, 0);
  for (int32_t b : {0, 9}) rig.entry(0, grid8, b).whole.cost = 100;
  for (int32_t b : {1, 8}) {  // 8x8 children 1 and 2: cheap quarters win
    rig.shape(grid8, b) = 1;
    rig.entry(0, grid8, b).whole.cost = 2000;
    const int32_t c0 = 2 * (b / 8) * 16 + 2 * (b % 8);
    for (int32_t d : {0, 1, 16, 17}) rig.entry(0, grid4, c0 + d).whole.cost = 10;
  }
  decide_partitions_16x16(&rig.ctx(), 0, 0, 0, &rig.scratch, 0);
  EXPECT_EQ(rig.scratch.split8, 6u);
  EXPECT_EQ(rig.shape(grid8, 1), 1);
  EXPECT_EQ(rig.shape(grid8, 8), 1);
  EXPECT_TRUE(rig.record.searches.empty());
  EXPECT_EQ(rig.shape(grid16, 0), 1);
  // Children 0 and 3: 100 + 112; children 1 and 2: 40 + Pq 448.
  EXPECT_EQ(rig.scratch.cost16[0], 2 * 212u + 2 * 488u);
}

// The 8x8 level: a marked block searches all four halves (4x8 left, right,
// 8x4 top, bottom) whatever its quarters cost, with run_origin at the run's
// first superblock (x 8, and 8 rows down) during the searches; M = (Pq + Ph)
// >> 1 = (448 + 224) >> 1 = 336 for the one-half shapes; the whole halves
// give their vectors to the cells they cover.
struct eight_case {
  uint32_t q;  // each 4x4 cell
  uint32_t l, r, t, b;
  uint8_t want_shape;
  uint32_t want_cost;
};

TEST(PartitionDecision, EightByEightHalvesAndQuarters) {
  const eight_case cases[] = {
      {0, big, big, big, big, 1, 448},  // cheap quarters: the halves are still searched
      {100, 10, 10, big, big, 2, 10 + 10 + 224},
      {100, big, big, 10, 10, 3, 244},
      {100, 10, big, big, big, 4, 10 + 200 + 336},
      {100, big, 10, big, big, 5, 546},
      {100, big, big, 10, big, 6, 546},
      {100, big, big, big, 10, 7, 546},
  };
  for (const eight_case& k : cases) {
    SCOPED_TRACE(int(k.want_shape));
    decision_rig rig(128, 128);
    for (uint32_t& i : rig.scratch.intra8) i = 1600;
    rig.at_superblock(1, 1);
    // 8x8 block (3, 2) of superblock (1, 1): grid position (11, 10).
    const int32_t b8 = rig.index(grid8, 11, 10);
    rig.entry(0, grid8, b8).whole = {-7, 9, 2000};
    rig.shape(grid8, b8) = 1;
    rig.mark_halves(grid8, 11, 10);
    for (int32_t c : {22, 23})
      for (int32_t r : {20, 21}) rig.cell(c, r) = {int16_t(c), int16_t(r), k.q};
    const uint32_t costs[4] = {k.l, k.r, k.t, k.b};
    std::copy(costs, costs + 4, rig.record.half_cost[level8]);
    const int32_t base8 = rig.index(grid8, 8, 8);
    decide_partitions_8x8(&rig.ctx(), base8, 3, 2, &rig.scratch, 1);
    EXPECT_EQ(rig.shape(grid8, b8), k.want_shape);
    EXPECT_EQ(rig.scratch.cost8[1], k.want_cost);
    EXPECT_EQ(rig.scratch.split8, 2u);
    ASSERT_EQ(rig.record.searches.size(), 4u);
    for (int h = 0; h < 4; ++h) {
      const testing_rig::half_search_call& s = rig.record.searches[size_t(h)];
      EXPECT_EQ(s.level, level8);
      EXPECT_EQ(s.half, h);
      EXPECT_EQ(s.walk_col, 11);
      EXPECT_EQ(s.walk_row, 10);
      EXPECT_EQ(s.run_origin[0], 0);  // one thread: the run starts at superblock (0, 0)
      EXPECT_EQ(s.run_origin[1], 8);
    }
    EXPECT_EQ(rig.search().run_origin[0], 0);
    EXPECT_EQ(rig.search().run_origin[1], 0);
    for (int q = 0; q < 4; ++q) {
      const int32_t c = 22 + (q & 1), r = 20 + (q >> 1);
      const int h = shape_cover[k.want_shape][q];
      const scored_vector& v = rig.cell(c, r);
      EXPECT_EQ(v.x, h < 0 ? c : rig.record.half_vector[h].x) << q;
      EXPECT_EQ(v.y, h < 0 ? r : rig.record.half_vector[h].y) << q;
    }
  }
}

// Re-costing with sub_me_mode above 0 (lambda 64): the whole block at its
// place inside the superblock with the whole factor, then each needed half
// with the halves factor and the half's kernels; the 8x8 level's 4x4 cells
// with the quarters factor and the luma kernel alone, luma halves, and the
// chroma cost of the chosen shape only with chroma motion estimation.
TEST(PartitionDecision, RecostingBySubMeMode) {
  for (int32_t sub : {0, 1, 3})
    for (int32_t chroma : {0, 1}) {
      SCOPED_TRACE("sub_me_mode " + std::to_string(sub) + " chroma " + std::to_string(chroma));
      decision_rig rig(64, 64);
      rig.set_lambda(64, 256);
      std::fill(rig.weights[1].begin(), rig.weights[1].end(), 64);
      rig.ctx().sub_me_mode = sub;
      rig.ctx().chroma_me = chroma;
      for (uint32_t& i : rig.scratch.intra8) i = 1u << 20;
      for (uint32_t& i : rig.scratch.intra16) i = 1u << 20;
      rig.record.recost_delta = 1;
      rig.record.chroma_cost = 5;
      // The 16x16 block (1, 0), marked, its 8x8 child 0 marked too.
      rig.shape(grid16, 1) = 1;
      rig.mark_halves(grid16, 1, 0);
      rig.shape(grid8, 2) = 1;
      rig.mark_halves(grid8, 2, 0);
      for (uint32_t& c : rig.record.half_cost[level8]) c = 50;
      for (uint32_t& c : rig.record.half_cost[level16]) c = big;
      decide_partitions_16x16(&rig.ctx(), 0, 1, 0, &rig.scratch, 1);
      const std::vector<testing_rig::evaluation_call>& e = rig.record.evaluations;
      EXPECT_EQ(rig.record.chroma_calls, sub != 0 && chroma != 0 ? 1 : 0);
      if (sub == 0) {
        EXPECT_TRUE(e.empty());
        continue;
      }
      // 16x16 whole, 8x8 child 0 whole, its four cells, its four halves,
      // children 1..3 whole, and of the 16x16 block's halves the two that
      // child 0's split leaves (right, bottom).
      ASSERT_EQ(e.size(), 1u + 1u + 4u + 4u + 3u + 2u);
      auto expect = [&](size_t i, int32_t bx, int32_t by, uint32_t lambda, block_kernel luma,
                        int32_t ew, int32_t eh) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].bx, bx);
        EXPECT_EQ(e[i].by, by);
        EXPECT_EQ(e[i].rd_lambda, lambda);
        EXPECT_EQ(e[i].luma, luma);
        EXPECT_EQ(e[i].part_extent[0], ew);
        EXPECT_EQ(e[i].part_extent[1], eh);
      };
      // (64 f + 64) >> 7: f 30 -> 15, 35 -> 18, 40 -> 20, 45 -> 23, 51 -> 26.
      expect(0, 16, 0, 15, rd_cost_luma_16x16, 16, 16);
      EXPECT_EQ(e[0].chroma, rd_cost_chroma_16x16);
      expect(1, 16, 0, 20, rd_cost_luma_8x8, 8, 8);
      expect(2, 16, 0, 26, rd_cost_luma_4x4, 4, 4);
      expect(3, 20, 0, 26, rd_cost_luma_4x4, 4, 4);
      expect(4, 16, 4, 26, rd_cost_luma_4x4, 4, 4);
      expect(5, 20, 4, 26, rd_cost_luma_4x4, 4, 4);
      expect(6, 16, 0, 23, rd_cost_luma_4x8, 4, 8);
      expect(7, 20, 0, 23, rd_cost_luma_4x8, 4, 8);
      expect(8, 16, 0, 23, rd_cost_luma_8x4, 8, 4);
      expect(9, 16, 4, 23, rd_cost_luma_8x4, 8, 4);
      expect(10, 24, 0, 20, rd_cost_luma_8x8, 8, 8);
      expect(11, 16, 8, 20, rd_cost_luma_8x8, 8, 8);
      expect(12, 24, 8, 20, rd_cost_luma_8x8, 8, 8);
      expect(13, 24, 0, 18, rd_cost_luma_8x16, 8, 16);
      expect(14, 16, 8, 18, rd_cost_luma_16x8, 16, 8);
      EXPECT_EQ(e[14].chroma, rd_cost_chroma_16x8);
      EXPECT_EQ(rig.record.searches.size(), 4u + 2u);
      // The 8x8 child: halves 51 each (re-costed) against cells 1001: shape 2
      // with 51 + 51 + Ph, Ph = (136 x 64 + 8) >> 4 = 544, plus chroma 5.
      EXPECT_EQ(rig.shape(grid8, 2), 2);
      EXPECT_EQ(rig.scratch.cost8[0], 51u + 51u + 544u + (chroma != 0 ? 5u : 0u));
      if (chroma != 0) {
        EXPECT_EQ(rig.record.chroma_vectors[0].x, rig.record.half_vector[half_left].x);
        EXPECT_EQ(rig.record.chroma_vectors[1].x, rig.record.half_vector[half_right].x);
        EXPECT_EQ(rig.record.chroma_vectors[2].x, rig.record.half_vector[half_left].x);
        EXPECT_EQ(rig.record.chroma_vectors[3].x, rig.record.half_vector[half_right].x);
      }
    }
}

// A 32x32 block cut to 16 x 32 by the picture decides children 0 and 2
// only and never tries halves, one cut to 32 x 16 children 0 and 1, one cut
// to 16 x 16 child 0; each ends whole or in quarters.
TEST(PartitionDecision, ClippedThirtyTwoDecidesTheChildrenInside) {
  struct clip_case {
    int32_t width, height, col, row;
    int decided[4];  // the 16x16 children decided (1) or not (0)
  };
  const clip_case cases[] = {
      {48, 64, 1, 0, {1, 0, 1, 0}}, {64, 48, 0, 1, {1, 1, 0, 0}}, {48, 48, 1, 1, {1, 0, 0, 0}}};
  for (const clip_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
    decision_rig rig(k.width, k.height);
    const int32_t b32 = rig.index(grid32, k.col, k.row);
    rig.shape(grid32, b32) = 1;
    rig.mark_halves(grid32, k.col, k.row);
    const int32_t cols16 = rig.ctx().grid_cols[grid16], rows16 = rig.ctx().grid_rows[grid16];
    for (int q = 0; q < 4; ++q) {
      const int32_t c = 2 * k.col + (q & 1), r = 2 * k.row + (q >> 1);
      if (c < cols16 && r < rows16) {
        rig.shape(grid16, r * cols16 + c) = 9;  // not marked: a decided child writes 0
        rig.entry(0, grid16, r * cols16 + c).whole.cost = 10;
      }
    }
    decide_partitions_32x32(&rig.ctx(), 0, k.col, k.row, &rig.scratch, 3);
    EXPECT_TRUE(rig.record.searches.empty());
    for (int q = 0; q < 4; ++q) {
      const int32_t c = 2 * k.col + (q & 1), r = 2 * k.row + (q >> 1);
      if (c >= cols16 || r >= rows16) continue;
      EXPECT_EQ(rig.shape(grid16, r * cols16 + c) != 9, k.decided[q] != 0) << q;
    }
    EXPECT_EQ(rig.shape(grid32, b32), 1) << "cheap children split the block";
  }
}

}  // namespace
}  // namespace vuk
