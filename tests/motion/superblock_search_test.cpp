// The coarse search of stage 1 and the quarter- and half-resolution
// superblock searches of stage 2: windows and kernels by superblock size,
// the candidate sets in order with their clamping and the neighbour rule at
// run starts, the stored vectors, the list pruning, the searches on real
// kernels and pictures, and the stages on several threads.
#include "motion/superblock_search.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "motion/frame_decision.h"
#include "motion/reference_selection.h"
#include "tests/core/lock_step.h"
#include "tests/motion/superblock_rig.h"

namespace {

using namespace vuk;
using testing_rig::kernel_call;
using testing_rig::pyramid_fixture;
using testing_rig::recording_tables;
using testing_rig::search_recorder;
using point = std::pair<int, int>;

constexpr int table_small = 0, table_by4 = 2, table_by8 = 3;

// A bowl around m per superblock, or 10^6 where none is given.
struct bowls {
  std::map<point, point> minimum;  // (col, row) -> level vector
  uint32_t operator()(const kernel_call& k) const {
    const auto it = minimum.find({k.col, k.row});
    if (it == minimum.end()) return 1000000;
    const int dx = k.x - it->second.first, dy = k.y - it->second.second;
    return 1000 + 50 * static_cast<uint32_t>(dx * dx + dy * dy);
  }
};

void set_lists(pyramid_fixture& f, const block_ref_list& l) {
  for (int32_t s = 0; s < f.superblocks(); ++s) f.ref_list(grid64, s) = l;
}

void set_superblock_lambda(pyramid_fixture& f, uint16_t weight, uint32_t scale) {
  for (int32_t s = 0; s < f.superblocks(); ++s) {
    f[0].weight64_map[s] = weight;
    f[0].scale64_map[s] = scale;
  }
}

// --- Windows and kernels ------------------------------------------------------

struct window4 {
  int32_t min_x, max_x, min_y, max_y;
};

struct size_case {
  const char* what;
  int32_t width, height, col, row;
  int coarse_table, coarse_slot;
  uint32_t coarse_level;
  window4 coarse;
  point bottom;  // the landscape's minimum on the coarse level, which the spiral reaches
  window4 quarter;
  int quarter_slot;
  window4 half;
};

void expect_calls(const std::vector<kernel_call>& calls, int table, int slot, const window4& w) {
  ASSERT_FALSE(calls.empty());
  for (const kernel_call& k : calls) {
    EXPECT_EQ(k.table, table);
    EXPECT_EQ(k.slot, slot);
    EXPECT_EQ(k.lvl_min_x, w.min_x);
    EXPECT_EQ(k.lvl_max_x, w.max_x);
    EXPECT_EQ(k.lvl_min_y, w.min_y);
    EXPECT_EQ(k.lvl_max_y, w.max_y);
  }
}

// The coarse search runs on level 3 for superblocks 32 or 64 samples in both
// directions and on level 2 for the others, with the kernel of the size
// inside the picture; both superblock searches take their kernels and
// windows from the same size.
TEST(SuperblockSearch, WindowsAndKernelsBySuperblockSize) {
  const size_case cases[] = {
      {"top-left corner", 192, 128, 0, 0, table_small, 3, 3, {-1, 17, -1, 9}, {1, 1}, {-2, 34, -2, 18}, 15,
       {-4, 68, -4, 36}},
      {"48-wide superblock: level 2, 12x16", 176, 112, 2, 0, table_by4, 11, 2, {-34, 2, -2, 14},
       {1, 1}, {-34, 2, -2, 14}, 11, {-68, 4, -4, 28}},
      {"column 128 (x = 8192)", 8256, 64, 128, 0, table_small, 3, 3, {-1020, 1, -1, 1},
       {-2, 0}, {-2040, 2, -2, 2}, 15, {-4080, 4, -4, 4}},
      {"last column and row, 48x48: level 2, 12x12", 176, 112, 2, 1, table_by4, 10, 2,
       {-34, 2, -18, 2}, {1, 1}, {-34, 2, -18, 2}, 10, {-68, 4, -36, 4}},
      {"32-high last row: level 3, 8x4", 192, 96, 1, 1, table_small, 1, 3, {-9, 9, -9, 1},
       {1, -2}, {-18, 18, -18, 2}, 13, {-36, 36, -36, 4}},
      {"16-wide last column: level 2, 4x16", 208, 80, 3, 0, table_by4, 3, 2, {-50, 2, -2, 6},
       {1, 1}, {-50, 2, -2, 6}, 3, {-100, 4, -4, 12}},
  };
  for (const size_case& k : cases) {
    SCOPED_TRACE(k.what);
    pyramid_fixture f(k.width, k.height, 1, 1);
    f.set_kernels(&recording_tables);
    set_superblock_lambda(f, 300, 40);  // m = 47
    motion_analysis_context& c = f[0];
    bowls landscape;
    for (int32_t s = 0; s < f.superblocks(); ++s)
      landscape.minimum[{s % f.cols(grid64), s / f.cols(grid64)}] = k.bottom;
    const int32_t s = k.row * f.cols(grid64) + k.col;
    f.entry(0, grid64, s).half = {0x55, 0x55, 0x5555};  // the search clears the half vector

    search_recorder coarse(&c, landscape);
    search_superblocks_coarse(&c);
    const std::vector<kernel_call> calls = coarse.of(k.col, k.row, 0);
    expect_calls(calls, k.coarse_table, k.coarse_slot, k.coarse);
    const uint32_t level = k.coarse_level, unit = 4u << level;
    const int32_t pitch = f.pitch(level), at = (64 >> level) * (k.row * pitch + k.col);
    EXPECT_EQ(calls[0].pitch, pitch);
    EXPECT_EQ(calls[0].src, c.source_levels[level] + at);
    EXPECT_EQ(calls[0].ref_block, f.buffers[0].planes[plane_luma][level] + at);
    EXPECT_EQ(calls[0].shift, level + 2);
    EXPECT_EQ(calls[0].cost_shift, level == 3 ? 16u : 13u);
    EXPECT_EQ(calls[0].lambda, level == 3 ? 35u : 24u);  // (12m + 8) >> 4, (8m + 8) >> 4
    const motion_entry& e = f.entry(0, grid64, s);
    EXPECT_EQ(e.whole.x, static_cast<int16_t>(unit * k.bottom.first));
    EXPECT_EQ(e.whole.y, static_cast<int16_t>(unit * k.bottom.second));
    EXPECT_EQ(e.half.x, 0);
    EXPECT_EQ(e.half.y, 0);
    EXPECT_EQ(e.half.cost, 0x5555u);

    select_superblock_references(&c);
    search_recorder quarter(&c, landscape);
    search_quarter_res_superblock(&c);
    expect_calls(quarter.of(k.col, k.row, 0), table_by4, k.quarter_slot, k.quarter);
    EXPECT_EQ(quarter.of(k.col, k.row, 0)[0].lambda, 24u);
    search_recorder half(&c, landscape);
    search_half_res_superblock(&c);
    expect_calls(half.of(k.col, k.row, 0), table_by8, k.quarter_slot, k.half);
    EXPECT_EQ(half.of(k.col, k.row, 0)[0].lambda, 15u);  // (5m + 8) >> 4
    EXPECT_EQ(half.of(k.col, k.row, 0)[0].shift_bias, 4);
  }
}

// --- Stage 1 ----------------------------------------------------------------

// References other than 0 start each frame from cleared entries in every
// grid of the superblock's part inside the picture; reference 0's finer
// entries and everything outside the picture keep what they held. me_mode 0
// gives every superblock (0, 0) at 0x1FFFFFFF without a search.
TEST(CoarseSearch, ClearsTheFinerEntriesOfLaterReferences) {
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE("T " + std::to_string(threads));
    pyramid_fixture f(176, 112, threads, 3);
    f.set_me_mode(0);
    f.set_kernels(&recording_tables);
    auto span_of = [&](int32_t r, int g) {
      const int32_t cols = f.cols(g);
      motion_entry* first = f.field().ref_entries[r][g] - field_array_lead(cols);
      return std::make_pair(reinterpret_cast<uint8_t*>(first),
                            (static_cast<size_t>(cols) * (f.rows(g) + 2) + 4) * sizeof(motion_entry));
    };
    for (int32_t r = 0; r < 3; ++r)
      for (int g = grid4; g <= grid64; ++g) {
        const auto [p, n] = span_of(r, g);
        std::fill_n(p, n, uint8_t{0x55});
      }
    search_recorder rec(&f[0], bowls{});
    for (int t = 0; t < threads; ++t) search_superblocks_coarse(&f[t]);
    EXPECT_TRUE(rec.calls.empty());
    for (int32_t r = 0; r < 3; ++r)
      for (int g = grid4; g <= grid64; ++g) {
        SCOPED_TRACE("reference " + std::to_string(r) + " grid " + std::to_string(g));
        const int32_t cols = f.cols(g), n = cols * f.rows(g);
        const auto [p, bytes] = span_of(r, g);
        const size_t lead = static_cast<size_t>(field_array_lead(cols)) * sizeof(motion_entry);
        for (size_t b = 0; b < bytes; ++b) {
          const bool inside = b >= lead && b < lead + n * sizeof(motion_entry);
          const size_t in_entry = (b - lead) % sizeof(motion_entry);
          uint8_t want = 0x55;
          if (inside && g == grid64) {
            const motion_entry sb{{0, 0, unsearched_coarse_cost}, {0, 0, 0}};
            // The whole part is written; the half part is cleared for r > 0.
            if (in_entry < 8 || r > 0) want = reinterpret_cast<const uint8_t*>(&sb)[in_entry];
          } else if (inside && r > 0) {
            want = 0;
          }
          ASSERT_EQ(p[b], want) << "byte " << b;
        }
      }
  }
}

