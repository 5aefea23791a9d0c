// The fine searches on synthetic phase planes: the points each pattern
// measures around a local minimum, a start on the window's corner, the pair
// search's step limit, the walks' traces, the units of the result, the
// candidate order of both block searches as one table of availability cases,
// and results that never leave the window.
#include "motion/fine_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "motion/cost_tables.h"
#include "motion/distortion_kernels.h"
#include "motion/fine_evaluators.h"
#include "motion/rd_kernels.h"
#include "motion/source_loaders.h"
#include "tests/motion/fine_rig.h"
#include "tests/motion/me_planes_rig.h"

namespace {

using namespace vuk;
using vuk::test::fine_rig;

// Costs by squared distance from a minimum (mx, my), plus 10.
std::function<uint32_t(int, int)> bowl_at(int mx, int my) {
  return [=](int x, int y) {
    return static_cast<uint32_t>(10 + (x - mx) * (x - mx) + (y - my) * (y - my));
  };
}

// Installs the evaluators of me_mode and starts the block at vector 0
// (position (40, 60) in quarter samples, (20, 30) in half samples); the log
// then holds only what the search measures.
void start_block(fine_rig& r, int32_t me_mode) {
  set_fine_evaluators(&r.ctx, me_mode, false);
  const vec16 zero{0, 0};
  r.ctx.fine_evaluators.first_try(&r.ctx, &zero);
  r.log.clear();
}

using search_fn = void (*)(block_search_context*, int32_t, int32_t, int);

TEST(FineSearch, PointsMeasuredAroundALocalMinimum) {
  struct row {
    search_fn search;
    size_t points;
  };
  const row rows[] = {
      {fine_diamond_search, 4},               // the diamond
      {fine_hexagon_search, 4 + 6 + 4},       // diamond, hexagon, diagonals
      {fine_wide_hexagon_search, 4 + 6 + 6},  // diamond, hexagon B, six interior points
  };
  for (const row& t : rows) {
    fine_rig r(bowl_at(40, 60));
    start_block(r, 0);
    t.search(&r.ctx, 40, 60, 8);
    EXPECT_EQ(r.log.size(), t.points);
    EXPECT_EQ(r.ctx.best_vector[0], 0);
    EXPECT_EQ(r.ctx.best_vector[1], 0);
    EXPECT_EQ(r.ctx.best_cost, 10u);
    for (const auto& p : r.log) EXPECT_NE(p, std::make_pair(40, 60));
  }
}

TEST(FineSearch, WindowCornerSkipsPointsOutside) {
  // The block's window in quarter samples after the first try: x 0..120
  // (half-sample bounds -20..60 doubled), y 40..140.
  const search_fn searches[] = {fine_diamond_search, fine_hexagon_search, fine_hexagon_pair_search,
                                fine_wide_hexagon_search};
  for (search_fn s : searches) {
    fine_rig r(bowl_at(-50, -50));  // pulls beyond the top-left corner
    r.set_window(-10, 40, -10, 40);
    start_block(r, 0);
    const inclusive_window w = r.ctx.fine_window;
    EXPECT_EQ(w.min_x, 20);
    EXPECT_EQ(w.min_y, 40);
    r.ctx.best_cost = r.cost(w.min_x, w.min_y);
    s(&r.ctx, w.min_x, w.min_y, 8);
    ASSERT_FALSE(r.log.empty());
    for (const auto& [x, y] : r.log) {
      EXPECT_GE(x, w.min_x);
      EXPECT_GE(y, w.min_y);
    }
    // The corner is the best point inside.
    EXPECT_EQ(r.ctx.best_vector[0], w.min_x - 40);
    EXPECT_EQ(r.ctx.best_vector[1], w.min_y - 60);
  }
  // The diamond from the corner measures its two points inside.
  fine_rig r(bowl_at(-50, -50));
  r.set_window(-10, 40, -10, 40);
  start_block(r, 0);
  r.ctx.best_cost = r.cost(20, 40);
  fine_diamond_search(&r.ctx, 20, 40, 8);
  EXPECT_EQ(r.log, (std::vector<std::pair<int, int>>{{20, 41}, {21, 40}}));
}

TEST(FineSearch, PairSearchStepsAtMostLimit) {
  // Costs fall to the right without end: every step improves.
  for (int limit : {1, 2, 5}) {
    fine_rig r(
        [](int x, int y) { return static_cast<uint32_t>(100000 - 10 * x + (y - 60) * (y - 60)); });
    r.set_window(-40, 200, -40, 40);
    start_block(r, 0);
    fine_hexagon_pair_search(&r.ctx, 40, 60, limit);
    // Six hexagon points, three per step, then the pair's refinement (R2 or
    // R1: two points).
    EXPECT_EQ(r.log.size(), 6u + 3u * limit + 2u) << limit;
    // Each step moves two samples right along A2.
    EXPECT_EQ(r.ctx.best_vector[0], 2 * (limit + 1) + 1) << limit;
  }
}

TEST(FineSearch, PairSearchReusesCostsAndPicksTheCheapestPair) {
  // A minimum at (43, 61). A2 (+2, 0) improves most; the step around
  // (42, 60) improves A1 (43, 62); the step around (43, 62) from direction
  // 1 finds nothing. Around (43, 62) the known costs are then A1 20, A2 15,
  // A3 12 (carried from A2 around (42, 60)), A4 12 (the old centre), A5 15
  // (carried), A6 20: the pair (A3, A4) is cheapest, so R3 follows.
  fine_rig r(bowl_at(43, 61));
  start_block(r, 0);
  fine_hexagon_pair_search(&r.ctx, 40, 60, 4);
  const std::vector<std::pair<int, int>> want = {
      {41, 62}, {42, 60}, {41, 58}, {39, 58}, {38, 60}, {39, 62},  // A1..A6
      {43, 62}, {44, 60}, {43, 58},                                // A1..A3 around (42, 60)
      {42, 64}, {44, 64}, {45, 62},                                // A6, A1, A2 around (43, 62)
      {43, 61}, {42, 61}, {44, 61}};                               // R3
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(r.ctx.best_vector[0], 3);
  EXPECT_EQ(r.ctx.best_vector[1], 1);
}

TEST(FineSearch, PairDecisionUsesCarriedCosts) {
  // After one step right (A2), the new A6 is the old A1 (30) and the new A4
  // the old A3 (300); the new A5 is the old centre (100). The step's own
  // points cost 300 and the refinement points 1000: the pair (A5, A6) is
  // cheapest, so R5 follows: (-1, 0), (-1, 1) around (42, 60).
  const std::map<std::pair<int, int>, uint32_t> costs = {
      {{40, 60}, 100}, {{41, 62}, 30},  {{42, 60}, 20},  {{41, 58}, 300}, {{39, 58}, 200},
      {{38, 60}, 200}, {{39, 62}, 200}, {{43, 62}, 300}, {{44, 60}, 300}, {{43, 58}, 300}};
  fine_rig r([&](int x, int y) {
    const auto it = costs.find({x, y});
    return it == costs.end() ? 1000u : it->second;
  });
  start_block(r, 0);
  fine_hexagon_pair_search(&r.ctx, 40, 60, 1);
  const std::vector<std::pair<int, int>> want = {{41, 62}, {42, 60}, {41, 58}, {39, 58},
                                                 {38, 60}, {39, 62}, {43, 62}, {44, 60},
                                                 {43, 58}, {41, 60}, {41, 61}};
  EXPECT_EQ(r.log, want);
}

TEST(FineSearch, DiamondFollowsTheStepTable) {
  // A minimum three steps down: D1 improves (tag 1), then row 1 of the table:
  // (-1, 0), (0, 1), (1, 0) around the new best, twice, then nothing.
  fine_rig r(bowl_at(40, 63));
  start_block(r, 0);
  fine_diamond_search(&r.ctx, 40, 60, 8);
  const std::vector<std::pair<int, int>> want = {
      {40, 61}, {41, 60}, {40, 59}, {39, 60},  // D1..D4
      {39, 61}, {40, 62}, {41, 61},            // tag 1 around (40, 61)
      {39, 62}, {40, 63}, {41, 62},            // tag 1 around (40, 62)
      {39, 63}, {40, 64}, {41, 63}};           // tag 1 around (40, 63): no improvement
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(r.ctx.best_vector[1], 3);
  // With limit 1 only one step follows the diamond.
  fine_rig l(bowl_at(40, 63));
  start_block(l, 0);
  fine_diamond_search(&l.ctx, 40, 60, 1);
  EXPECT_EQ(l.log.size(), 7u);
  EXPECT_EQ(l.ctx.best_vector[1], 2);
}

TEST(FineSearch, DiamondTurnsByTag) {
  // Minimum at (42, 61): D2 improves last (tag 2); row 2 gives (41, 61)
  // (tag 10: down after right); row 10 gives (42, 61) (tag 6); row 6 finds
  // nothing.
  fine_rig r(bowl_at(42, 61));
  start_block(r, 0);
  fine_diamond_search(&r.ctx, 40, 60, 8);
  const std::vector<std::pair<int, int>> want = {
      {40, 61}, {41, 60}, {40, 59}, {39, 60},  // D1..D4
      {41, 61}, {42, 60}, {41, 59},            // row 2 around (41, 60)
      {41, 62}, {42, 61},                      // row 10 around (41, 61)
      {42, 62}, {43, 61}};                     // row 6 around (42, 61)
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(r.ctx.best_vector[0], 2);
  EXPECT_EQ(r.ctx.best_vector[1], 1);
}

TEST(FineSearch, HexagonWalkThenDiamondFollowUp) {
  // Minimum at (45, 60): the diamond improves D2, the hexagon A2 (42, 60);
  // the walk from direction 2 moves to (44, 60) and stops at (46, 60);
  // then the diamond around (44, 60) improves D2 (45, 60) and its follow-up
  // F2 measures (45, 61), (45, 59).
  fine_rig r(bowl_at(45, 60));
  start_block(r, 0);
  fine_hexagon_search(&r.ctx, 40, 60, 8);
  const std::vector<std::pair<int, int>> want = {
      {40, 61}, {41, 60}, {40, 59}, {39, 60},                      // D
      {41, 62}, {42, 60}, {41, 58}, {39, 58}, {38, 60}, {39, 62},  // A
      {43, 62}, {44, 60}, {43, 58},                                // step around (42, 60)
      {45, 62}, {46, 60}, {45, 58},                                // step around (44, 60)
      {44, 61}, {45, 60}, {44, 59}, {43, 60},                      // D around (44, 60)
      {45, 61}, {45, 59}};                                         // F2
  EXPECT_EQ(r.log, want);
  EXPECT_EQ(r.ctx.best_vector[0], 5);
}

TEST(FineSearch, WideSearchSkipsTheBigHexagonWithoutImprovement) {
  fine_rig r(bowl_at(40, 60));
  start_block(r, 0);
  fine_wide_hexagon_search(&r.ctx, 40, 60, 8);
  for (const auto& [x, y] : r.log) EXPECT_LT(std::abs(x - 40) + std::abs(y - 60), 4);
  // With an improvement the big hexagon follows, then its walk.
  fine_rig w(bowl_at(40, 80));
  w.set_window(-40, 40, -40, 40);
  start_block(w, 0);
  fine_wide_hexagon_search(&w.ctx, 40, 60, 8);
  EXPECT_EQ(w.log[10], std::make_pair(42, 64));  // G1 after D and B
  EXPECT_EQ(w.ctx.best_vector[0], 0);
  EXPECT_EQ(w.ctx.best_vector[1], 20);
}

TEST(FineSearch, BigHexagonWalkHandsOverLimitMinusMovesPlusOne) {
  // Costs fall straight down: every G step moves 4 rows.
  for (int limit : {1, 3}) {
    fine_rig r(
        [](int x, int y) { return static_cast<uint32_t>(100000 - 10 * y + (x - 40) * (x - 40)); });
    r.set_window(-40, 40, -40, 300);
    start_block(r, 0);
    r.ctx.point_tag = 0;
    r.ctx.best_vector[0] = 40;
    r.ctx.best_vector[1] = 60;
    fine_big_hexagon_walk(&r.ctx, 1, limit);
    // limit G steps of 3 points (each moving 4 rows down), B1..B6, then
    // limit - m + 1 = 1 B step, then the ten interior points.
    EXPECT_EQ(r.log.size(), 3u * limit + 6u + 3u + 10u) << limit;
    EXPECT_GE(r.ctx.best_vector[1], 4 * limit + 2) << limit;
  }
}

TEST(FineSearch, HalfSampleResultReturnsInQuarterSamples) {
  for (bool qpel : {false, true}) {
    // The minimum at block + (3, -1) in the units of the set.
    const int s = qpel ? 2 : 1;
    fine_rig r(bowl_at(20 * s + 3, 30 * s - 1), qpel);
    std::vector<motion_entry> parent(1);
    r.ctx.parent_entry = parent.data();
    r.ctx.entry_grid[0] = r.ctx.entry_grid[1] = 1;
    r.ctx.position_code = 4;
    fine_search_block(&r.ctx, 8, 0, false, false);
    SCOPED_TRACE(qpel);
    EXPECT_EQ(r.ctx.best_vector[0], qpel ? 3 : 6);
    EXPECT_EQ(r.ctx.best_vector[1], qpel ? -1 : -2);
    EXPECT_EQ(r.ctx.best_cost, 10u);
    EXPECT_EQ(r.ctx.best_vector_cost, 0u);  // lambda 0
    // Back in half samples.
    EXPECT_EQ(r.ctx.block_origin2[0], 20);
    EXPECT_EQ(r.ctx.block_origin2[1], 30);
    EXPECT_EQ(r.ctx.fine_window.min_x, -20);
    EXPECT_EQ(r.ctx.fine_window.max_y, 70);
  }
}

TEST(FineSearch, VectorCostOfTheResult) {
  fine_rig r([](int x, int y) {
    return static_cast<uint32_t>(10 + 1000 * ((x - 44) * (x - 44) + (y - 58) * (y - 58)));
  });
  r.ctx.block_lambda = 1000;  // mv_lambda_fine 250
  std::vector<motion_entry> parent(1);
  r.ctx.parent_entry = parent.data();
  r.ctx.entry_grid[0] = r.ctx.entry_grid[1] = 1;
  r.ctx.position_code = 4;
  fine_search_block(&r.ctx, 8, 0, false, false);
  ASSERT_EQ(r.ctx.best_vector[0], 4);
  ASSERT_EQ(r.ctx.best_vector[1], -2);
  const uint32_t b = mv_bits(4) + mv_bits(2);
  EXPECT_EQ(r.ctx.best_vector_cost, (b * b * 250) >> 9);
  EXPECT_EQ(r.ctx.best_cost, 10 + ((b * b * 250) >> 9));
}

// --- Candidate order ---------------------------------------------------------

// A parent grid of 4 x 3 entries and a block grid of 8 x 6, every entry with
// a vector of its own, and a flat landscape: nothing improves on the first
// try, so the tried list holds every candidate once, in order.
struct candidate_rig : fine_rig {
  static constexpr int pcols = 4, prows = 3, ocols = 8, orows = 6;
  std::vector<motion_entry> parent = std::vector<motion_entry>(pcols * prows);
  std::vector<motion_entry> own = std::vector<motion_entry>(ocols * orows);
  std::map<std::pair<int, int>, std::string> labels;

