// The pyramid-level searches of sub-blocks against a recording kernel table:
// which blocks are searched, where the half-resolution searches start, the
// quarters' level windows and the lists they prune.
#include "motion/subblock_searches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/motion/superblock_rig.h"

namespace vuk {
namespace {

using testing_rig::kernel_call;
using testing_rig::pyramid_fixture;
using testing_rig::recording_tables;
using testing_rig::search_recorder;

// The frame analysis's statistics maps of a fixture, all zero.
struct statistics_maps {
  std::vector<std::vector<uint32_t>> maps;
  explicit statistics_maps(pyramid_fixture& f)
      : maps(linked_analysis_maps, std::vector<uint32_t>(size_t(f.cols(grid8) * f.rows(grid8)))) {
    for (int i = 0; i < linked_analysis_maps; ++i)
      if (i != linked_mb_weight_map) f[0].link.analysis_maps[i] = maps[size_t(i)].data();
  }
};

void set_list(block_ref_list& l, std::initializer_list<uint8_t> refs) {
  l.count = static_cast<uint8_t>(refs.size());
  std::copy(refs.begin(), refs.end(), l.refs);
}

std::vector<kernel_call> calls_at(const search_recorder& rec, int32_t col, int32_t row) {
  std::vector<kernel_call> out;
  for (const kernel_call& k : rec.calls)
    if (k.col == col && k.row == row) out.push_back(k);
  return out;
}

// A superblock of me_mode 2 whose cost is high: no part search (that needs
// me_mode above 2), its quarters inherit its vector with no candidate cost,
// and the half-resolution search of each quarter starts from it: (36, -20)
// quarter samples give (5, -2) ((36 + 4) >> 3, (-20 + 4) >> 3), and a stored
// (12, -12) gives (2, -1).
TEST(SubblockSearches, MeMode2SuperblockStartsFromItsInheritedVector) {
  pyramid_fixture f(64, 64, 1, 1);
  f.set_me_mode(2);
  f.set_kernels(&recording_tables);
  search_recorder rec(&f[0], [](const kernel_call&) { return 1000u; });
  f[0].weight64_map[0] = 1;
  f[0].scale64_map[0] = 1;
  f.entry(0, grid64, 0).whole = {36, -20, 500000};
  for (int32_t q = 0; q < 4; ++q) set_list(f.ref_list(grid32, q), {0});
  search_band_quarter_res_32(&f[0], 0);
  EXPECT_TRUE(rec.calls.empty());
  for (int32_t q : {0, 1, 2, 3}) {
    const motion_entry& e = f.entry(0, grid32, q);
    EXPECT_EQ(e.whole.x, 36);
    EXPECT_EQ(e.whole.y, -20);
    EXPECT_EQ(e.whole.cost, no_candidate_cost);
    EXPECT_EQ(e.half.cost, no_candidate_cost);
  }
  f.entry(0, grid32, 1).whole = {12, -12, no_candidate_cost};
  search_band_half_res_32(&f[0]);
  ASSERT_GE(rec.calls.size(), 2u);
  EXPECT_EQ(search_recorder::points({rec.calls[0], rec.calls[1]}),
            (std::vector<std::pair<int, int>>{{5, -2}, {5, -2}}));
  // Quarter 1: the superblock's vector clamped into its window (x at most
  // 8 >> 1 = 4), then its own start.
  std::vector<kernel_call> q1;
  const int16_t* src1 = f[0].source_levels[1] + 16;
  for (const kernel_call& k : rec.calls)
    if (k.src == src1) q1.push_back(k);
  ASSERT_GE(q1.size(), 2u);
  EXPECT_EQ(search_recorder::points({q1[0], q1[1]}),
            (std::vector<std::pair<int, int>>{{4, -2}, {2, -1}}));
}

// A superblock 48 samples wide: quarter 0's level window reaches 8
// half-resolution samples further right than quarter 1's (rx = 16), and
// each quarter's left bound moves left by its offset.
TEST(SubblockSearches, QuarterWindowsOfAClippedSuperblock) {
  pyramid_fixture f(112, 64, 1, 1);
  f.set_me_mode(4);
  f.set_kernels(&recording_tables);
  search_recorder rec(&f[0], [](const kernel_call&) { return 1000u; });
  for (int32_t s = 0; s < 2; ++s) {
    f[0].weight64_map[s] = 1;
    f[0].scale64_map[s] = 1;
    f.entry(0, grid64, s).whole = {0, 0, 500000};
  }
  for (int32_t q = 0; q < 8; ++q) set_list(f.ref_list(grid32, q), {0});
  search_band_half_res_32(&f[0]);
  // win_max_x = 112 - 64 - 48 + 8 = 8, win_min_x = -72.
  const int16_t* level1 = f[0].source_levels[1];
  const int32_t pitch = f.pitch(1);
  const struct {
    const int16_t* src;
    int32_t min_x, max_x, min_y, max_y;
  } want[] = {
      {level1 + 32, -36, 12, -4, 20},
      {level1 + 48, -52, 4, -4, 20},
      {level1 + 16 * pitch + 32, -36, 12, -20, 4},
      {level1 + 16 * pitch + 48, -52, 4, -20, 4},
  };
  for (const auto& w : want) {
    bool seen = false;
    for (const kernel_call& k : calls_at(rec, 1, 0)) {
      if (k.src != w.src) continue;
      seen = true;
      EXPECT_EQ(k.lvl_min_x, w.min_x);
      EXPECT_EQ(k.lvl_max_x, w.max_x);
      EXPECT_EQ(k.lvl_min_y, w.min_y);
      EXPECT_EQ(k.lvl_max_y, w.max_y);
      EXPECT_EQ(k.table, 1);  // sse16_mid_table
      EXPECT_EQ(k.slot, w.src == level1 + 32 || w.src == level1 + 16 * pitch + 32 ? 3 : 2);
      break;
    }
    EXPECT_TRUE(seen) << (w.src - level1);
  }
}

// A 32x32 block whose shape byte is 0 is skipped by both 16x16 searches
// whatever its cost (the part search gives its quarters its vector); with
// the byte set it is searched by both.
TEST(SubblockSearches, UnmarkedBlocksSkipTheSixteenSearches) {
  for (uint8_t marked : {0, 1}) {
    pyramid_fixture f(64, 64, 1, 1);
    f.set_me_mode(4);
    f.set_kernels(&recording_tables);
    search_recorder rec(&f[0], [](const kernel_call&) { return 1000u; });
    for (int32_t b = 0; b < 4; ++b) {
      f[0].weight32_map[b] = 1;
      f[0].scale32_map[b] = 1;
      f.entry(0, grid32, b).whole = {16, 16, 900000};
      shape_map(f.field(), grid32)[b] = b == 0 ? marked : 0;
    }
    for (int32_t q = 0; q < 16; ++q) set_list(f.ref_list(grid16, q), {0});
    search_band_quarter_res_16(&f[0], 0);
    EXPECT_EQ(calls_at(rec, 0, 0).empty(), marked == 0);
    EXPECT_TRUE(calls_at(rec, 1, 1).empty());
    EXPECT_EQ(f.entry(0, grid16, 1).whole.cost == no_candidate_cost, marked == 0);
    rec.calls.clear();
    search_band_half_res_16(&f[0]);
    EXPECT_EQ(calls_at(rec, 0, 0).empty(), marked == 0);
    EXPECT_TRUE(calls_at(rec, 1, 0).empty());
  }
}

// The 16x16 block with C = 1000 and m = 30 (840 < 1000) is searched at half
// resolution only when (e x 40) >> 4 reaches C: not at e = 20, at e = 400.
// Its 8x8 quarters' lists start as copies of its list, searched in that
// order, and are pruned (threshold 12000, at most 3); its own list stays.
TEST(SubblockSearches, EightByEightEnergyTestAndListCopies) {
  for (uint32_t e : {20u, 400u}) {
    pyramid_fixture f(64, 64, 1, 3);
    statistics_maps maps(f);
    f.set_me_mode(4);
    f.set_kernels(&recording_tables);
    // Reference 1 costs 20000 more than reference 0, reference 2 3000 more.
    search_recorder rec(&f[0], [](const kernel_call& k) {
      return 1000u + (k.ref == 1 ? 20000u : k.ref == 2 ? 3000u : 0u);
    });
    const int32_t b = 5;  // (1, 1)
    for (int32_t i = 0; i < 16; ++i) shape_map(f.field(), grid16)[i] = i == b;
    f.weight16[size_t(b)] = 30;
    f.scale16[size_t(b)] = 256;
    f.entry(0, grid16, b).whole = {0, 0, 1000};
    maps.maps[3][size_t(b)] = 4 * e;  // e16 = energy_l4 >> 2 here
    set_list(f.ref_list(grid16, b), {0, 2, 1});
    search_band_half_res_8(&f[0]);
    const bool searched = e == 400;
    EXPECT_EQ(rec.calls.empty(), !searched) << e;
    const block_ref_list& own = f.ref_list(grid16, b);
    EXPECT_EQ(own.count, 3);
    EXPECT_EQ(own.refs[1], 2);
    EXPECT_EQ(own.refs[2], 1);
    if (!searched) continue;
    // Quarter 0 (8x8 block (2, 2)) searched slots 0, 2, 1 in that order.
    std::vector<int32_t> order;
    for (const kernel_call& k : rec.calls)
      if (order.empty() || order.back() != k.ref) order.push_back(k.ref);
    EXPECT_EQ(std::vector<int32_t>(order.begin(), order.begin() + 3),
              (std::vector<int32_t>{0, 2, 1}));
    for (int32_t q : {18, 19, 26, 27}) {
      const block_ref_list& l = f.ref_list(grid8, q);
      EXPECT_EQ(l.count, 2) << q;
      EXPECT_EQ(l.refs[0], 0);
      EXPECT_EQ(l.refs[1], 2);
    }
  }
}

}  // namespace
}  // namespace vuk