// --- Candidate sets ----------------------------------------------------------

// Per superblock of a 192x128 picture: the coarse vector (quarter samples)
// and the landscape's minimum on the quarter level. The coarse vector of
// (0, 1) lies far outside its window and is clamped to (-2, 2), the bowl's
// bottom; each other superblock starts at its bottom.
struct candidate_scene {
  std::map<point, point> coarse;
  bowls landscape;
  candidate_scene() {
    const std::pair<point, point> at[] = {{{0, 0}, {3, 2}},  {{1, 0}, {-4, 5}}, {{2, 0}, {-6, 1}},
                                          {{0, 1}, {-2, 2}}, {{1, 1}, {5, -3}}, {{2, 1}, {-1, -2}}};
    for (const auto& [sb, m] : at) {
      landscape.minimum[sb] = m;
      coarse[sb] = {m.first * 16, m.second * 16};
    }
    coarse[{0, 1}] = {-3000, 4000};
  }
  void apply(pyramid_fixture& f) const {
    for (const auto& [sb, v] : coarse) {
      motion_entry& e = f.entry(0, grid64, sb.second * f.cols(grid64) + sb.first);
      e.whole = {static_cast<int16_t>(v.first), static_cast<int16_t>(v.second), 12345};
    }
  }
};

struct sequence_case {
  point superblock;
  std::vector<point> candidates;  // in the order they are costed
};