  candidate_rig() : fine_rig([](int, int) { return 1000u; }) {
    set_window(-400, 400, -400, 400);
    for (int r = 0; r < prows; ++r)
      for (int c = 0; c < pcols; ++c) set(parent[r * pcols + c], -300 + 8 * c, -40 + 8 * r);
    for (int r = 0; r < orows; ++r)
      for (int c = 0; c < ocols; ++c) set(own[r * ocols + c], 4 * c + 1, 4 * r + 50);
    ctx.entry_grid[0] = pcols;
    ctx.entry_grid[1] = prows;
    ctx.child_cols = ocols;
    ctx.best_vector[0] = start.first;
    ctx.best_vector[1] = start.second;
  }
  static constexpr std::pair<int, int> start{100, 100};  // the start vector
  static void set(motion_entry& e, int x, int y) {
    e.whole.x = static_cast<int16_t>(x);
    e.whole.y = static_cast<int16_t>(y);
  }
  // The block: parent at (c, r), quadrant q of it in the block grid.
  void place_block(int c, int rw, int q, int avail_col, int avail_row, bool tr, bool bl) {
    ctx.search_col = c;
    ctx.search_row = rw;
    ctx.position_code = q;
    ctx.run_origin[0] = avail_col;
    ctx.run_origin[1] = avail_row;
    ctx.part_extent[0] = tr ? -1 : 0;
    ctx.part_extent[1] = bl ? -1 : 0;
    ctx.parent_entry = &parent[rw * pcols + c];
    const int oc = 2 * c, orow = 2 * rw;
    ctx.sibling_entries = &own[orow * ocols + oc];
    ctx.own_entry = ctx.sibling_entries + (q & 1) + (q == 2 || q == 3 ? ocols : 0);
    labels.clear();
    labels[start] = "start";
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int pc = c + dx, pr = rw + dy;
        if (pc >= 0 && pc < pcols && pr >= 0 && pr < prows)
          labels[vec(parent[pr * pcols + pc])] = label("F", dx, dy);
        const motion_entry* n = ctx.own_entry + dy * ocols + dx;
        if (n >= own.data() && n < own.data() + own.size()) labels[vec(*n)] = label("N", dx, dy);
      }
    for (auto [x, y] : {std::pair{0, 0}, {2, 0}, {0, 2}, {-2, 0}, {0, -2}})
      labels[{x, y}] = label("V", x, y);
  }
  static std::pair<int, int> vec(const motion_entry& e) { return {e.whole.x, e.whole.y}; }
  static std::string label(const char* kind, int dx, int dy) {
    std::ostringstream s;
    s << kind << "(" << dx << "," << dy << ")";
    return s.str();
  }
  // The tried list as labels of the vectors (position - block position).
  std::string tried() const {
    std::string out;
    for (int i = 0; i <= ctx.tried_count; ++i) {
      const std::pair<int, int> v{ctx.tried[i].x - 40, ctx.tried[i].y - 60};
      const auto it = labels.find(v);
      out += (i ? " " : "") + (it == labels.end() ? std::string("?") : it->second);
    }
    return out;
  }
};

