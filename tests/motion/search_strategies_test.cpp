// The search strategies: the candidate sequence of each strategy as one table
// of block positions (column, row, run start, grid size, quarter, halves
// inside the picture), read back from the tried list, whose vectors are all
// distinct here; the repeat check, the candidates costed even when equal,
// candidates clamped to the same point, unit steps, the tried-list bound
// and the hand-over to the pattern search of the me_mode.
#include "motion/search_strategies.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "motion/pyramid_evaluators.h"
#include "tests/motion/pyramid_rig.h"

namespace {

using namespace vuk;
using vuk::test::landscape_rig;

constexpr int cols = 5, rows = 4, child_cols = 10, child_rows = 8;

// Level vectors (shift 2, bias 2: a quarter vector 4v is level v): the
// candidate map's record (c, r) holds (10c + 1, 10r + 2), the child map's
// (10c + 5, 10r + 6), the caller brings (-7, -9).
struct strategy_rig : landscape_rig {
  std::vector<motion_entry> cand_map = std::vector<motion_entry>(cols * rows);
  std::vector<motion_entry> child_map = std::vector<motion_entry>(child_cols * child_rows);
  int col = 0, row = 0, q = 0;

  explicit strategy_rig(std::function<uint32_t(int, int)> landscape)
      : landscape_rig(std::move(landscape)) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) set(cand_map[r * cols + c], 10 * c + 1, 10 * r + 2);
    for (int r = 0; r < child_rows; ++r)
      for (int c = 0; c < child_cols; ++c)
        set(child_map[r * child_cols + c], 10 * c + 5, 10 * r + 6);
    ctx.shift = 2;
    ctx.shift_bias = 2;
    ctx.grid_cols_cur = cols;
    ctx.grid_rows_cur = rows;
    ctx.block_grid_cols = child_cols;
  }
  static void set(motion_entry& e, int x, int y) {
    e.whole.x = static_cast<int16_t>(4 * x);
    e.whole.y = static_cast<int16_t>(4 * y);
  }
  void place(int c, int r, int c0, int r0, int quarter, bool right, bool bottom) {
    col = c;
    row = r;
    q = quarter;
    ctx.blk_col = c;
    ctx.blk_row = r;
    ctx.run_col0 = c0;
    ctx.run_row0 = r0;
    ctx.quadrant = quarter;
    ctx.right_part = right ? -1 : 0;
    ctx.lower_part = bottom ? -1 : 0;
    ctx.entry = &cand_map[r * cols + c];
    ctx.block_entry = &child_map[(2 * r + (quarter >> 1)) * child_cols + 2 * c + (quarter & 1)];
    ctx.child_row0 = &child_map[2 * r * child_cols + 2 * c];
    ctx.start_x = -7;
    ctx.start_y = -9;
  }
  // The level vector a token names.
  std::pair<int, int> vector_of(const std::string& t) const {
    struct rel {
      const char* name;
      int map, dx, dy;  // map 0 candidate map around E, 1 child map around Q, 2 around K
    };
    static const rel rels[] = {{"M", 0, 0, 0},     {"L", 0, -1, 0},   {"AL", 0, -1, -1},
                               {"A", 0, 0, -1},    {"AR", 0, 1, -1},  {"B", 0, 0, 1},
                               {"BL", 0, -1, 1},   {"BR", 0, 1, 1},   {"R", 0, 1, 0},
                               {"cAL", 1, -1, -1}, {"cL", 1, -1, 0},  {"cBL", 1, -1, 1},
                               {"cA", 1, 0, -1},   {"cAR", 1, 1, -1}, {"s0", 2, 0, 0},
                               {"s1", 2, 1, 0},    {"s2", 2, 0, 1}};
    if (t == "C") return {-7, -9};
    if (t == "Z") return {0, 0};
    if (t == "u+x") return {1, 0};
    if (t == "u+y") return {0, 1};
    if (t == "u-x") return {-1, 0};
    if (t == "u-y") return {0, -1};
    for (const rel& r : rels)
      if (t == r.name) {
        if (r.map == 0) return {10 * (col + r.dx) + 1, 10 * (row + r.dy) + 2};
        const int bc = 2 * col + (r.map == 1 ? (q & 1) : 0),
                  br = 2 * row + (r.map == 1 ? (q >> 1) : 0);
        return {10 * (bc + r.dx) + 5, 10 * (br + r.dy) + 6};
      }
    ADD_FAILURE() << "token " << t;
    return {0, 0};
  }
  std::vector<uint32_t> expected_tried(const std::string& tokens) const {
    std::vector<uint32_t> v;
    std::istringstream in(tokens);
    for (std::string t; in >> t;) {
      const auto [x, y] = vector_of(t);
      v.push_back(pack_level_vector(x, y));
    }
    return v;
  }
  std::vector<uint32_t> tried() const {
    return std::vector<uint32_t>(ctx.tried, ctx.tried + ctx.tried_last + 1);
  }
};