// The quarter-level search of the scene's six superblocks on one thread.
struct scene_run {
  pyramid_fixture f{192, 128, 1, 1};
  const candidate_scene scene;
  search_recorder rec{&f[0], scene.landscape};
  explicit scene_run(int32_t me_mode) {
    f.set_me_mode(me_mode);
    f.set_kernels(&recording_tables);
    set_lists(f, {1, {0, 0, 0, 0, 0, 0, 0}});
    scene.apply(f);
    search_quarter_res_superblock(&f[0]);
  }
};

void check_sequences(int32_t me_mode, const std::vector<sequence_case>& cases) {
  scene_run run(me_mode);
  const candidate_scene& scene = run.scene;
  search_recorder& rec = run.rec;
  pyramid_fixture& f = run.f;
  for (const sequence_case& k : cases) {
    SCOPED_TRACE("superblock " + std::to_string(k.superblock.first) + ", " +
                 std::to_string(k.superblock.second));
    const std::vector<point> costed =
        search_recorder::points(rec.of(k.superblock.first, k.superblock.second, 0));
    ASSERT_GT(costed.size(), k.candidates.size());
    EXPECT_EQ(std::vector<point>(costed.begin(), costed.begin() + k.candidates.size()),
              k.candidates);
    // Then the pattern search, around the bottom of the bowl.
    const point m = scene.landscape.minimum.at(k.superblock);
    for (size_t i = k.candidates.size(); i < costed.size(); ++i) {
      EXPECT_LE(std::abs(costed[i].first - m.first), 4) << "point " << i;
      EXPECT_LE(std::abs(costed[i].second - m.second), 4) << "point " << i;
    }
    // The result: the bottom, in quarter samples.
    const motion_entry& e = f.entry(0, grid64, k.superblock.second * 3 + k.superblock.first);
    EXPECT_EQ(e.whole.x, m.first * 16);
    EXPECT_EQ(e.whole.y, m.second * 16);
    EXPECT_EQ(e.whole.cost, 1000u);
  }
}

// me_mode 0 and 2: own vector (clamped), left and upper neighbours' results
// of this search (clamped) as the run allows, zero; the level windows are
// [-2, 34], [-18, 18], [-34, 2] across and [-2, 18], [-18, 2] down.
TEST(SuperblockSearch, DirectionalSetInOrderWithClamping) {
  for (int32_t me_mode : {0, 2})
    check_sequences(me_mode, {
                         {{0, 0}, {{3, 2}, {0, 0}}},
                         {{1, 0}, {{-4, 5}, {3, 2}, {0, 0}}},
                         {{2, 0}, {{-6, 1}, {-4, 5}, {0, 0}}},
                         {{0, 1}, {{-2, 2}, {0, 0}}},
                         {{1, 1}, {{5, -3}, {-2, 2}, {-4, 2}, {0, 0}}},
                         {{2, 1}, {{-1, -2}, {2, -3}, {-6, 1}, {0, 0}}},
                     });
}