TEST(FineSearch, CandidateOrderByModeAndAvailability) {
  struct row {
    int mode, c, r, q, avail_col, avail_row;
    bool tr, bl, use_start;
    const char* want;
  };
  const row rows[] = {
      // Modes 0-2: column 0 and row 0 take no left or upper candidates.
      {0, 0, 0, 0, 0, 0, true, true, true, "start F(0,0) F(0,1) F(1,0) V(0,0)"},
      // Last column and row: no right or lower ones.
      {1, 3, 2, 0, 0, 0, true, true, false, "F(0,0) F(-1,0) N(-1,0) F(0,-1) N(0,-1) V(0,0)"},
      // The band starts at row 1: no near neighbours; quarter 3's siblings.
      {2, 1, 1, 3, 1, 1, true, true, false,
       "F(0,0) F(0,1) F(1,0) F(-1,0) F(0,-1) N(-1,-1) N(0,-1) N(-1,0) V(0,0)"},
      // Quarter 2: near-left, not near-top; siblings above and above-right.
      {2, 1, 1, 2, 0, 0, true, true, false,
       "F(0,0) F(0,1) F(1,0) F(-1,0) N(-1,0) F(0,-1) N(0,-1) N(1,-1) V(0,0)"},
      // Modes 3-7, quarter 0 with both extra neighbours; the near-top-left
      // rule fails one row below the band start.
      {3, 1, 1, 0, 0, 0, true, true, true,
       "start F(0,0) F(-1,0) N(-1,0) N(-1,1) F(-1,-1) F(-1,1) F(0,-1) N(0,-1) N(1,-1) F(1,-1) "
       "F(0,1) F(1,1) F(1,0) V(0,0)"},
      // Quarter 2 without top-right; its sibling above repeats N(0,-1); the
      // four half-sample steps of mode 5.
      {5, 2, 2, 2, 0, 0, false, false, false,
       "F(0,0) F(-1,0) N(-1,0) F(-1,-1) N(-1,-1) F(0,-1) N(0,-1) F(1,-1) F(1,0) V(0,0) V(2,0) "
       "V(0,2) V(-2,0) V(0,-2)"},
      // First row, last column, quarter 1: its sibling is the left one.
      {7, 3, 0, 1, 0, 0, true, true, true,
       "start F(0,0) F(-1,0) F(-1,1) F(0,1) N(-1,0) V(0,0) V(2,0) V(0,2) V(-2,0) V(0,-2)"},
      // The band starts at column 2 of row 0: row 1 sees no near-top ones
      // left of it.
      {3, 2, 1, 1, 2, 0, false, false, false,
       "F(0,0) F(-1,0) N(-1,0) F(-1,-1) F(-1,1) F(0,-1) F(1,-1) F(0,1) F(1,1) F(1,0) V(0,0)"},
      // A half (position code 4) takes no quarter-dependent candidate.
      {3, 1, 1, 4, 0, 0, true, true, false,
       "F(0,0) F(-1,0) N(-1,0) F(-1,-1) F(-1,1) F(0,-1) N(0,-1) F(1,-1) F(0,1) F(1,1) F(1,0) "
       "V(0,0)"},
  };
  for (const row& t : rows) {
    candidate_rig g;
    g.place_block(t.c, t.r, t.q, t.avail_col, t.avail_row, t.tr, t.bl);
    fine_search_block(&g.ctx, 4, t.mode, t.use_start, false);
    EXPECT_EQ(g.tried(), t.want) << "mode " << t.mode << " at (" << t.c << ", " << t.r << ") q "
                                 << t.q;
  }
}