uint32_t toward_zero(int x, int y) {
  return static_cast<uint32_t>(1000 + std::abs(x) + std::abs(y));
}

enum class strategy { diamond, wide, directional };

struct sequence_case {
  strategy s;
  int c, r, c0, r0, q;
  bool right, bottom;
  const char* tokens;
};

TEST(SearchStrategies, CandidateSequences) {
  using enum strategy;
  const sequence_case cases[] = {
      // The first block of a band: the map vector and zero only.
      {diamond, 0, 0, 0, 0, 0, true, true, "M Z"},
      {diamond, 2, 2, 0, 0, 0, true, true, "M L AL A AR Z"},
      {diamond, 4, 2, 0, 0, 0, true, true, "M L AL A Z"},  // last column: no above-right
      {diamond, 0, 1, 0, 0, 0, true, true, "M Z"},         // one row below the start, column c0
      {diamond, 1, 1, 3, 0, 0, true, true, "M L Z"},       // left of c0, below r0
      {diamond, 3, 1, 2, 1, 0, true, true, "M L Z"},       // the run's first row
      {diamond, 3, 2, 2, 1, 0, true, true, "M L AL A AR Z"},
      {wide, 0, 0, 0, 0, 0, true, true, "M C B BR R Z"},
      {wide, 2, 2, 0, 0, 0, true, true, "M C L AL cAL cL cBL B BL BR R A cA cAR AR Z"},
      // Siblings equal to child neighbours already tried are repeats: for q = 3,
      // cAL, cL and cA are the siblings 0, 2 and 1.
      {wide, 4, 3, 0, 0, 3, false, true, "M C L AL cAL cL A cA Z"},
      {wide, 0, 1, 0, 0, 3, false, true, "M C B BR R A AR s0 s1 s2 Z"},
      {wide, 1, 1, 1, 0, 2, false, false, "M C L AL cL B BL BR R A AR s0 Z"},
      {wide, 3, 1, 2, 1, 1, true, true, "M C L cL B BL BR R Z"},  // cL is sibling 0
      {wide, 2, 2, 0, 0, 2, true, true, "M C L AL cAL cL B BL BR R A cA AR s1 Z"},
      {wide, 2, 2, 0, 0, 0, false, false, "M C L AL cAL cL B BL BR R A cA AR Z"},
      // One row below the run start, one column right of it: the child above
      // is taken, the child above-left is not.
      {wide, 2, 1, 1, 0, 0, true, true, "M C L AL cL cBL B BL BR R A cA cAR AR Z"},
      {directional, 0, 0, 0, 0, 0, true, true, "M C B R Z"},
      {directional, 2, 1, 1, 0, 0, true, true, "M C L cL B R A cA Z"},
      {directional, 4, 3, 0, 0, 3, false, true, "M C L cL A cA s0 Z"},
      {directional, 1, 1, 1, 0, 2, true, true, "M C L cL B R A s0 s1 Z"},
      {directional, 2, 1, 2, 0, 1, true, true, "M C L cL B R A Z"},
      {directional, 0, 1, 0, 0, 3, true, true, "M C B R A s0 s1 s2 Z"},
  };
  for (const sequence_case& k : cases) {
    SCOPED_TRACE(std::string(k.s == strategy::diamond ? "diamond"
                             : k.s == strategy::wide  ? "wide"
                                                      : "directional") +
                 " c=" + std::to_string(k.c) + " r=" + std::to_string(k.r) +
                 " c0=" + std::to_string(k.c0) + " r0=" + std::to_string(k.r0) +
                 " q=" + std::to_string(k.q));
    strategy_rig rig(toward_zero);
    rig.place(k.c, k.r, k.c0, k.r0, k.q, k.right, k.bottom);
    if (k.s == strategy::diamond)
      search_candidates_diamond(&rig.ctx, 8, 4);
    else if (k.s == strategy::wide)
      search_candidates_diamond_wide(&rig.ctx, 8, 4);
    else
      search_candidates_directional(&rig.ctx, 8);
    EXPECT_EQ(rig.tried(), rig.expected_tried(k.tokens));
    EXPECT_EQ(rig.ctx.start_x, 0);  // the landscape's minimum, reached from zero
    EXPECT_EQ(rig.ctx.start_y, 0);
    EXPECT_EQ(rig.ctx.lvl_best_cost, 1000u);
  }
}

