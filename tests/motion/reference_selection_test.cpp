// The ranking of a block's references and the three selection walks.
#include "motion/reference_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "motion/superblock_search.h"
#include "tests/motion/superblock_rig.h"

namespace {

using namespace vuk;
using testing_rig::pyramid_fixture;

std::vector<uint8_t> entries_of(const block_ref_list& l) {
  return std::vector<uint8_t>(l.refs, l.refs + std::min<int>(l.count, 7));
}

struct ranking_case {
  const char* what;
  std::vector<uint32_t> costs;
  int n;
  std::vector<uint8_t> expected;  // count, then the references
};

TEST(SelectBlockReferences, RanksTheReferencesNearReference0) {
  const ranking_case cases[] = {
      {"no reference", {}, 0, {1, 0}},
      {"one reference", {5000}, 1, {1, 0}},
      {"a cost of costs[0] + 400 is dropped", {1000, 1400, 1399}, 3, {2, 0, 2}},
      {"two candidates by cost", {100, 450, 300}, 3, {3, 0, 2, 1}},
      {"reference 0 stays first however expensive", {5000, 10, 20}, 3, {3, 0, 1, 2}},
      {"nine references: reference 0 and the six cheapest, ties in reference order",
       {1000, 1300, 1100, 1200, 1100, 1050, 1399, 1000, 1250},
       9,
       {7, 0, 7, 5, 2, 4, 3, 8}},
      {"sixteen references",
       {0, 399, 398, 397, 396, 395, 394, 393, 392, 391, 390, 389, 388, 387, 386, 385},
       16,
       {7, 0, 15, 14, 13, 12, 11, 10}},
      {"the bound wraps at 2^32", {0xFFFFFF00u, 0x8F, 0x90}, 3, {2, 0, 1}},
      {"only n references are read", {1000, 1100, 1000}, 2, {2, 0, 1}},
  };
  for (const ranking_case& k : cases) {
    SCOPED_TRACE(k.what);
    block_ref_list l{0xDD, {0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xDD, 0xEE}};
    select_block_references(k.costs.data(), k.n, &l);
    EXPECT_EQ(l.count, k.expected[0]);
    EXPECT_EQ(entries_of(l), std::vector<uint8_t>(k.expected.begin() + 1, k.expected.end()));
    if (l.count < 7) {
      EXPECT_EQ(chosen_ref(l), 0xEE) << "byte 7 is not touched";
    }
  }
}

// --- The walks --------------------------------------------------------------

constexpr uint8_t canary = 0xCD;

// Every list of a grid's array, the room around it included, holds canaries.
void poison_lists(pyramid_fixture& f, int grid) {
  const int32_t cols = f.cols(grid);
  block_ref_list* first = f.field().ref_lists[grid] - field_array_lead(cols);
  std::fill_n(reinterpret_cast<uint8_t*>(first),
              (static_cast<size_t>(cols) * (f.rows(grid) + 2) + 8) * sizeof(block_ref_list),
              canary);
}

bool poisoned(const block_ref_list& l) {
  const uint8_t* b = &l.count;
  return std::all_of(b, b + sizeof l, [](uint8_t v) { return v == canary; });
}

// Every list of the grid and its room: `inside(index)` gives the list a
// block inside the picture expects; the others keep their canaries.
template <class Expect>
void check_lists(pyramid_fixture& f, int grid, const std::vector<bool>& inside, Expect&& expect) {
  const int32_t cols = f.cols(grid), rows = f.rows(grid);
  const block_ref_list* lists = f.field().ref_lists[grid];
  for (int32_t at = -(cols + 2); at < cols * rows + cols + 6; ++at) {
    SCOPED_TRACE("list " + std::to_string(at) + " of grid " + std::to_string(grid));
    const bool in = at >= 0 && at < cols * rows && inside[at];
    if (!in) {
      EXPECT_TRUE(poisoned(lists[at]));
      continue;
    }
    const block_ref_list want = expect(at);
    EXPECT_EQ(lists[at].count, want.count);
    EXPECT_EQ(entries_of(lists[at]), entries_of(want));
  }
}

block_ref_list ranked(pyramid_fixture& f, int grid, int32_t index) {
  uint32_t costs[max_ref_slots];
  for (int r = 0; r < f.refs; ++r) costs[r] = f.entry(r, grid, index).whole.cost;
  block_ref_list l{};
  select_block_references(costs, f.refs, &l);
  return l;
}

// Costs of every block of a grid for every reference, so that the lists
// differ from block to block: reference r of block i costs 1000 plus a
// spread by (i + r) that keeps some references within 400 and drops others.
void spread_costs(pyramid_fixture& f, int grid) {
  const int32_t n = f.cols(grid) * f.rows(grid);
  for (int32_t i = 0; i < n; ++i)
    for (int r = 0; r < f.refs; ++r)
      f.entry(r, grid, i).whole.cost = r == 0 ? 1000 : 1000 + 130 * static_cast<uint32_t>((i + 2 * r) % 5);
}

constexpr block_ref_list only_ref0{1, {0, 0, 0, 0, 0, 0, 0}};

struct walk_case {
  int32_t width, height, threads, refs, me_mode;
};

TEST(ReferenceSelectionWalks, SuperblockListsFromTheCoarseCosts) {
  for (const walk_case& k : {walk_case{720, 80, 2, 3, 4}, walk_case{720, 80, 3, 3, 0},
                             walk_case{192, 128, 2, 1, 4}, walk_case{192, 128, 1, 5, 7}}) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " T " +
                 std::to_string(k.threads) + " refs " + std::to_string(k.refs) + " me_mode " +
                 std::to_string(k.me_mode));
    pyramid_fixture f(k.width, k.height, k.threads, k.refs);
    f.set_me_mode(k.me_mode);
    spread_costs(f, grid64);
    poison_lists(f, grid64);
    for (int t = 0; t < k.threads; ++t) select_superblock_references(&f[t]);
    std::vector<bool> inside(static_cast<size_t>(f.superblocks()), true);
    check_lists(f, grid64, inside, [&](int32_t s) {
      return k.me_mode == 0 ? only_ref0 : ranked(f, grid64, s);
    });
  }
}