TEST(FineSearch, SuperblockCandidateOrder) {
  struct row {
    int mode, c, r, avail_col, avail_row;
    const char* want;
  };
  const row rows[] = {
      {0, 1, 1, 1, 1, "start V(0,0)"},          // the run's first superblock
      {0, 2, 1, 1, 1, "start F(-1,0) V(0,0)"},  // right of it
      {2, 1, 2, 1, 1, "start F(-1,0) V(0,0)"},  // a row below it
      {2, 2, 2, 1, 1, "start F(-1,0) F(0,-1) V(0,0)"},
      {3, 2, 2, 1, 1, "start F(-1,0) F(-1,-1) F(0,-1) F(1,-1) V(0,0)"},
      {4, 0, 2, 0, 0, "start F(0,-1) F(1,-1) V(0,0) V(2,0) V(0,2) V(-2,0) V(0,-2)"},
      {1, 3, 1, 0, 0, "start F(-1,0) F(0,-1) V(0,0)"},
      {6, 3, 2, 0, 0, "start F(-1,0) F(-1,-1) F(0,-1) V(0,0) V(2,0) V(0,2) V(-2,0) V(0,-2)"},
  };
  for (const row& t : rows) {
    candidate_rig g;
    g.place_block(t.c, t.r, 0, t.avail_col, t.avail_row, false, false);
    fine_search_block64(&g.ctx, 4, t.mode, false);
    EXPECT_EQ(g.tried(), t.want) << "mode " << t.mode << " at (" << t.c << ", " << t.r << ")";
  }
}