// me_mode 4: own, left, upper-left (with the left one), upper, upper-right
// (not from the last column), zero, and the unit steps when the best lies
// more than 2 samples from zero.
TEST(SuperblockSearch, DiamondSetInOrderWithClamping) {
  const std::vector<point> units = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  auto with_units = [&](std::vector<point> v) {
    v.insert(v.end(), units.begin(), units.end());
    return v;
  };
  check_sequences(4, {
                         {{0, 0}, with_units({{3, 2}, {0, 0}})},
                         {{1, 0}, with_units({{-4, 5}, {3, 2}, {0, 0}})},
                         {{2, 0}, with_units({{-6, 1}, {-4, 5}, {0, 0}})},
                         {{0, 1}, with_units({{-2, 2}, {0, 0}})},
                         {{1, 1}, with_units({{5, -3}, {-2, 2}, {3, 2}, {-4, 2}, {-6, 1}, {0, 0}})},
                         {{2, 1}, with_units({{-1, -2}, {2, -3}, {-4, 2}, {-6, 1}, {0, 0}})},
                     });
}

// The tried list holds the clamped own vector first and the others as they
// were before clamping.
TEST(SuperblockSearch, TriedListKeepsCandidatesUnclamped) {
  scene_run run(2);
  pyramid_fixture& f = run.f;
  // The last superblock, (2, 1): own (-1, -2), left (5, -3), upper (-6, 1), zero.
  const pyramid_search_context& p = f[0].pyramid_search;
  ASSERT_EQ(p.tried_last, 3);
  auto packed = [](int x, int y) { return (static_cast<uint32_t>(x) & 0xFFFF) | (y << 16); };
  EXPECT_EQ(p.tried[0], packed(-1, -2));
  EXPECT_EQ(p.tried[1], packed(5, -3));
  EXPECT_EQ(p.tried[2], packed(-6, 1));
  EXPECT_EQ(p.tried[3], packed(0, 0));
}

struct availability {
  point superblock;
  bool left, upper;
};

struct split_case {
  int32_t width, height, threads;
  std::vector<availability> blocks;  // every superblock, in raster order
};

// Neighbours come only from the thread's own run: the first superblock of a
// run uses none; the others of its first row only the left one; the one
// right below the first uses the left one unless in column 0, never the
// upper one. Every superblock is searched by its run's context, threads in
// order (the rule makes the order of the threads irrelevant).
TEST(SuperblockSearch, NeighboursOnlyFromTheOwnRun) {
  const split_case cases[] = {
      // 3x3 superblocks on two threads: runs 0-4 and 5-8 (starting at (2, 1)).
      {192, 192, 2,
       {{{0, 0}, false, false},
        {{1, 0}, true, false},
        {{2, 0}, true, false},
        {{0, 1}, false, false},
        {{1, 1}, true, true},
        {{2, 1}, false, false},
        {{0, 2}, false, false},
        {{1, 2}, true, false},
        {{2, 2}, true, false}}},
      // 3x2 superblocks on three threads: runs 0-1, 2-3 (from (2, 0)), 4-5 (from (1, 1)).
      {192, 128, 3,
       {{{0, 0}, false, false},
        {{1, 0}, true, false},
        {{2, 0}, false, false},
        {{0, 1}, false, false},
        {{1, 1}, false, false},
        {{2, 1}, true, false}}},
  };
  for (int32_t me_mode : {2, 4})
    for (const split_case& k : cases) {
      SCOPED_TRACE("me_mode " + std::to_string(me_mode) + " " + std::to_string(k.width) + "x" +
                   std::to_string(k.height) + " T " + std::to_string(k.threads));
      pyramid_fixture f(k.width, k.height, k.threads, 1);
      f.set_me_mode(me_mode);
      f.set_kernels(&recording_tables);
      set_lists(f, {1, {0, 0, 0, 0, 0, 0, 0}});
      const int32_t cols = f.cols(grid64);
      // Every superblock's own vector is its bowl's bottom: distinct, more
      // than 2 samples from zero, and inside every superblock's window
      // ([-2, 2] in both directions at the corners).
      const point bottoms[9] = {{2, 1},  {-2, 1},  {1, 2},   {-1, 2}, {2, -1},
                                {-2, -1}, {1, -2}, {-1, -2}, {2, 2}};
      bowls landscape;
      for (const availability& a : k.blocks) {
        const auto [c, r] = a.superblock;
        const point m = bottoms[r * cols + c];
        landscape.minimum[a.superblock] = m;
        f.entry(0, grid64, r * cols + c).whole = {static_cast<int16_t>(16 * m.first),
                                                  static_cast<int16_t>(16 * m.second), 0};
      }
      search_recorder rec(&f[0], landscape);
      for (int t = 0; t < k.threads; ++t) {
        rec.ctx = &f[t];
        search_quarter_res_superblock(&f[t]);
      }
      for (const availability& a : k.blocks) {
        const auto [c, r] = a.superblock;
        SCOPED_TRACE("superblock " + std::to_string(c) + ", " + std::to_string(r));
        auto bottom = [&](int dc, int dr) { return landscape.minimum.at({c + dc, r + dr}); };
        std::vector<point> expected = {bottom(0, 0)};
        if (a.left) expected.push_back(bottom(-1, 0));
        if (me_mode == 4 && a.left && a.upper) expected.push_back(bottom(-1, -1));
        if (a.upper) expected.push_back(bottom(0, -1));
        if (me_mode == 4 && a.upper && c + 1 < cols) expected.push_back(bottom(1, -1));
        expected.push_back({0, 0});
        if (me_mode == 4)
          for (point u : {point{1, 0}, point{0, 1}, point{-1, 0}, point{0, -1}}) expected.push_back(u);
        const std::vector<point> costed = search_recorder::points(rec.of(c, r, 0));
        ASSERT_GT(costed.size(), expected.size());
        // The windows hold every bottom: nothing is clamped here.
        EXPECT_EQ(std::vector<point>(costed.begin(), costed.begin() + expected.size()), expected);
      }
    }
}