enum class branch { ref0_only, copy, rank };

struct quarter_case {
  const char* what;
  int block_grid;  // grid64: the 32x32 selection; grid32: the 16x16 selection
  int32_t me_mode;
  uint16_t weight;
  uint32_t scale;
  uint8_t shape;   // the blocks' shape32_map byte (16x16 selection)
  uint32_t cost0;  // the blocks' reference-0 cost
  branch expect;
};

// The quarters of two blocks by branch: the 16x16 selection's shape test,
// the cheap test at 28 x lambda as (lambda x 448) >> 4 in 32 bits, the copy
// below me_mode 3 (32x32 quarters) or 4 (16x16 quarters), the ranking.
TEST(ReferenceSelectionWalks, QuarterListsByBranch) {
  const quarter_case cases[] = {
      {"28 lambda equal to the cost: cheap", grid64, 4, 256, 16, 0, 448, branch::ref0_only},
      {"one above 28 lambda: ranked", grid64, 4, 256, 16, 0, 449, branch::rank},
      {"me_mode 2 copies the superblock's list", grid64, 2, 256, 16, 0, 449, branch::copy},
      {"me_mode 3 ranks the 32x32 quarter's own costs", grid64, 3, 256, 16, 0, 449, branch::rank},
      {"lambda 0xFFFFFF: 448 lambda wraps, so not cheap", grid64, 4, 0xFF00, 0x10101, 0,
       0x10000000, branch::rank},
      {"lambda 0xFFFFFF: cheap below the wrapped bound", grid64, 4, 0xFF00, 0x10101, 0,
       0x0BFFFFE4, branch::ref0_only},
      {"weight x scale wraps to 0: lambda 0", grid64, 4, 0x100, 0x1000000, 0, 0, branch::ref0_only},
      {"weight x scale wraps to 0: lambda 0, cost 1", grid64, 2, 0x100, 0x1000000, 0, 1,
       branch::copy},
      {"a 32x32 block not marked for splitting keeps reference 0", grid32, 5, 256, 16, 0, 100000,
       branch::ref0_only},
      {"a marked cheap 32x32 block keeps reference 0", grid32, 5, 256, 16, 1, 448,
       branch::ref0_only},
      {"me_mode 3 copies the 32x32 block's list", grid32, 3, 256, 16, 1, 449, branch::copy},
      {"me_mode 4 ranks the 16x16 quarter's own costs", grid32, 4, 256, 16, 1, 449, branch::rank},
  };
  for (const quarter_case& k : cases) {
    SCOPED_TRACE(k.what);
    const bool superblocks = k.block_grid == grid64;
    const int quarter_grid = k.block_grid - 1;
    // Two blocks side by side.
    pyramid_fixture f(superblocks ? 128 : 64, superblocks ? 64 : 32, 1, 3);
    motion_analysis_context& c = f[0];
    f.set_me_mode(k.me_mode);
    spread_costs(f, quarter_grid);
    for (int32_t b = 0; b < 2; ++b) {
      (superblocks ? c.weight64_map : c.weight32_map)[b] = k.weight;
      (superblocks ? c.scale64_map : c.scale32_map)[b] = k.scale;
      f.entry(0, k.block_grid, b).whole.cost = k.cost0;
      shape_map(f.field(), grid32)[b] = k.shape;
    }
    f.ref_list(k.block_grid, 0) = {3, {0, 2, 1, 0, 0, 0, 0}};
    f.ref_list(k.block_grid, 1) = {2, {0, 1, 0, 0, 0, 0, 0}};
    poison_lists(f, quarter_grid);
    if (superblocks)
      select_block32_references(&c);
    else
      select_block16_references(&c);
    EXPECT_EQ(c.block_search.block_lambda, block_lambda_of(k.weight, k.scale));
    EXPECT_EQ(c.walk_col, 0);
    EXPECT_EQ(c.walk_cols, f.cols(k.block_grid));
    std::vector<bool> inside(8, true);
    check_lists(f, quarter_grid, inside, [&](int32_t q) {
      return k.expect == branch::ref0_only ? only_ref0
             : k.expect == branch::copy    ? f.ref_list(k.block_grid, (q % 4) / 2)
                                           : ranked(f, quarter_grid, q);
    });
  }
}

