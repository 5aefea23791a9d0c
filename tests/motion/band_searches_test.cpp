// The full-resolution band searches with a scripted fine search: which
// blocks have their quarters searched, the split-candidate bytes and
// half-search marks from the accumulated and vector costs, what a block not
// searched leaves its quarters, and the loaded reference at the end.
#include "motion/band_searches.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "motion/distortion_kernels.h"
#include "motion/split_tests.h"
#include "tests/motion/hierarchy_rig.h"

namespace vuk {
namespace {

using testing_rig::hierarchy_rig;

// The fine search's stand-in: every search returns `vector` with `cost` and
// `vector_cost`, and is counted with the slot searched.
struct scripted_fine {
  int16_t vector[2] = {4, -4};
  uint32_t cost = 1000;
  uint32_t vector_cost = 0;
  std::vector<int32_t> origins;  // block_origin2 x, y of each search
  std::vector<int32_t> parts;    // part_extent flags of each search
  std::vector<exclusive_window> windows;
  std::vector<block_kernel> luma_kernels;
};
scripted_fine* script = nullptr;

void scripted_search(block_search_context* c, int, int32_t, bool, bool) {
  c->best_vector[0] = script->vector[0];
  c->best_vector[1] = script->vector[1];
  c->best_cost = script->cost;
  c->best_vector_cost = script->vector_cost;
  script->origins.push_back(c->block_origin2[0] / 2);
  script->origins.push_back(c->block_origin2[1] / 2);
  script->parts.push_back(c->part_extent[0]);
  script->parts.push_back(c->part_extent[1]);
  script->windows.push_back(c->search_window);
  script->luma_kernels.push_back(c->block_cost_kernels[cost_luma_sse]);
}

void scripted_search64(block_search_context* c, int limit, int32_t me_mode, bool chroma) {
  scripted_search(c, limit, me_mode, true, chroma);
}

struct scripted_scope {
  scripted_fine fine;
  scripted_scope() { script = &fine; }
  ~scripted_scope() { script = nullptr; }
};

// The grid of the blocks a stage of `side` walks.
int walk_grid(int32_t side) { return grid_of_side(side); }

// Every block of the walked grid cheap or unmarked, entries and lists of all
// grids a known pattern.
void fill_field(hierarchy_rig& rig, uint8_t byte) {
  motion_field& f = rig.field();
  for (int g = grid4; g <= grid64; ++g) {
    const int32_t n = rig.ctx().grid_cols[g] * rig.ctx().grid_rows[g];
    for (int r = 0; r < rig.refs; ++r)
      std::memset(static_cast<void*>(f.ref_entries[r][g]), byte, sizeof(motion_entry) * n);
    std::memset(f.ref_lists[g], byte, sizeof(block_ref_list) * n);
    if (g > grid4) std::memset(shape_map(f, g), byte, n);
  }
}

void set_list(block_ref_list& l, std::initializer_list<uint8_t> refs, uint8_t chosen) {
  l.count = static_cast<uint8_t>(refs.size());
  std::copy(refs.begin(), refs.end(), l.refs);
  chosen_ref(l) = chosen;
}

// Each stage's row for a block whose quarters are not searched: every
// existing quarter's entries for the slots of the list the stage names, its
// shape byte and list; nothing else changes (a slot outside the list, the
// half words of the block itself).
TEST(BandSearches, WhatABlockNotSearchedLeavesItsQuarters) {
  for (int32_t side : {64, 32, 16, 8}) {
    for (int32_t refs : {1, 3}) {
      SCOPED_TRACE("side " + std::to_string(side) + " refs " + std::to_string(refs));
      hierarchy_rig rig(112, 80, refs, 1);  // a 48-wide, 16-high last superblock
      rig.configure(4, true, false);
      const int g = walk_grid(side), cg = g - 1;
      fill_field(rig, 0x5A);
      motion_field& f = rig.field();
      const int32_t n = rig.ctx().grid_cols[g] * rig.ctx().grid_rows[g];
      // Every block cheap (side 64) or unmarked, with distinct vectors per
      // slot; lists hold slots 0 and 2 (or 0), byte 7 = 1 as a canary.
      for (int32_t b = 0; b < n; ++b) {
        if (side == 64) {
          rig.ctx().weight64_map[b] = 4000;
          rig.ctx().scale64_map[b] = 256;
        } else {
          shape_map(f, g)[b] = 0;
        }
        for (int r = 0; r < refs; ++r)
          f.ref_entries[r][g][b].whole = {static_cast<int16_t>(b + 10 * r),
                                          static_cast<int16_t>(-b), 100000};
        if (refs == 1)
          set_list(f.ref_lists[g][b], {0}, 1);
        else
          set_list(f.ref_lists[g][b], {0, 2}, 1);
      }
      // Quarters of superblocks and 32x32 blocks keep their own lists.
      const int32_t cn = rig.ctx().grid_cols[cg] * rig.ctx().grid_rows[cg];
      for (int32_t k = 0; k < cn; ++k) {
        if (refs == 1)
          set_list(f.ref_lists[cg][k], {0}, 1);
        else
          set_list(f.ref_lists[cg][k], {0, 1}, 2);
      }
      const std::vector<uint8_t> before = rig.snapshot();
      scripted_scope scope;
      run_band_search(&rig.ctx(), side, scripted_search);
      EXPECT_TRUE(scope.fine.origins.empty());
      EXPECT_EQ(rig.ctx().loaded_ref, 0);

      const int32_t cols = rig.ctx().grid_cols[g], ccols = rig.ctx().grid_cols[cg];
      const int32_t W = rig.width, H = rig.height;
      std::vector<bool> written(static_cast<size_t>(cn), false);
      for (int32_t b = 0; b < n; ++b) {
        const int32_t col = b % cols, row = b / cols;
        EXPECT_EQ(shape_map(f, g)[b], 0) << b;
        for (int q = 0; q < 4; ++q) {
          const int32_t qx = side * col + (q & 1) * side / 2, qy = side * row + (q >> 1) * side / 2;
          if (qx >= W || qy >= H) continue;
          const int32_t k = (2 * row + (q >> 1)) * ccols + 2 * col + (q & 1);
          written[size_t(k)] = true;
          const block_ref_list& l = f.ref_lists[cg][k];
          if (side >= 32) {
            EXPECT_EQ(l.count, refs == 1 ? 1 : 2);
            EXPECT_EQ(l.refs[1], refs == 1 ? 0x5A : 1) << "the list stays";
          } else {
            EXPECT_EQ(l.count, refs == 1 ? 1 : 2) << "the block's list";
            if (refs > 1) {
              EXPECT_EQ(l.refs[1], 2);
            }
          }
          const uint8_t chosen = side == 64  ? (refs == 1 ? 1 : 2)
                                 : side == 8 ? (refs == 1 ? 1 : 2)
                                             : 0;
          EXPECT_EQ(chosen_ref(l), chosen) << "byte 7 of quarter " << k;
          if (cg != grid4) {
            EXPECT_EQ(shape_map(f, cg)[k], 0) << k;
          }
          // The slots whose entries are inherited.
          const std::vector<int> slots = refs == 1    ? std::vector<int>{0}
                                         : side >= 32 ? std::vector<int>{0, 1}
                                                      : std::vector<int>{0, 2};
          for (int r = 0; r < refs; ++r) {
            const motion_entry& e = f.ref_entries[r][cg][k];
            if (std::find(slots.begin(), slots.end(), r) != slots.end()) {
              EXPECT_EQ(e.whole.x, b + 10 * r) << "slot " << r << " quarter " << k;
              EXPECT_EQ(e.whole.y, -b);
              EXPECT_EQ(e.whole.cost, no_candidate_cost);
              EXPECT_EQ(e.half.x, 0);
              EXPECT_EQ(e.half.y, 0);
              EXPECT_EQ(e.half.cost, no_candidate_cost);
            } else {
              EXPECT_EQ(e.whole.cost, 0x5A5A5A5Au) << "slot " << r << " outside the list";
            }
          }
        }
      }
      // Quarters outside the picture keep their canaries.
      for (int32_t k = 0; k < cn; ++k)
        if (!written[size_t(k)]) {
          EXPECT_EQ(f.ref_entries[0][cg][k].whole.cost, 0x5A5A5A5Au) << k;
          if (cg != grid4) {
            EXPECT_EQ(shape_map(f, cg)[k], 0x5A) << k;
          }
        }
    }
  }
}

// A superblock with C = 100000 and m = 4000 ((4000 x 448) >> 4 = 112000) is
// cheap; with C = 112001 its quarters are searched.
TEST(BandSearches, CheapAndExpensiveSuperblocks) {
  for (uint32_t cost : {100000u, 112000u, 112001u}) {
    hierarchy_rig rig(64, 64, 1, 1);
    rig.configure(4, true, false);
    motion_field& f = rig.field();
    rig.ctx().weight64_map[0] = 4000;
    rig.ctx().scale64_map[0] = 256;
    f.ref_entries[0][grid64][0].whole = {8, 4, cost};
    set_list(f.ref_lists[grid64][0], {0}, 0);
    for (int k = 0; k < 4; ++k) set_list(f.ref_lists[grid32][k], {0}, 0);
    scripted_scope scope;
    run_band_search(&rig.ctx(), 64, scripted_search);
    const bool searched = cost > 112000;
    EXPECT_EQ(scope.fine.origins.size(), searched ? 8u : 0u) << cost;
    EXPECT_EQ(shape_map(f, grid64)[0], searched ? 1 : 0) << cost;
    if (!searched) {
      EXPECT_EQ(f.ref_entries[0][grid32][3].whole.cost, no_candidate_cost);
    }
  }
}

struct split_case {
  int32_t side, me_mode;
  uint32_t cost;         // C, the block's whole cost
  uint32_t quarter;      // each quarter's cost (a = 4 x quarter)
  uint32_t vector_cost;  // each quarter's vector cost (v = 4 x vector_cost)
  uint8_t split;         // the quarters' split-candidate bytes
  bool mark;             // the half-search mark
};

// Split-candidate bytes and half-search marks of whole blocks by side and
// me_mode: a = 16000; with v = 0 the 32x32 bytes need C > 17000 at me_mode
// 0 and C > 16000 at me_mode 3; the 8x8 bytes ignore v; the mark needs
// (v >> 1) + C > a.
TEST(BandSearches, SplitBytesAndHalfMarks) {
  const split_case cases[] = {
      {64, 0, 17000, 4000, 0, 0, true},    {64, 0, 17001, 4000, 0, 1, true},
      {64, 3, 16000, 4000, 0, 0, false},   {64, 3, 16001, 4000, 0, 1, true},
      {64, 3, 15000, 4000, 200, 1, false},  // C + 2v = 16600, (v >> 1) + C = 15400
      {32, 0, 24000, 4000, 0, 0, true},    {32, 0, 24001, 4000, 0, 1, true},
      {32, 2, 18000, 4000, 0, 0, true},    {32, 2, 18001, 4000, 0, 1, true},
      {32, 5, 16001, 4000, 0, 1, true},    {32, 5, 15900, 4000, 60, 1, true},
      {16, 0, 32001, 4000, 0, 1, true},    {16, 3, 18001, 4000, 0, 1, true},
      {16, 4, 16000, 4000, 1000, 0, true},  // v counts for the mark only
      {16, 4, 16001, 4000, 0, 1, true},    {8, 4, 15000, 4000, 100, 0, false},
      {8, 4, 15000, 4000, 600, 0, true},
  };
  for (const split_case& k : cases) {
    SCOPED_TRACE("side " + std::to_string(k.side) + " me_mode " + std::to_string(k.me_mode) +
                 " C " + std::to_string(k.cost) + " v " + std::to_string(4 * k.vector_cost));
    hierarchy_rig rig(64, 64, 1, 1);
    rig.configure(k.me_mode, true, false);
    rig.set_lambda(1, 1);  // m = 0: every block is expensive
    fill_field(rig, 0);
    motion_field& f = rig.field();
    const int g = walk_grid(k.side), cg = g - 1;
    const int32_t n = rig.ctx().grid_cols[g] * rig.ctx().grid_rows[g];
    for (int32_t b = 0; b < n; ++b) {
      f.ref_entries[0][g][b].whole = {0, 0, k.cost};
      set_list(f.ref_lists[g][b], {0}, 0);
      if (g != grid64) shape_map(f, g)[b] = 1;
    }
    const int32_t cn = rig.ctx().grid_cols[cg] * rig.ctx().grid_rows[cg];
    for (int32_t q = 0; q < cn; ++q) set_list(f.ref_lists[cg][q], {0}, 0);
    rig.search().block_source16[0] = rig.search().source_tiles;
    rig.search().block_source16[1] = rig.search().source_tiles_chroma;
    scripted_scope scope;
    scope.fine.cost = k.quarter;
    scope.fine.vector_cost = k.vector_cost;
    run_band_search(&rig.ctx(), k.side, scripted_search);
    ASSERT_EQ(scope.fine.origins.size(), 8u * n);
    const uint32_t a = 4 * k.quarter, v = 4 * k.vector_cost;
    // The cases state the expected bytes; the rule is checked alongside.
    const bool mark = (v >> 1) + k.cost > a;
    EXPECT_EQ(mark, k.mark);
    for (int32_t b = 0; b < n; ++b) {
      const int32_t cols = rig.ctx().grid_cols[g], ccols = rig.ctx().grid_cols[cg];
      const int32_t child0 = 2 * (b / cols) * ccols + 2 * (b % cols);
      for (int32_t off : {0, 1, ccols, ccols + 1}) {
        if (k.side > 8) {
          EXPECT_EQ(shape_map(f, cg)[child0 + off], k.split) << b;
        }
        const motion_entry& e = f.ref_entries[0][cg][child0 + off];
        EXPECT_EQ(e.whole.cost, k.quarter);
        EXPECT_EQ(e.half.cost, off == 0 && k.mark ? half_search_mark : no_candidate_cost) << b;
      }
      if (k.side == 64) {
        EXPECT_EQ(shape_map(f, grid64)[b], 1);
      }
    }
  }
}

// A superblock 48 samples wide searches all four quarters and may be marked;
// one 32 wide only quarters 0 and 2, with the first part_extent flag 0 and
// no mark however the costs fall.
TEST(BandSearches, ClippedSuperblocks) {
  for (int32_t width : {112, 96}) {
    SCOPED_TRACE("width " + std::to_string(width));
    hierarchy_rig rig(width, 64, 1, 1);
    rig.configure(4, true, false);
    rig.set_lambda(1, 1);
    fill_field(rig, 0);
    motion_field& f = rig.field();
    for (int32_t s = 0; s < 2; ++s) {
      f.ref_entries[0][grid64][s].whole = {0, 0, 1000000};
      set_list(f.ref_lists[grid64][s], {0}, 0);
    }
    for (int32_t q = 0; q < 8; ++q) set_list(f.ref_lists[grid32][q], {0}, 0);
    scripted_scope scope;
    scope.fine.cost = 100;
    run_band_search(&rig.ctx(), 64, scripted_search);
    // Searches of the second superblock, after the first's four.
    const std::vector<int32_t> origins(scope.fine.origins.begin() + 8, scope.fine.origins.end());
    const std::vector<int32_t> parts(scope.fine.parts.begin() + 8, scope.fine.parts.end());
    if (width == 112) {
      EXPECT_EQ(origins, (std::vector<int32_t>{64, 0, 96, 0, 64, 32, 96, 32}));
      EXPECT_EQ(parts, (std::vector<int32_t>(8, -1)));
      EXPECT_EQ(f.ref_entries[0][grid32][2].half.cost, half_search_mark);
    } else {
      EXPECT_EQ(origins, (std::vector<int32_t>{64, 0, 64, 32}));
      EXPECT_EQ(parts, (std::vector<int32_t>{0, -1, 0, -1}));
      EXPECT_EQ(f.ref_entries[0][grid32][2].half.cost, no_candidate_cost);
    }
  }
}

// me_mode 1 never searches a 4x4 quarter: the 8x8 blocks' quarters inherit
// and take the block's list.
TEST(BandSearches, NoFourByFourSearchBelowMeMode2) {
  for (int32_t me_mode : {0, 1, 2}) {
    hierarchy_rig rig(64, 64, 1, 1);
    rig.configure(me_mode, true, false);
    rig.set_lambda(1, 1);
    fill_field(rig, 0);
    motion_field& f = rig.field();
    for (int32_t b = 0; b < 64; ++b) {
      f.ref_entries[0][grid8][b].whole = {4, 8, 50000};
      set_list(f.ref_lists[grid8][b], {0}, 0);
      shape_map(f, grid8)[b] = 1;
    }
    rig.search().block_source16[0] = rig.search().source_tiles;
    rig.search().block_source16[1] = rig.search().source_tiles_chroma;
    scripted_scope scope;
    run_band_search(&rig.ctx(), 8, scripted_search);
    EXPECT_EQ(scope.fine.origins.empty(), me_mode < 2) << me_mode;
    const motion_entry& e = f.ref_entries[0][grid4][17];
    if (me_mode < 2) {
      EXPECT_EQ(e.whole.x, 4);
      EXPECT_EQ(e.whole.cost, no_candidate_cost);
      EXPECT_EQ(f.ref_lists[grid4][17].count, 1);
    } else {
      EXPECT_EQ(e.whole.cost, 1000u);
    }
  }
}

// The superblocks of a 112x80 picture (the last column 48 wide, the last
// row 16 high): each searched window in half samples, 4 more where the
// superblock touches the picture's edge, and the clipped kernel for all but
// the whole one.
TEST(BandSearches, SuperblockWindowsAndKernels) {
  hierarchy_rig rig(112, 80, 1, 1);
  rig.configure(4, true, false);
  fill_field(rig, 0);
  for (int32_t s = 0; s < 4; ++s) set_list(rig.field().ref_lists[grid64][s], {0}, 0);
  scripted_scope scope;
  run_full_res_64x64(&rig.ctx(), scripted_search64);
  ASSERT_EQ(scope.fine.windows.size(), 4u);
  const exclusive_window want[4] = {
      {-21, 113, -21, 49}, {-17, 149, -21, 49}, {-21, 113, -17, 149}, {-17, 149, -17, 149}};
  for (int s = 0; s < 4; ++s) {
    const exclusive_window& w = scope.fine.windows[size_t(s)];
    EXPECT_EQ(w.left, want[s].left) << s;
    EXPECT_EQ(w.right, want[s].right) << s;
    EXPECT_EQ(w.up, want[s].up) << s;
    EXPECT_EQ(w.down, want[s].down) << s;
    EXPECT_EQ(scope.fine.luma_kernels[size_t(s)], me_sse8_luma_kernel(64, 64, s != 0)) << s;
  }
}

// The last superblock's list ends on slot 2: the search loads slot 0's
// planes again before it returns.
TEST(BandSearches, EndsWithSlot0Loaded) {
  hierarchy_rig rig(64, 64, 3, 1);
  rig.configure(4, true, false);
  fill_field(rig, 0);
  motion_field& f = rig.field();
  set_list(f.ref_lists[grid64][0], {0, 2}, 0);
  scripted_scope scope;
  run_full_res_64x64(&rig.ctx(), scripted_search64);
  EXPECT_EQ(scope.fine.origins.size(), 4u);
  EXPECT_EQ(rig.ctx().loaded_ref, 0);
  EXPECT_EQ(rig.search().phase_planes[5], rig.buffer(0).me_luma[5]);
  EXPECT_EQ(f.ref_entries[2][grid64][0].whole.x, 4);
}

}  // namespace
}  // namespace vuk