// --- Stored vectors -------------------------------------------------------

struct conversion_case {
  const char* what;
  bool half;
  point own;          // quarter samples
  point first;        // the own vector on the level
  point bottom;       // the landscape's minimum on the level
  point stored;       // the result in quarter samples
};

TEST(SuperblockSearch, VectorsToAndFromTheLevels) {
  const conversion_case cases[] = {
      {"(-3, 5) on the quarter level", false, {-3, 5}, {0, 0}, {3, -2}, {48, -32}},
      {"(-3, 5) on the half level", true, {-3, 5}, {0, 1}, {3, -2}, {24, -16}},
      {"(-8, 8): -8 + 8 >> 4 = 0, 8 + 8 >> 4 = 1", false, {-8, 8}, {0, 1}, {0, 1}, {0, 16}},
      {"(-9, 7) on the quarter level", false, {-9, 7}, {-1, 0}, {-1, 0}, {-16, 0}},
      {"(-5, 4) on the half level", true, {-5, 4}, {-1, 1}, {-2, -1}, {-16, -8}},
  };
  for (int32_t me_mode : {2, 5})
    for (const conversion_case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + ", me_mode " + std::to_string(me_mode));
      pyramid_fixture f(192, 192, 1, 1);  // superblock 0's window reaches 3 to the right
      f.set_me_mode(me_mode);
      f.set_kernels(&recording_tables);
      set_lists(f, {1, {0, 0, 0, 0, 0, 0, 0}});
      f.entry(0, grid64, 0).whole = {static_cast<int16_t>(k.own.first),
                                     static_cast<int16_t>(k.own.second), 0};
      bowls landscape;
      landscape.minimum[{0, 0}] = k.bottom;
      search_recorder rec(&f[0], landscape);
      if (k.half)
        search_half_res_superblock(&f[0]);
      else
        search_quarter_res_superblock(&f[0]);
      const std::vector<kernel_call> calls = rec.of(0, 0, 0);
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(point(calls[0].x, calls[0].y), k.first);
      const motion_entry& e = f.entry(0, grid64, 0);
      EXPECT_EQ(point(e.whole.x, e.whole.y), k.stored);
      EXPECT_EQ(e.whole.cost, 1000u);
    }
}

// --- List pruning -------------------------------------------------------------

struct prune_case {
  const char* what;
  std::vector<uint8_t> list;  // count, then slots
  std::vector<uint32_t> costs;
  uint32_t threshold;
  int longest;
  std::vector<uint8_t> expected;
};

