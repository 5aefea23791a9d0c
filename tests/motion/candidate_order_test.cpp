// Candidate ordering and the spiral searches: sort_by_cost as a table of
// cases, the spiral offset table and its counts, and both spiral searches on
// recording evaluators (groups visited, window skipping, companions at the
// window edge, the early stop, the windowed evaluator in the widened window).
#include "motion/candidate_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/motion/pyramid_rig.h"

namespace {

using namespace vuk;
using vuk::test::landscape_rig;
using points = std::vector<std::pair<int, int>>;

TEST(SortByCost, Table) {
  struct sort_case {
    const char* name;
    std::vector<int32_t> numbers;  // input positions 0..n-1 (0 is not read)
    std::vector<uint32_t> costs;   // by candidate number
    int limit;
    std::vector<uint8_t> before, after;  // the byte list
  };
  const sort_case cases[] = {
      {"ties keep input order",
       {0, 1, 2, 3},
       {9, 5, 5, 1},
       3,
       {4, 10, 11, 12, 13, 0, 0, 77},
       {3, 10, 13, 11, 13, 0, 0, 77}},
      {"limit above n",
       {0, 1, 2, 3},
       {9, 5, 5, 1},
       6,
       {4, 10, 11, 12, 13, 0, 0, 77},
       {4, 10, 13, 11, 12, 0, 0, 77}},
      {"number 0 leads whatever its cost",
       {0, 2, 1, 3},
       {100, 0, 50, 25},
       4,
       {4, 20, 21, 22, 23, 9, 9, 9},
       {4, 20, 21, 23, 22, 9, 9, 9}},
      {"n = 3 writes id 0 first",
       {0, 2, 1},
       {7, 3, 1},
       3,
       {3, 5, 6, 8, 0, 0, 0, 1},
       {3, 0, 8, 6, 0, 0, 0, 1}},
      {"n = 3, limit 6",
       {0, 1, 2},
       {7, 3, 1},
       6,
       {3, 5, 6, 8, 0, 0, 0, 1},
       {3, 0, 8, 6, 0, 0, 0, 1}},
      {"unsigned costs",
       {0, 1, 2, 3},
       {0, 0x80000000u, 1, 0xFFFFFFFFu},
       4,
       {4, 1, 2, 3, 4, 0, 0, 0},
       {4, 1, 3, 2, 4, 0, 0, 0}},
  };
  for (const sort_case& s : cases) {
    SCOPED_TRACE(s.name);
    std::vector<uint8_t> list = s.before;
    sort_by_cost(s.numbers.data(), s.costs.data(), static_cast<int>(s.numbers.size()), list.data(),
                 8, s.limit);
    EXPECT_EQ(list, s.after);
  }
}

// Twelve candidates: positions 9, 10 and 11 hold the cheapest numbers but
// take no part; eight ids are written at most.
TEST(SortByCost, PositionsFromNineOnAreNeverOutput) {
  const int32_t numbers[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  uint32_t costs[12];
  for (int k = 0; k < 12; ++k) costs[k] = 100 - k;  // later numbers cheaper
  uint8_t list[16];
  for (int k = 0; k < 16; ++k) list[k] = static_cast<uint8_t>(50 + k);  // id of number k at 1 + k
  sort_by_cost(numbers, costs, 12, list, 16, 8);
  EXPECT_EQ(list[0], 8);
  const uint8_t expected[8] = {51, 59, 58, 57, 56, 55, 54, 53};  // 0, then 8, 7, .., 2
  for (int k = 0; k < 8; ++k) EXPECT_EQ(list[1 + k], expected[k]) << k;
  for (int k = 9; k < 16; ++k) EXPECT_EQ(list[k], 50 + k) << k;
}

// A block_ref_list holds ids of numbers 0..6 only and eight bytes in all.
TEST(SortByCost, StaysInsideAReferenceList) {
  block_ref_list l{};
  l.count = 7;
  for (int k = 0; k < 7; ++k) l.refs[k] = static_cast<uint8_t>(k == 0 ? 0 : 10 + k);
  const int32_t numbers[7] = {0, 1, 2, 3, 4, 5, 6};
  const uint32_t costs[7] = {0, 6, 5, 4, 3, 2, 1};
  sort_by_cost(numbers, costs, 7, &l, 6);
  EXPECT_EQ(l.count, 6);
  const uint8_t expected[7] = {0, 16, 15, 14, 13, 12, 16};  // byte 7 untouched
  for (int k = 0; k < 7; ++k) EXPECT_EQ(l.refs[k], expected[k]) << k;
}

int ring_of(const spiral_offset& o) { return std::abs(o.dx) + std::abs(o.dy); }

TEST(Spiral, OffsetTableCoversTheSquareRingByRing) {
  std::set<std::pair<int, int>> seen;
  std::set<std::pair<int, int>> positions;
  for (int k = 0; k < 256; ++k) {
    const spiral_offset& o = spiral_offsets[k];
    EXPECT_TRUE(seen.insert({o.dx, o.dy}).second) << k;
    if (k > 0) {
      EXPECT_LE(ring_of(spiral_offsets[k - 1]), ring_of(o)) << k;
    }
    for (int j = 0; j < 4; ++j) positions.insert({2 * o.dx + (j & 1), 2 * o.dy + (j >> 1)});
  }
  EXPECT_EQ(positions.size(), 1024u);  // -16..15 in both directions
  EXPECT_EQ(positions.begin()->first, -16);
  EXPECT_EQ(positions.rbegin()->first, 15);
  // Spot entries of the rings' own orders.
  struct spot {
    int k, dx, dy;
  };
  for (const spot& s : {spot{0, 0, 0}, spot{1, 1, 0}, spot{4, 0, 1}, spot{5, -1, 1}, spot{24, 0, 3},
                        spot{25, 0, -4}, spot{41, 5, 0}, spot{113, 0, -8}, spot{142, 4, 4},
                        spot{171, 7, 3}, spot{254, -8, 7}, spot{255, -8, -8}}) {
    EXPECT_EQ(spiral_offsets[s.k].dx, s.dx) << s.k;
    EXPECT_EQ(spiral_offsets[s.k].dy, s.dy) << s.k;
  }
}

TEST(Spiral, CountsEndAtRingBoundariesOrAfterTheAxisPoints) {
  const int32_t rows[3][8] = {{13, 21, 29, 45, 65, 89, 101, 256},
                              {9, 13, 21, 29, 45, 65, 89, 101},
                              {5, 9, 13, 21, 29, 45, 65, 89}};
  for (int r = 0; r < 3; ++r)
    for (int m = 0; m < 8; ++m) EXPECT_EQ(spiral_counts[r][m], rows[r][m]);
  // 5, 13: whole rings 0-1 and 0-2.
  for (int n : {5, 13}) EXPECT_LT(ring_of(spiral_offsets[n - 1]), ring_of(spiral_offsets[n]));
  // 9 ends after ring 2's first four points, 21 after ring 3's first eight.
  EXPECT_EQ(ring_of(spiral_offsets[8]), 2);
  EXPECT_EQ(ring_of(spiral_offsets[20]), 3);
  EXPECT_EQ(ring_of(spiral_offsets[21]), 3);
  // 29, 45, 65, 89: a whole ring, then the four axis points of the next.
  for (int n : {29, 45, 65, 89}) {
    const int ring = ring_of(spiral_offsets[n - 1]);
    EXPECT_LT(ring_of(spiral_offsets[n - 5]), ring) << n;
    for (int k = n - 4; k < n; ++k) {
      EXPECT_EQ(ring_of(spiral_offsets[k]), ring) << n;
      EXPECT_TRUE(spiral_offsets[k].dx == 0 || spiral_offsets[k].dy == 0) << n << " " << k;
    }
  }
  EXPECT_EQ(ring_of(spiral_offsets[100]), 7);  // 101 ends inside ring 7
  EXPECT_EQ(ring_of(spiral_offsets[101]), 7);
}

TEST(Spiral, CountOneCostsTheFirstGroupOnly) {
  landscape_rig rig([](int, int) { return 1000u; });
  spiral_search(&rig.ctx, 1);
  EXPECT_EQ(rig.log, (points{{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  EXPECT_EQ(rig.ctx.lvl_best_cost, 1000u);
  EXPECT_EQ(rig.ctx.start_x, 0);
  EXPECT_EQ(rig.ctx.start_y, 0);
}

TEST(Spiral, WindowSkipsGroupsAndCompanions) {
  // (0, 0) is not strictly inside: the first group is skipped; group 1
  // (origin (2, 0)) is, but its right column equals lvl_max_x = 3.
  landscape_rig rig([](int x, int y) { return static_cast<uint32_t>(100 + x + 10 * y); });
  rig.set_window(0, 3, -4, 4);
  spiral_search(&rig.ctx, 2);
  EXPECT_EQ(rig.log, (points{{2, 0}, {2, 1}}));
  EXPECT_EQ(rig.ctx.lvl_best_cost, 102u);
  // No group inside: the best stays 2^30 at the zero vector.
  landscape_rig none([](int, int) { return 5u; });
  none.set_window(-1, 0, -1, 0);
  spiral_search(&none.ctx, 256);
  EXPECT_TRUE(none.log.empty());
  EXPECT_EQ(none.ctx.lvl_best_cost, 1u << 30);
}

TEST(Spiral, StopsOnceTheBestIsAtMostFiveLambda) {
  // lambda 1 with a cost shift of 16: vector costs are 0, the stop is 5.
  landscape_rig rig([](int x, int y) { return x == -2 && y == 0 ? 5u : 100u; });
  rig.ctx.lambda = 1;
  rig.ctx.cost_shift = 16;
  spiral_search(&rig.ctx, 256);
  // Groups 0, 1 ((2, 0)) and 2 ((-2, 0)), which reaches 5.
  EXPECT_EQ(rig.log.size(), 12u);
  EXPECT_EQ(rig.ctx.start_x, -2);
  EXPECT_EQ(rig.ctx.lvl_best_cost, 5u);
  landscape_rig above([](int x, int y) { return x == -2 && y == 0 ? 6u : 100u; });
  above.ctx.lambda = 1;
  above.ctx.cost_shift = 16;
  spiral_search(&above.ctx, 13);
  EXPECT_EQ(above.log.size(), 4u * 13);
}

// The parts search: eval for groups strictly inside the window, eval_win in
// the widened window (companions not tested), nothing beyond; start_x,
// start_y and cand set for each call.
std::vector<std::pair<char, std::pair<int, int>>> parts_calls;

void record_parts_call(pyramid_search_context* c, char which) {
  EXPECT_EQ(c->cand, c->ref + c->start_y * c->pitch + c->start_x);
  parts_calls.push_back({which, {c->start_x, c->start_y}});
}

TEST(Spiral, PartsSearchChoosesItsEvaluatorByWindow) {
  parts_calls.clear();
  landscape_rig rig([](int, int) { return 0u; });
  rig.ctx.eval = [](pyramid_search_context* c) { record_parts_call(c, 'e'); };
  rig.ctx.eval_win = [](pyramid_search_context* c) { record_parts_call(c, 'w'); };
  rig.set_window(-1, 1, -1, 5);
  // Margins: left 4, top 0, right 2, bottom 0.
  spiral_search_parts(&rig.ctx, 5, 4, 0, 2, 0);
  // Groups: (0,0) inside; (2,0) right edge: widened (2 < 1 + 2); (-2,0)
  // widened (-1 - 4 < -2); (0,-2): y = -2 not above -1 - 0: skipped; (0,2)
  // inside.
  const std::vector<std::pair<char, std::pair<int, int>>> expected = {
      {'e', {0, 0}}, {'e', {1, 0}}, {'e', {0, 1}},  {'e', {1, 1}},  {'w', {2, 0}},  {'w', {3, 0}},
      {'w', {2, 1}}, {'w', {3, 1}}, {'w', {-2, 0}}, {'w', {-1, 0}}, {'w', {-2, 1}}, {'w', {-1, 1}},
      {'e', {0, 2}}, {'e', {1, 2}}, {'e', {0, 3}},  {'e', {1, 3}}};
  EXPECT_EQ(parts_calls, expected);
}

}  // namespace
