// The search records' layouts and the window helpers: the conversion of a
// block's exclusive window into the fine searches' inclusive one, and the
// strict and inclusive tests of a pyramid level's window.
#include "motion/search_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using namespace vuk;

static_assert(offsetof(motion_entry, whole) == 0 && offsetof(motion_entry, half) == 8);
static_assert(offsetof(block_ref_list, count) == 0 && offsetof(block_ref_list, refs) == 1);

// The exclusive window the 32x32 search gives quarter q (0 top-left .. 3
// bottom-right) of the superblock at (col, row) of a W x H picture: the
// superblock's window in samples, widened so a block touching the picture's
// edge gets 2 samples more on that side; half samples.
exclusive_window quarter_window(int W, int H, int col, int row, int q) {
  const int cols = (W + 63) / 64, rows = (H + 63) / 64;
  const int px = 64 * col, py = 64 * row;
  const int Wp = std::min(64, W - px), Hp = std::min(64, H - py);
  const int Lx = std::max(-8160, -px - 8), Uy = std::max(-8160, -py - 8);
  const int Rx = std::min(8160, W - px - Wp + 8), Dy = std::min(8160, H - py - Hp + 8);
  const int x = (q & 1) * 32, y = (q >> 1) * 32;
  const int w = std::min(32, Wp - x), h = std::min(32, Hp - y);
  exclusive_window e;
  e.left = 2 * (px + Lx) - 1 - (px + x == 0 ? 4 : 0);
  e.up = 2 * (py + Uy) - 1 - (py + y == 0 ? 4 : 0);
  e.right = 2 * (px + x + Rx + (x == 0 ? Wp - w : 0)) + 1 + (col == cols - 1 && x > 0 ? 4 : 0);
  e.down = 2 * (py + y + Dy + (y == 0 ? Hp - h : 0)) + 1 + (row == rows - 1 && y > 0 ? 4 : 0);
  return e;
}

TEST(SearchWindows, InclusiveWindowOfABlockReachesTenSamplesOnlyAtThePictureEdge) {
  struct picture {
    int w, h;
  };
  // Superblocks cut to 48 on the right and bottom, and whole ones.
  for (const picture& p : {picture{176, 112}, picture{128, 128}, picture{240, 176}}) {
    for (int row = 0; row * 64 < p.h; ++row)
      for (int col = 0; col * 64 < p.w; ++col)
        for (int q = 0; q < 4; ++q) {
          const int x = 64 * col + (q & 1) * 32, y = 64 * row + (q >> 1) * 32;
          const int w = std::min(32, p.w - x), h = std::min(32, p.h - y);
          if (w <= 0 || h <= 0) continue;
          SCOPED_TRACE(std::to_string(p.w) + "x" + std::to_string(p.h) + " block at " +
                       std::to_string(x) + "," + std::to_string(y));
          const exclusive_window e = quarter_window(p.w, p.h, col, row, q);
          const inclusive_window i = inclusive_window_of(e);
          EXPECT_EQ(i.min_x, e.left + 1);
          EXPECT_EQ(i.max_x, e.right - 1);
          EXPECT_EQ(i.min_y, e.up + 1);
          EXPECT_EQ(i.max_y, e.down - 1);
          // Whole samples at every bound: never half a sample beyond.
          for (int b : {i.min_x, i.max_x, i.min_y, i.max_y}) EXPECT_EQ(b % 2, 0) << b;
          const int reach_left = -i.min_x / 2, reach_up = -i.min_y / 2;
          const int reach_right = i.max_x / 2 + w - p.w, reach_down = i.max_y / 2 + h - p.h;
          EXPECT_EQ(reach_left, x == 0 ? 10 : 8);
          EXPECT_EQ(reach_up, y == 0 ? 10 : 8);
          EXPECT_EQ(reach_right, x + w == p.w ? 10 : 8);
          EXPECT_EQ(reach_down, y + h == p.h ? 10 : 8);
          EXPECT_TRUE(inside_fine_window(i, i.min_x, i.max_y));
          EXPECT_FALSE(inside_fine_window(i, i.min_x - 1, i.max_y));
          EXPECT_FALSE(inside_fine_window(i, i.max_x, i.max_y + 1));
        }
  }
}

TEST(SearchWindows, LevelWindowTestsStrictAndInclusive) {
  pyramid_search_context c{};
  c.lvl_min_x = -3;
  c.lvl_max_x = 5;
  c.lvl_min_y = -2;
  c.lvl_max_y = 4;
  struct point {
    int x, y;
    bool strict, inclusive;
  };
  const point points[] = {
      {0, 0, true, true},   {-3, 0, false, true}, {5, 0, false, true},   {0, -2, false, true},
      {0, 4, false, true},  {-2, -1, true, true}, {4, 3, true, true},    {-4, 0, false, false},
      {6, 0, false, false}, {0, 5, false, false}, {0, -3, false, false}, {5, 4, false, true},
  };
  for (const point& p : points) {
    EXPECT_EQ(strictly_inside_level_window(c, p.x, p.y), p.strict) << p.x << "," << p.y;
    EXPECT_EQ(inside_level_window(c, p.x, p.y), p.inclusive) << p.x << "," << p.y;
  }
}

TEST(SearchRecords, ChosenReferenceIsByteSeven) {
  block_ref_list l{};
  chosen_ref(l) = 5;
  uint8_t bytes[8];
  std::memcpy(bytes, &l, 8);
  EXPECT_EQ(bytes[7], 5);
  EXPECT_EQ(chroma_phase_plane(1, 0), 16);
  EXPECT_EQ(chroma_phase_plane(2, 3), 23);
}

}  // namespace