TEST(ListPruning, KeepsTheReferencesNearSlot0) {
  const prune_case cases[] = {
      {"{5000, 6000, 6199, 7000} keeps three", {4, 0, 1, 2, 3}, {5000, 6000, 6199, 7000}, 1200, 6,
       {3, 0, 1, 2}},
      {"{5000, 6200} keeps slot 0 alone", {2, 0, 3}, {5000, 6200}, 1200, 6, {1, 0}},
      {"two stay in list order", {3, 0, 4, 2}, {5000, 9000, 5100}, 1200, 6, {2, 0, 2}},
      {"by ascending cost, ties in list order", {5, 0, 4, 2, 7, 1}, {100, 900, 300, 300, 200}, 1200,
       6, {5, 0, 1, 2, 7, 4}},
      {"seven qualifying cut to 6", {7, 0, 1, 2, 3, 4, 5, 6}, {10, 70, 60, 50, 40, 30, 20}, 1200, 6,
       {6, 0, 6, 5, 4, 3, 2}},
      {"seven qualifying cut to 4", {7, 0, 1, 2, 3, 4, 5, 6}, {10, 70, 60, 50, 40, 30, 20}, 12000, 4,
       {4, 0, 6, 5, 4}},
      {"slot 0 stays however expensive", {3, 0, 2, 1}, {50000, 10, 20}, 12000, 4, {3, 0, 2, 1}},
      {"the bound wraps at 2^32 to 7904", {3, 0, 1, 2}, {0xFFFFF000u, 7903, 7904}, 12000, 4,
       {2, 0, 1}},
      {"one entry", {1, 0}, {77}, 1200, 6, {1, 0}},
      {"count 0 becomes slot 0", {0}, {}, 1200, 6, {1, 0}},
  };
  for (const prune_case& k : cases) {
    SCOPED_TRACE(k.what);
    block_ref_list l{0, {0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xEE}};
    l.count = k.list[0];
    for (size_t i = 1; i < k.list.size(); ++i) l.refs[i - 1] = k.list[i];
    prune_ref_list(&l, k.costs.data(), k.threshold, k.longest);
    EXPECT_EQ(l.count, k.expected[0]);
    EXPECT_EQ(std::vector<uint8_t>(l.refs, l.refs + l.count),
              std::vector<uint8_t>(k.expected.begin() + 1, k.expected.end()));
    if (k.list[0] < 7) {
      EXPECT_EQ(chosen_ref(l), 0xEE) << "byte 7 is not touched";
    }
  }
}

// Through the searches: each reference's best cost prunes the list in place,
// with 1200 and six on the quarter level, 12000 and four on the half level.
TEST(ListPruning, TheSearchesPruneBySearchedCosts) {
  struct level_case {
    bool half;
    std::vector<uint32_t> bottoms;  // per slot
    std::vector<uint8_t> expected;
  };
  const level_case cases[] = {
      {false, {5000, 6000, 6199, 7000}, {3, 0, 1, 2}},
      {false, {5000, 6200, 5000, 4000}, {3, 0, 3, 2}},
      {true, {5000, 16999, 17000, 4000}, {3, 0, 3, 1}},
  };
  for (const level_case& k : cases) {
    pyramid_fixture f(64, 64, 1, 4);
    f.set_me_mode(3);
    f.set_kernels(&recording_tables);
    set_lists(f, {4, {0, 1, 2, 3, 0, 0, 0}});
    search_recorder rec(&f[0], [&](const kernel_call& c) {
      return k.bottoms[c.ref] + 10 * static_cast<uint32_t>(c.x * c.x + c.y * c.y);
    });
    if (k.half)
      search_half_res_superblock(&f[0]);
    else
      search_quarter_res_superblock(&f[0]);
    const block_ref_list& l = f.ref_list(grid64, 0);
    EXPECT_EQ(std::vector<uint8_t>(&l.count, &l.count + 1 + l.count), k.expected);
    for (uint8_t slot = 0; slot < 4; ++slot) EXPECT_EQ(f.entry(slot, grid64, 0).whole.cost, k.bottoms[slot]);
  }
}

// An empty list is repaired without a search; the reference selection never
// leaves one, so debug builds stop there.
TEST(ListPruning, AnEmptyListIsRepairedUnsearched) {
  pyramid_fixture f(64, 64, 1, 1);
  f.set_kernels(&recording_tables);
  set_lists(f, {0, {5, 5, 5, 5, 5, 5, 5}});
  search_recorder rec(&f[0], bowls{});
  EXPECT_DEBUG_DEATH(search_quarter_res_superblock(&f[0]), "");
#ifdef NDEBUG
  EXPECT_TRUE(rec.calls.empty());
  EXPECT_EQ(f.ref_list(grid64, 0).count, 1);
  EXPECT_EQ(f.ref_list(grid64, 0).refs[0], 0);
#endif
}

