// The pyramid pattern searches on synthetic cost landscapes (a recording
// evaluator logs every point costed): the exact traces of the worked
// example, the hexagon-walk example, flat landscapes, step limits of 0, the
// lowest-diamond rule at 2^29, windows of one point, the wide walk's
// hand-over of its remaining steps, and pyr_point_cost itself.
#include "motion/pattern_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "motion/cost_tables.h"
#include "tests/motion/pyramid_rig.h"

namespace {

using namespace vuk;
using vuk::test::landscape_rig;
using points = std::vector<std::pair<int, int>>;

uint32_t bowl_53(int x, int y) { return 100 + 10 * ((x - 5) * (x - 5) + (y - 3) * (y - 3)); }

struct trace_case {
  const char* name;
  void (*search)(pyramid_search_context*, int);
  points trace;
};

TEST(PatternSearch, WorkedExampleTraces) {
  const trace_case cases[] = {
      {"flat_hex_search", flat_hex_search, {{0, 1},  {1, 0},  {0, -1}, {-1, 0}, {0, 4},  {4, 0},
                                            {0, -4}, {-4, 0}, {5, 2},  {6, 0},  {5, -2}, {3, -2},
                                            {2, 0},  {3, 2},  {4, 4},  {6, 4},  {7, 2},  {5, 3},
                                            {6, 2},  {5, 1},  {4, 2},  {4, 3},  {5, 4},  {6, 3}}},
      {"pointy_hex_search",
       pointy_hex_search,
       {{0, 1},  {1, 0}, {0, -1}, {-1, 0}, {0, 2},   {2, 1},  {2, -1}, {0, -2}, {-2, -1},
        {-2, 1}, {2, 4}, {4, 0},  {2, -4}, {-2, -4}, {-4, 0}, {-2, 4}, {0, 8},  {4, 8},
        {6, 4},  {8, 8}, {10, 4}, {8, 0},  {6, 6},   {8, 5},  {8, 3},  {6, 2},  {4, 3},
        {4, 5},  {4, 1}, {2, 2},  {2, 4},  {4, 4},   {5, 4},  {5, 3},  {6, 3},  {5, 2},
        {4, 2},  {3, 2}, {3, 3},  {2, 3},  {3, 4}}},
      {"directional_pattern_search",
       directional_pattern_search,
       {{0, 1}, {1, 0},  {0, -1}, {-1, 0}, {1, 1}, {2, 0}, {1, -1}, {2, 1},
        {3, 0}, {2, -1}, {2, 2},  {3, 1},  {3, 2}, {4, 1}, {3, 3},  {4, 2},
        {4, 3}, {5, 2},  {4, 4},  {5, 3},  {5, 4}, {6, 3}}},
  };
  for (const trace_case& t : cases) {
    SCOPED_TRACE(t.name);
    landscape_rig rig(bowl_53);
    rig.start_at(0, 0);
    ASSERT_EQ(rig.ctx.lvl_best_cost, 440u);
    t.search(&rig.ctx, 8);
    EXPECT_EQ(rig.log, t.trace);
    EXPECT_EQ(rig.ctx.start_x, 5);
    EXPECT_EQ(rig.ctx.start_y, 3);
    EXPECT_EQ(rig.ctx.lvl_best_cost, 100u);
  }
}

// 100 + 10 (x^2 + (y - 20)^2) from (0, 0) by flat point 1: eight moves
// alternating points 6 and 1 (6 wins the tie, costed first) to (0, 16), then
// the diamond there and the follow-up of its lowest point (0, 17).
TEST(PatternSearch, FlatHexWalkAlternatesToItsStepLimit) {
  landscape_rig rig([](int x, int y) { return 100 + 10 * (x * x + (y - 20) * (y - 20)); });
  rig.start_at(0, 0);
  flat_hex_walk(&rig.ctx, 1, 8);
  EXPECT_EQ(rig.ctx.start_x, 0);
  EXPECT_EQ(rig.ctx.start_y, 18);
  EXPECT_EQ(rig.ctx.lvl_best_cost, 100u + 10 * 4);
  // Three points per step (d - 1, d, d + 1), then the diamond around (0, 16)
  // and the follow-up of (0, 17).
  ASSERT_EQ(rig.log.size(), 24u + 4 + 3);
  EXPECT_EQ(points(rig.log.begin(), rig.log.begin() + 6),
            (points{{-1, 2}, {1, 2}, {2, 0}, {-3, 2}, {-2, 4}, {0, 4}}));
  EXPECT_EQ(points(rig.log.begin() + 24, rig.log.end()),
            (points{{0, 17}, {1, 16}, {0, 15}, {-1, 16}, {-1, 17}, {0, 18}, {1, 17}}));
}

TEST(PatternSearch, FlatLandscapesLeaveTheStart) {
  using search_fn = void (*)(pyramid_search_context*, int);
  for (search_fn f :
       {static_cast<search_fn>(flat_hex_search), static_cast<search_fn>(pointy_hex_search),
        static_cast<search_fn>(directional_pattern_search)}) {
    landscape_rig rig([](int, int) { return 500u; });
    rig.start_at(3, -2);
    f(&rig.ctx, 8);
    EXPECT_EQ(rig.ctx.start_x, 3);
    EXPECT_EQ(rig.ctx.start_y, -2);
    EXPECT_EQ(rig.ctx.lvl_best_cost, 500u);
    if (f == directional_pattern_search) {
      EXPECT_EQ(rig.log, (points{{3, -1}, {4, -2}, {3, -3}, {2, -2}}));
    }
  }
}

TEST(PatternSearch, StepLimitZero) {
  // Walks pass straight to their refinement.
  landscape_rig flat(bowl_53);
  flat.start_at(0, 0);
  flat_hex_walk(&flat.ctx, 2, 0);
  ASSERT_EQ(flat.log.size(), 4u + 2);  // diamond, then the follow-ups of its lowest, (1, 0)
  EXPECT_EQ(flat.log[4], (std::pair{1, 1}));
  landscape_rig pointy(bowl_53);
  pointy.start_at(0, 0);
  pointy_hex_walk(&pointy.ctx, 1, 0);
  EXPECT_EQ(pointy.log.size(), 10u);
  // The directional search costs the first diamond and moves once.
  landscape_rig dir(bowl_53);
  dir.start_at(0, 0);
  directional_pattern_search(&dir.ctx, 0);
  EXPECT_EQ(dir.log, (points{{0, 1}, {1, 0}, {0, -1}, {-1, 0}}));
  EXPECT_EQ(dir.ctx.start_x, 1);
  EXPECT_EQ(dir.ctx.start_y, 0);
}

TEST(PatternSearch, CrossPointAloneRefinesAroundIt) {
  // Only (0, 4) is cheaper than the start, and (1, 4) next to it cheaper
  // still; every other point costs more.
  landscape_rig rig([](int x, int y) -> uint32_t {
    if (x == 0 && y == 4) return 50;
    if (x == 1 && y == 4) return 40;
    return 100 + x * x + y * y;
  });
  rig.start_at(0, 0);
  rig.ctx.lvl_best_cost = 99;
  flat_hex_search(&rig.ctx, 8);
  EXPECT_EQ(rig.ctx.start_x, 1);
  EXPECT_EQ(rig.ctx.start_y, 4);
  EXPECT_EQ(rig.ctx.lvl_best_cost, 40u);
  EXPECT_EQ(rig.cost(rig.ctx.start_x, rig.ctx.start_y), rig.ctx.lvl_best_cost);
  // Diamond and cross around (0, 0), the flat hexagon around (0, 4), then the
  // diamond around (0, 4) and the follow-up of its lowest point (right).
  const points expected = {{0, 1},  {1, 0}, {0, -1}, {-1, 0}, {0, 4},  {4, 0},  {0, -4},
                           {-4, 0}, {1, 6}, {2, 4},  {1, 2},  {-1, 2}, {-2, 4}, {-1, 6},
                           {0, 5},  {1, 4}, {0, 3},  {-1, 4}, {1, 5},  {1, 3}};
  EXPECT_EQ(rig.log, expected);
}

TEST(PatternSearch, PointyStartThatIsBestSkipsTheWideHexagon) {
  landscape_rig rig(
      [](int x, int y) { return static_cast<uint32_t>(10 + std::abs(x) + std::abs(y)); });
  rig.start_at(0, 0);
  pointy_hex_search(&rig.ctx, 8);
  // Diamond, pointy hexagon and the six interior points: no wide point.
  EXPECT_EQ(rig.log.size(), 4u + 6 + 6);
  for (const auto& p : rig.log) EXPECT_LE(std::abs(p.first) + std::abs(p.second), 3);
}

// A valley the wide hexagon follows for two moves (x = y / 2 up to y = 8),
// then only the pointy hexagon (straight down at x = 4): the pointy walk gets
// n - 2 + 1 = 7 steps. Along a valley that the wide hexagon follows all eight
// steps, the pointy walk gets one.
TEST(PatternSearch, WideWalkHandsItsRemainingStepsToThePointyWalk) {
  auto valley = [](int knee) {
    return [knee](int x, int y) -> uint32_t {
      const int f = y < 0 ? 0 : std::min(y / 2, knee);
      return static_cast<uint32_t>(10000 - 10 * y + 1000 * std::abs(x - f));
    };
  };
  landscape_rig two(valley(4));
  two.start_at(0, 0);
  wide_hex_walk(&two.ctx, 1, 8);
  EXPECT_EQ(two.ctx.start_x, 4);
  EXPECT_EQ(two.ctx.start_y, 10 + 2 * 7 + 1);  // seven steps, then the interior point (0, 1)
  landscape_rig eight(valley(16));
  eight.start_at(0, 0);
  wide_hex_walk(&eight.ctx, 1, 8);
  EXPECT_EQ(eight.ctx.start_x, 16);
  EXPECT_EQ(eight.ctx.start_y, 34 + 2 * 1 + 1);
}

// Every diamond point at or above 2^29 and none below the best, the down
// point outside the window: the lowest point stays down, whose follow-ups
// all lie outside, so none is costed.
TEST(PatternSearch, LowestDiamondPointAtTwoToTheTwentyNine) {
  landscape_rig rig([](int x, int y) -> uint32_t {
    if (x == 0 && y == 0) return 7;
    return (x == 1) ? (1u << 29) : (1u << 29) + 5;
  });
  rig.set_window(-10, 10, -10, 0);
  rig.start_at(0, 0);
  flat_hex_walk(&rig.ctx, 0, 8);
  EXPECT_EQ(rig.log, (points{{1, 0}, {0, -1}, {-1, 0}}));
  EXPECT_EQ(rig.ctx.lvl_best_cost, 7u);
  // With the down point inside at 2^29 + 5, the right point (2^29) becomes
  // the lowest and its follow-ups (1, 1) and (1, -1) are costed.
  landscape_rig inside([](int x, int y) -> uint32_t {
    if (x == 0 && y == 0) return 7;
    return (x == 1) ? (1u << 29) : (1u << 29) + 5;
  });
  inside.set_window(-10, 10, -10, 1);
  inside.start_at(0, 0);
  flat_hex_walk(&inside.ctx, 0, 8);
  EXPECT_EQ(inside.log, (points{{0, 1}, {1, 0}, {0, -1}, {-1, 0}, {1, 1}, {1, -1}}));
}

// A point that improves the best makes it the lowest diamond point even
// above the 2^29 reference (a start cost near 2^32, the down point outside).
TEST(PatternSearch, ImprovingDiamondPointIsLowestAboveTheReference) {
  landscape_rig rig([](int x, int) -> uint32_t { return x == 1 ? (1u << 29) + 100 : 0xFFFFFFF0u; });
  rig.set_window(-10, 10, -10, 0);
  rig.start_at(0, 0);
  flat_hex_walk(&rig.ctx, 0, 8);
  // Right is lowest: its follow-ups (1, 1) (outside) and (1, -1).
  EXPECT_EQ(rig.log, (points{{1, 0}, {0, -1}, {-1, 0}, {1, -1}}));
  EXPECT_EQ(rig.ctx.start_x, 1);
}

TEST(PatternSearch, WindowOfOnePointCostsNothing) {
  using search_fn = void (*)(pyramid_search_context*, int);
  for (search_fn f :
       {static_cast<search_fn>(flat_hex_search), static_cast<search_fn>(pointy_hex_search),
        static_cast<search_fn>(directional_pattern_search)}) {
    landscape_rig rig(bowl_53);
    rig.set_window(2, 2, -1, -1);
    rig.start_at(2, -1);
    f(&rig.ctx, 8);
    EXPECT_TRUE(rig.log.empty());
    EXPECT_EQ(rig.ctx.start_x, 2);
    EXPECT_EQ(rig.ctx.start_y, -1);
  }
}

TEST(PatternSearch, DirectionalSearchAlternatesDownTheDiagonal) {
  landscape_rig rig(
      [](int x, int y) { return static_cast<uint32_t>(1000 - 10 * (x + y) + std::abs(x - y)); });
  rig.start_at(0, 0);
  directional_pattern_search(&rig.ctx, 6);
  // The first diamond, three points for the first (straight) step, then two
  // per step as the moves alternate right and down.
  EXPECT_EQ(rig.log.size(), 4u + 3 + 2 * 5);
  EXPECT_EQ(rig.ctx.start_x + rig.ctx.start_y, 7);
  EXPECT_LE(std::abs(rig.ctx.start_x - rig.ctx.start_y), 1);
}

// Points are costed only inside the window, bounds included.
TEST(PatternSearch, WindowBoundsAreInclusive) {
  landscape_rig rig(bowl_53);
  rig.set_window(0, 3, 0, 1);
  rig.start_at(0, 0);
  flat_hex_search(&rig.ctx, 8);
  for (const auto& p : rig.log) {
    EXPECT_GE(p.first, 0);
    EXPECT_LE(p.first, 3);
    EXPECT_GE(p.second, 0);
    EXPECT_LE(p.second, 1);
  }
  EXPECT_EQ(rig.ctx.start_x, 3);
  EXPECT_EQ(rig.ctx.start_y, 1);
}

TEST(PatternSearch, PointCostIsDistortionPlusVectorCost) {
  landscape_rig rig([](int, int) { return 1000u; });
  pyramid_search_context& c = rig.ctx;
  c.pred_x = 1;
  c.pred_y = -2;
  c.shift = 2;
  c.lambda = 3;
  c.cost_shift = 4;
  // dx = (5 - 1) << 2 = 16, dy = (-3 + 2) << 2 = -4: bits 41 + 27.
  const uint32_t b = mv_bits(16) + mv_bits(4);
  EXPECT_EQ(pyr_point_cost(&c, 5, -3), 1000 + ((b * b * 3) >> 4));
  EXPECT_EQ(c.cand, c.ref + (-3) * landscape_rig::pitch + 5);
  EXPECT_EQ(rig.log, (points{{5, -3}}));
  // The product wraps in 32 bits before the shift.
  c.lambda = 0x40000000;
  c.cost_shift = 0;
  EXPECT_EQ(pyr_point_cost(&c, 5, -3), 1000 + b * b * 0x40000000u);
}

}  // namespace