// 720 x 80: 23 columns of 32x32 blocks and 45 of 16x16 blocks, 3 and 5 rows.
// The last superblock column gives lists to its left 32x32 quarters only,
// the last 32x32 column to its left 16x16 quarters only, and the last row of
// each to its upper quarters only; whichever branch applies, no list outside
// the picture is written (it would be the next row's first block, or room).
TEST(ReferenceSelectionWalks, OnlyQuartersInsideThePictureReceiveLists) {
  for (int32_t me_mode : {0, 2, 3, 4, 7})
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE("me_mode " + std::to_string(me_mode) + " T " + std::to_string(threads));
      pyramid_fixture f(720, 80, threads, 3);
      f.set_me_mode(me_mode);
      for (int g : {grid16, grid32, grid64}) spread_costs(f, g);
      // Superblocks of the last column are cheap, the others not.
      for (int32_t s = 0; s < f.superblocks(); ++s) {
        f[0].weight64_map[s] = 256;
        f[0].scale64_map[s] = 16;
        f.entry(0, grid64, s).whole.cost = s % f.cols(grid64) == 11 ? 448 : 1000;
      }
      const int32_t n32 = f.cols(grid32) * f.rows(grid32);
      for (int32_t b = 0; b < n32; ++b) {
        f[0].weight32_map[b] = 256;
        f[0].scale32_map[b] = 16;
        f.entry(0, grid32, b).whole.cost = 1000;
        shape_map(f.field(), grid32)[b] = 1;
      }
      poison_lists(f, grid64);
      poison_lists(f, grid32);
      poison_lists(f, grid16);
      for (int t = 0; t < threads; ++t) select_superblock_references(&f[t]);
      for (int t = 0; t < threads; ++t) select_block32_references(&f[t]);
      for (int t = 0; t < threads; ++t) select_block16_references(&f[t]);

      std::vector<bool> in32(static_cast<size_t>(n32), true), in16(f.cols(grid16) * 5, true);
      EXPECT_EQ(f.cols(grid32), 23);
      EXPECT_EQ(f.cols(grid16), 45);
      check_lists(f, grid32, in32, [&](int32_t q) {
        const int32_t col = q % 23, row = q / 23, s = (row / 2) * 12 + col / 2;
        if (col / 2 == 11) return only_ref0;
        return me_mode < 3 ? f.ref_list(grid64, s) : ranked(f, grid32, q);
      });
      check_lists(f, grid16, in16, [&](int32_t q) {
        const int32_t b = (q / 45 / 2) * 23 + (q % 45) / 2;
        return me_mode < 4 ? f.ref_list(grid32, b) : ranked(f, grid16, q);
      });
    }
}

TEST(ReferenceSelectionWalks, OneReferenceKeepsReference0Everywhere) {
  pyramid_fixture f(192, 128, 2, 1);
  for (int g : {grid16, grid32, grid64}) {
    poison_lists(f, g);
    for (int32_t i = 0; i < f.cols(g) * f.rows(g); ++i) f.entry(0, g, i).whole.cost = 1u << 20;
  }
  for (int32_t b = 0; b < f.cols(grid32) * f.rows(grid32); ++b)
    shape_map(f.field(), grid32)[b] = 1;
  for (int32_t me_mode : {2, 4, 7}) {
    f.set_me_mode(me_mode);
    for (int t = 0; t < 2; ++t) select_superblock_references(&f[t]);
    for (int t = 0; t < 2; ++t) select_block32_references(&f[t]);
    for (int t = 0; t < 2; ++t) select_block16_references(&f[t]);
    for (int g : {grid16, grid32, grid64}) {
      std::vector<bool> inside(static_cast<size_t>(f.cols(g) * f.rows(g)), true);
      check_lists(f, g, inside, [](int32_t) { return only_ref0; });
    }
  }
}

}  // namespace