// me_mode 0: the coarse search stores (0, 0) at 0x1FFFFFFF unsearched, and
// both superblock searches still run the directional set from there.
TEST(SuperblockSearch, MeMode0StillRunsTheDirectionalSet) {
  pyramid_fixture f(128, 64, 1, 2);
  f.set_me_mode(0);
  f.set_kernels(&recording_tables);
  bowls landscape;
  landscape.minimum[{0, 0}] = {2, -1};
  landscape.minimum[{1, 0}] = {-1, 1};
  search_recorder rec(&f[0], landscape);
  search_superblocks_coarse(&f[0]);
  EXPECT_TRUE(rec.calls.empty());
  for (int32_t s = 0; s < 2; ++s)
    for (int32_t r = 0; r < 2; ++r) {
      const motion_entry& e = f.entry(r, grid64, s);
      EXPECT_EQ(e.whole.x, 0);
      EXPECT_EQ(e.whole.y, 0);
      EXPECT_EQ(e.whole.cost, 0x1FFFFFFFu);
    }
  select_superblock_references(&f[0]);
  EXPECT_EQ(f.ref_list(grid64, 1).count, 1);
  search_quarter_res_superblock(&f[0]);
  const std::vector<kernel_call> first = rec.of(0, 0, 0);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(point(first[0].x, first[0].y), point(0, 0));
  // (1, 0): own zero, the left neighbour's result, zero again is not costed.
  const std::vector<point> second = search_recorder::points(rec.of(1, 0, 0));
  ASSERT_GE(second.size(), 2u);
  EXPECT_EQ(second[0], point(0, 0));
  EXPECT_EQ(second[1], point(2, -1));
  EXPECT_EQ(point(f.entry(0, grid64, 0).whole.x, f.entry(0, grid64, 0).whole.y), point(32, -16));
  EXPECT_EQ(point(f.entry(0, grid64, 1).whole.x, f.entry(0, grid64, 1).whole.y), point(-16, 16));
  rec.calls.clear();
  search_half_res_superblock(&f[0]);
  EXPECT_EQ(point(rec.of(0, 0, 0)[0].x, rec.of(0, 0, 0)[0].y), point(4, -2));
  EXPECT_TRUE(rec.of(0, 0, 1).empty()) << "slot 1 was not listed";
}

// --- Real kernels -----------------------------------------------------------

struct moved_reference {
  int32_t dx, dy;  // full-resolution samples
};

// Whether the vector lies in the superblock's window with a margin, so that
// the coarse spiral's groups around it are inside too.
bool fits(const pyramid_fixture& f, int32_t col, int32_t row, moved_reference v, int32_t margin) {
  const int32_t x = 64 * col, y = 64 * row;
  const int32_t bw = std::min(64, f.width - x), bh = std::min(64, f.height - y);
  return v.dx - margin >= -8 - x && v.dx + margin <= f.width - x - bw + 8 &&
         v.dy - margin >= -8 - y && v.dy + margin <= f.height - y - bh + 8;
}

struct real_case {
  int32_t width, height, me_mode;
  std::vector<moved_reference> refs;
};

// A textured picture and references showing it moved: the coarse search
// finds a move that is whole on its level, the quarter-level search one
// whole on level 2, the half-level search one whole on level 1, for every
// reference kept in the superblock's list. The pictures' last column and
// row are 48 samples, coarse-searched on level 2.
TEST(SuperblockSearch, FindsMovedPicturesWithRealKernels) {
  const real_case cases[] = {
      {304, 240, 4, {{16, -8}}},
      {304, 240, 2, {{12, -4}}},
      {304, 240, 6, {{-6, 10}}},
      {304, 240, 4, {{16, -8}, {12, -4}, {-6, 10}}},
      {320, 256, 7, {{-16, 24}, {8, 8}, {-4, -12}}},
      {320, 256, 1, {{-8, 16}, {24, 0}, {-2, 6}}},
  };
  for (const real_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " me_mode " +
                 std::to_string(k.me_mode) + " refs " + std::to_string(k.refs.size()));
    const int32_t refs = static_cast<int32_t>(k.refs.size());
    pyramid_fixture f(k.width, k.height, 1, refs);
    f.set_me_mode(k.me_mode);
    f.fill_source(testing_rig::textured_picture);
    for (int32_t r = 0; r < refs; ++r)
      f.fill_reference(r, k.refs[r].dx, k.refs[r].dy, testing_rig::textured_picture);
    motion_analysis_context& c = f[0];
    for (int32_t s = 0; s < f.superblocks(); ++s) {
      c.weight64_map[s] = 256;
      c.scale64_map[s] = 16;
    }
    search_superblocks_coarse(&c);
    const int32_t cols = f.cols(grid64);
    for (int32_t s = 0; s < f.superblocks(); ++s)
      for (int32_t r = 0; r < refs; ++r) {
        const moved_reference v = k.refs[r];
        const int32_t col = s % cols, row = s / cols;
        const bool level3 = std::min(64, k.width - 64 * col) % 32 == 0 &&
                            std::min(64, k.height - 64 * row) % 32 == 0;
        const int32_t step = level3 ? 8 : 4;
        if (v.dx % step || v.dy % step || !fits(f, col, row, v, 2 * step)) continue;
        SCOPED_TRACE("coarse, superblock " + std::to_string(s) + " ref " + std::to_string(r));
        EXPECT_EQ(point(f.entry(r, grid64, s).whole.x, f.entry(r, grid64, s).whole.y),
                  point(4 * v.dx, 4 * v.dy));
      }
    select_superblock_references(&c);
    search_quarter_res_superblock(&c);
    const std::vector<block_ref_list> after_quarter(f.field().ref_lists[grid64],
                                                    f.field().ref_lists[grid64] + f.superblocks());
    std::vector<motion_entry> quarter_entries;
    for (int32_t r = 0; r < refs; ++r)
      for (int32_t s = 0; s < f.superblocks(); ++s) quarter_entries.push_back(f.entry(r, grid64, s));
    search_half_res_superblock(&c);
    for (int32_t s = 0; s < f.superblocks(); ++s) {
      const int32_t col = s % cols, row = s / cols;
      for (int i = 0; i < after_quarter[s].count; ++i) {
        const int32_t r = after_quarter[s].refs[i];
        const moved_reference v = k.refs[r];
        if (!fits(f, col, row, v, 8)) continue;
        SCOPED_TRACE("superblock " + std::to_string(s) + " ref " + std::to_string(r));
        if (v.dx % 4 == 0 && v.dy % 4 == 0) {
          const motion_entry& q = quarter_entries[r * f.superblocks() + s];
          EXPECT_EQ(point(q.whole.x, q.whole.y), point(4 * v.dx, 4 * v.dy)) << "quarter level";
        }
        if (v.dx % 2 == 0 && v.dy % 2 == 0) {
          EXPECT_EQ(point(f.entry(r, grid64, s).whole.x, f.entry(r, grid64, s).whole.y),
                    point(4 * v.dx, 4 * v.dy))
              << "half level";
        }
      }
      // Reference 0 matches exactly: every other slot kept costs less than
      // its cost plus the pruning thresholds.
      EXPECT_EQ(f.ref_list(grid64, s).refs[0], 0);
    }
  }
}