// A start or neighbour vector far outside the window pulls every search to
// the window's edge and no further, in every mode and both precisions.
TEST(FineSearch, ResultsStayInsideTheWindow) {
  for (bool qpel : {true, false})
    for (int mode = 0; mode <= 7; ++mode)
      for (bool block64 : {false, true})
        for (bool far_start : {false, true}) {
          const int s = qpel ? 2 : 1;
          // The landscape's minimum lies where the far vector points.
          fine_rig r(bowl_at(20 * s + 3000, 30 * s - 3000), qpel);
          r.rd_cost = r.cost;
          r.set_window(-7, 9, -5, 11);
          std::vector<motion_entry> parent(9);
          for (motion_entry& e : parent) {
            e.whole.x = far_start ? 0 : 12000;
            e.whole.y = far_start ? 0 : -12000;
          }
          r.ctx.parent_entry = &parent[4];
          r.ctx.own_entry = &parent[4];
          r.ctx.sibling_entries = &parent[0];
          r.ctx.entry_grid[0] = r.ctx.entry_grid[1] = 3;
          r.ctx.child_cols = 3;
          r.ctx.search_col = r.ctx.search_row = 1;
          r.ctx.position_code = 3;
          r.ctx.best_vector[0] = far_start ? 12000 : -9000;
          r.ctx.best_vector[1] = far_start ? -12000 : 9000;
          if (block64)
            fine_search_block64(&r.ctx, 32, mode, false);
          else
            fine_search_block(&r.ctx, 32, mode, true, false);
          SCOPED_TRACE(testing::Message()
                       << "qpel " << qpel << " mode " << mode << " 64 " << block64);
          // Quarter-sample position of the result against the window.
          const int32_t x = 2 * r.ctx.block_origin2[0] + r.ctx.best_vector[0];
          const int32_t y = 2 * r.ctx.block_origin2[1] + r.ctx.best_vector[1];
          EXPECT_EQ(x, 2 * r.ctx.fine_window.max_x);
          EXPECT_EQ(y, 2 * r.ctx.fine_window.min_y);
          for (const auto& [px, py] : r.log) {
            EXPECT_GE(px, s * r.ctx.fine_window.min_x);
            EXPECT_LE(px, s * r.ctx.fine_window.max_x);
            EXPECT_GE(py, s * r.ctx.fine_window.min_y);
            EXPECT_LE(py, s * r.ctx.fine_window.max_y);
          }
        }
}