// A best far from zero after the zero vector brings the four unit steps.
TEST(SearchStrategies, UnitStepsWhenTheBestLiesFarFromZero) {
  strategy_rig rig(
      [](int x, int y) { return static_cast<uint32_t>(std::abs(x - 21) + std::abs(y - 22)); });
  rig.place(2, 2, 0, 0, 0, true, true);
  search_candidates_diamond(&rig.ctx, 8, 4);
  EXPECT_EQ(rig.tried(), rig.expected_tried("M L AL A AR Z u+x u+y u-x u-y"));
  // The best candidate at distance 2 from zero brings none, at 3 all four.
  struct reach_case {
    int x, y;
    bool steps;
  };
  for (const reach_case& k :
       {reach_case{1, 1, false}, reach_case{-2, 0, false}, reach_case{2, -1, true}}) {
    strategy_rig near(
        [k](int x, int y) { return static_cast<uint32_t>(std::abs(x - k.x) + std::abs(y - k.y)); });
    near.place(2, 2, 0, 0, 0, true, true);
    strategy_rig::set(near.cand_map[2 * cols + 2], k.x, k.y);  // the map vector
    search_candidates_diamond_wide(&near.ctx, 8, 4);
    const bool steps = near.tried().back() == pack_level_vector(0, -1);
    EXPECT_EQ(steps, k.steps) << k.x << "," << k.y;
  }
}

TEST(SearchStrategies, RepeatsAreNotCostedButTheSecondCandidateAlwaysIs) {
  strategy_rig rig(toward_zero);
  rig.place(2, 2, 0, 0, 0, true, true);
  // The left neighbour holds the map vector, the above-left the above's.
  rig.cand_map[2 * cols + 1] = rig.cand_map[2 * cols + 2];
  rig.cand_map[1 * cols + 1] = rig.cand_map[1 * cols + 2];
  search_candidates_diamond(&rig.ctx, 8, 4);
  // M, then L costed again (equal to M), AL in the list, A dropped as a repeat.
  EXPECT_EQ(rig.tried(), rig.expected_tried("M M A AR Z"));
  ASSERT_GE(rig.log.size(), 5u);
  EXPECT_EQ(rig.log[0], rig.log[1]);
  EXPECT_EQ(rig.log[2], rig.vector_of("A"));
  EXPECT_EQ(rig.log[3], rig.vector_of("AR"));
  EXPECT_EQ(rig.log[4], (std::pair{0, 0}));
  // The caller's vector of the other strategies, equal to the map vector.
  strategy_rig wide(toward_zero);
  wide.place(0, 0, 0, 0, 0, true, true);
  wide.ctx.start_x = 1;
  wide.ctx.start_y = 2;
  search_candidates_directional(&wide.ctx, 8);
  EXPECT_EQ(wide.log[0], (std::pair{1, 2}));
  EXPECT_EQ(wide.log[1], (std::pair{1, 2}));
  EXPECT_EQ(wide.tried()[1], pack_level_vector(1, 2));
}