// --- Threads ----------------------------------------------------------------

struct thread_case {
  int32_t width, height, threads, refs, me_mode;
};

// Stage 1 and stage 2 of this issue on T threads whose superblock runs start
// mid-row (some empty), with the selections of stages 3 and 4 after their
// barriers: repeated runs at one T leave the same entries and lists.
TEST(SuperblockSearchThreads, RepeatedRunsAgree) {
  const thread_case cases[] = {
      {192, 192, 2, 3, 4}, {192, 192, 3, 3, 2}, {192, 192, 8, 3, 6},
      {192, 128, 8, 2, 5},  // runs 2-2 and 5-5 are empty
      {64, 64, 2, 3, 4},    // the second thread has no superblock
      {304, 240, 3, 1, 0},
  };
  for (const thread_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " T " +
                 std::to_string(k.threads));
    pyramid_fixture f(k.width, k.height, k.threads, k.refs);
    f.set_me_mode(k.me_mode);
    f.fill_source(testing_rig::textured_picture);
    const moved_reference moves[] = {{10, -6}, {-4, 12}, {20, 2}};
    for (int32_t r = 0; r < k.refs; ++r)
      f.fill_reference(r, moves[r].dx, moves[r].dy, testing_rig::textured_picture);
    for (size_t i = 0; i < f.weight16.size(); ++i) {
      f.weight16[i] = static_cast<uint16_t>(200 + i % 97);
      f.scale16[i] = static_cast<uint32_t>(10 + i % 13);
    }
    for (int32_t b = 0; b < f.cols(grid32) * f.rows(grid32); ++b)
      shape_map(f.field(), grid32)[b] = static_cast<uint8_t>(b % 3 != 0);
    const std::vector<uint8_t> start = f.snapshot();

    auto step = [&f](thread_record* rec) {
      motion_analysis_context* c = &f[static_cast<int>(rec->thread_index)];
      aggregate_block_statistics(c);
      barrier_sync(&rec->sync);
      search_superblocks_coarse(c);
      select_superblock_references(c);
      search_quarter_res_superblock(c);
      search_half_res_superblock(c);
      barrier_sync(&rec->sync);
      select_block32_references(c);
      barrier_sync(&rec->sync);
      select_block16_references(c);
    };
    ASSERT_TRUE(test::run_in_lock_step(k.threads, step));
    const std::vector<uint8_t> first = f.snapshot();
    for (int run = 0; run < 2; ++run) {
      f.restore(start);
      ASSERT_TRUE(test::run_in_lock_step(k.threads, step));
      // Every entry, list and map of the analysis lives in its work memory.
      ASSERT_TRUE(f.snapshot() == first) << "run " << run + 2 << " differs";
    }
    EXPECT_FALSE(first == start);
  }
}

}  // namespace