// --- On real phase planes ---------------------------------------------------

namespace real_planes {

using namespace vuk::testing_rig;

// A 64x48 reference with its phase planes built by the plane drivers; the
// source of a block is the reference's phase plane at a known vector, so
// that vector measures distortion 0 with the real kernels.
struct displaced_block {
  plane_fixture f{64, 48, 1};
  std::vector<uint8_t> source;
  std::vector<int16_t> tile = std::vector<int16_t>(luma_tile_stride);
  std::vector<motion_entry> entry = std::vector<motion_entry>(1);

  explicit displaced_block(vec16 shift) {
    // Smooth content: the distortion grows steadily away from the vector.
    f.fill([](int, int y, int x) {
      return static_cast<int16_t>(2048 + 900 * std::sin(0.3 * x) +
                                  700 * std::cos(0.25 * y + 0.1 * x));
    });
    f.pad_plain();
    run_driver(f, driver::qpel);
    const int32_t p = f.pitch(0);
    source.assign(static_cast<size_t>(p) * 48, 0);
    const uint8_t* moved =
        f.ref().me_luma[(shift.y & 3) * 4 + (shift.x & 3)] + (shift.y >> 2) * p + (shift.x >> 2);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) source[y * p + x] = moved[y * p + x];
    block_search_context& c = f.rig[0].block_search;
    for (int k = 0; k < 16; ++k) c.phase_planes[k] = f.ref().me_luma[k];
    c.level0_geometry = {p, 0, f.pitch(1), 0};
    c.block_source8[0] = source.data() + 16 * p + 24;  // the block at (24, 16)
    c.block_source16[0] = tile.data();
    load_source_tile16(&c);
    c.block_cost_kernels[cost_luma_sse] = me_sse8_luma_kernel(16, 16);
    c.block_origin2[0] = 48;
    c.block_origin2[1] = 32;
    c.search_window = {48 - 17, 48 + 17, 32 - 17, 32 + 17};  // 8 samples each way
    c.qpel = 1;
    c.parent_entry = c.own_entry = c.sibling_entries = entry.data();
    c.entry_grid[0] = c.entry_grid[1] = 1;
    c.position_code = 4;
  }
};

TEST(FineSearch, FindsAKnownDisplacementOnRealPlanes) {
  const vec16 shifts[] = {{13, -6}, {-3, 5}, {2, 2}, {-9, -1}};
  for (const vec16& shift : shifts)
    for (int mode : {0, 3, 4, 6}) {
      displaced_block b(shift);
      block_search_context& c = b.f.rig[0].block_search;
      // Start two quarter samples off in each direction.
      c.best_vector[0] = shift.x + 2;
      c.best_vector[1] = shift.y - 2;
      c.block_cost_kernels[cost_luma_rd] = rd_cost_kernel(16, 16, false);
      std::vector<uint16_t> weights(64, 30);
      c.rd_plane_entries[0] = weights.data();
      c.quarter_width = 4;
      c.block_scale = 256;
      c.quant_scaling = 64;
      fine_search_block(&c, 16, mode, true, false);
      SCOPED_TRACE(testing::Message() << shift.x << ", " << shift.y << " mode " << mode);
      EXPECT_EQ(c.best_vector[0], shift.x);
      EXPECT_EQ(c.best_vector[1], shift.y);
      EXPECT_EQ(c.best_cost, 0u);  // lambda 0: the distortion alone
    }
}

}  // namespace real_planes

}  // namespace