// Two candidates beyond the window clamp to the same point and are both
// costed: the list holds them unclamped. The map vector's entry is clamped.
TEST(SearchStrategies, CandidatesClampIntoTheWindowAndTheListKeepsThemUnclamped) {
  strategy_rig rig(toward_zero);
  rig.place(2, 2, 0, 0, 0, true, true);
  rig.set_window(-5, 5, -5, 30);
  search_candidates_diamond(&rig.ctx, 8, 4);
  // M (21, 22) clamped to (5, 22); L (11, 22), AL (11, 12), A (21, 12), AR
  // (31, 12) unclamped in the list; A and AR both cost (5, 12).
  EXPECT_EQ(rig.tried()[0], pack_level_vector(5, 22));
  EXPECT_EQ(rig.tried()[3], pack_level_vector(21, 12));
  EXPECT_EQ(rig.tried()[4], pack_level_vector(31, 12));
  EXPECT_EQ(rig.log[3], (std::pair{5, 12}));
  EXPECT_EQ(rig.log[4], (std::pair{5, 12}));
  for (const auto& p : rig.log) {
    EXPECT_GE(p.first, -5);
    EXPECT_LE(p.first, 5);
  }
}

TEST(SearchStrategies, TriedListKeepsItsCapacity) {
  strategy_rig rig(toward_zero);
  rig.ctx.tried_last = tried_capacity - 1;
  for (int k = 0; k < tried_capacity; ++k) rig.ctx.tried[k] = pack_level_vector(100 + k, 0);
  const pyramid_search_context before = rig.ctx;
  EXPECT_DEBUG_DEATH(try_search_candidate(&rig.ctx, {40, 40}), "");
#ifdef NDEBUG
  EXPECT_EQ(rig.ctx.tried_last, tried_capacity - 1);
  EXPECT_TRUE(rig.log.empty());
  for (int k = 0; k < tried_capacity; ++k) EXPECT_EQ(rig.ctx.tried[k], before.tried[k]);
#endif
  // A vector already listed is not costed, the last entry included.
  try_search_candidate(&rig.ctx, {4 * (100 + tried_capacity - 1), 0});
  EXPECT_TRUE(rig.log.empty());
}

// The strategies hand over to the pattern search of the me_mode: the flat
// search costs the cross around the start, the pointy one does not; the
// directional strategy ends in the directional search.
TEST(SearchStrategies, HandOverByMode) {
  struct mode_case {
    int me_mode;
    bool cross;
  };
  for (const mode_case& m : {mode_case{0, true}, mode_case{5, true}, mode_case{6, false},
                             mode_case{7, false}, mode_case{-1, false}}) {
    strategy_rig rig(toward_zero);
    rig.place(0, 0, 0, 0, 0, true, true);
    search_candidates_diamond(&rig.ctx, 8, m.me_mode);
    bool cross = false;
    for (const auto& p : rig.log) cross |= p == std::pair{0, 4};
    EXPECT_EQ(cross, m.cross) << m.me_mode;
    EXPECT_EQ(rig.ctx.pred_x, 0);
    EXPECT_EQ(rig.ctx.pred_y, 0);
  }
  strategy_rig dir(toward_zero);
  dir.place(0, 0, 0, 0, 0, true, true);
  search_candidates_directional(&dir.ctx, 8);
  // Candidates M, C, B, R, zero, then the diamond around (0, 0) only.
  EXPECT_EQ(dir.log.size(), 5u + 4);
}

}  // namespace
