// The vector windows of superblocks and 32x32 blocks on the pyramid levels.
#include "motion/block_windows.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace vuk;

// A context that knows only its picture size.
std::unique_ptr<motion_analysis_context> picture(int32_t w, int32_t h) {
  auto c = std::make_unique<motion_analysis_context>();
  // Only level 0 gets a size. The superblock grid rounds up, so a partial last column or row
  // counts: 944x560 gives 15 by 9.
  c->level_width[0] = w;
  c->level_height[0] = h;
  c->grid_cols[grid64] = (w + 63) / 64;
  c->grid_rows[grid64] = (h + 63) / 64;
  return c;
}

// Cases fill this by position: block size first, then the horizontal and vertical bounds, which
// are offsets from the block's own corner.
struct window {
  int32_t blk_w, blk_h, min_x, max_x, min_y, max_y;
};

void expect_window(const motion_analysis_context& c, const window& w) {
  EXPECT_EQ(c.pyramid_search.blk_w, w.blk_w);
  EXPECT_EQ(c.pyramid_search.blk_h, w.blk_h);
  EXPECT_EQ(c.win_min_x, w.min_x);
  EXPECT_EQ(c.win_max_x, w.max_x);
  EXPECT_EQ(c.win_min_y, w.min_y);
  EXPECT_EQ(c.win_max_y, w.max_y);
}

struct block64_case {
  const char* what;
  int32_t width, height, x, y;
  window expected;
  window quarter_level;  // the window shifted by 2, as the quarter level uses it
};

// The expected numbers let a block reach 8 samples past each picture edge, with offsets held to
// 8160 either way. At x = 896 in a 944-wide picture, 48 columns remain, so the block is 48 wide,
// the minimum is -(896 + 8) = -904 and the maximum is 48 - 48 + 8 = 8. At x = 8192 the minimum
// would be -8200 and is held at -8160.
TEST(BlockWindows, SuperblockWindowsFromTheirCorner) {
  const block64_case cases[] = {
      {"top-left corner", 944, 560, 0, 0, {64, 64, -8, 888, -8, 504}, {64, 64, -2, 222, -2, 126}},
      {"48-wide last column and 48-high last row", 944, 560, 896, 512,
       {48, 48, -904, 8, -520, 8}, {48, 48, -226, 2, -130, 2}},
      {"16-wide last column and 16-high last row", 720, 400, 704, 384,
       {16, 16, -712, 8, -392, 8}, {16, 16, -178, 2, -98, 2}},
      {"column 128 (x = 8192)", 8256, 64, 8192, 0, {64, 64, -8160, 8, -8, 8},
       {64, 64, -2040, 2, -2, 2}},
      {"column 127 (x = 8128)", 8256, 64, 8128, 0, {64, 64, -8136, 72, -8, 8},
       {64, 64, -2034, 18, -2, 2}},
      {"a wide picture's left edge reaches 8160 right", 8256, 8256, 0, 0,
       {64, 64, -8, 8160, -8, 8160}, {64, 64, -2, 2040, -2, 2040}},
  };
  for (const block64_case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = picture(k.width, k.height);
    set_block64_window(c.get(), k.x, k.y);
    expect_window(*c, k.expected);
    // Every expected bound is a multiple of 4, so the shift is exact for negative values too, as
    // in -904 >> 2 = -226. The block size is carried over unshifted and is not compared.
    const window q{c->pyramid_search.blk_w, c->pyramid_search.blk_h, c->win_min_x >> 2,
                   c->win_max_x >> 2,       c->win_min_y >> 2,       c->win_max_y >> 2};
    EXPECT_EQ(q.min_x, k.quarter_level.min_x);
    EXPECT_EQ(q.max_x, k.quarter_level.max_x);
    EXPECT_EQ(q.min_y, k.quarter_level.min_y);
    EXPECT_EQ(q.max_y, k.quarter_level.max_y);
    EXPECT_EQ(c->block_search.entry_grid[0], c->grid_cols[grid64]);
    EXPECT_EQ(c->block_search.entry_grid[1], c->grid_rows[grid64]);
  }
}

// Column and row count 32-sample steps, so column 22 is x = 704. The part fields are expected to
// be -1 for a full 32 and 0 when only 16 remain.
struct block32_case {
  const char* what;
  int32_t width, height, column, row;
  window expected;
  int32_t right_part, lower_part;
};

TEST(BlockWindows, Block32WindowsAfterTheCallersExtent) {
  const block32_case cases[] = {
      {"top-left corner", 720, 400, 0, 0, {32, 32, -8, 696, -8, 376}, -1, -1},
      {"16-wide last column, 16-high last row", 720, 400, 22, 12, {16, 16, -712, 8, -392, 8}, 0,
       0},
      {"last whole column", 720, 400, 21, 11, {32, 32, -680, 24, -360, 24}, -1, -1},
      {"x = 8192 is held at -8160", 8256, 64, 256, 1, {32, 32, -8160, 40, -40, 8}, -1, -1},
      {"x = 8160 is held at -8160", 8256, 64, 255, 0, {32, 32, -8160, 72, -8, 40}, -1, -1},
      {"x = 8128 reaches -8136", 8256, 64, 254, 0, {32, 32, -8136, 104, -8, 40}, -1, -1},
      {"a wide picture's left edge reaches 8160 right", 8256, 8256, 0, 0,
       {32, 32, -8, 8160, -8, 8160}, -1, -1},
  };
  for (const block32_case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = picture(k.width, k.height);
    set_block_extent(c.get(), 32, k.column, k.row);
    // The extent call leaves the remaining picture in the window maxima. This must be checked
    // before the next call, which reads those values and replaces them with the final bounds.
    EXPECT_EQ(c->win_max_x, k.width - 32 * k.column);
    EXPECT_EQ(c->win_max_y, k.height - 32 * k.row);
    set_block32_window(c.get(), k.column, k.row);
    expect_window(*c, k.expected);
    EXPECT_EQ(c->pyramid_search.right_part, k.right_part);
    EXPECT_EQ(c->pyramid_search.lower_part, k.lower_part);
  }
}

// A 32x32 block's window follows the caller's extent, not its own column:
// the walks of the reference selection leave a superblock's remaining picture
// and a 32x32 size there.
TEST(BlockWindows, Block32WindowReadsTheCallersExtent) {
  auto c = picture(720, 400);
  // Column 3 of this picture would leave 720 - 96 = 624 samples, so 100 can only come from the
  // caller. The maximum becomes 100 - 16 + 8 = 92, while the minimum still follows the column:
  // -(96 + 8) = -104.
  c->win_max_x = 100;
  c->win_max_y = 50;
  c->pyramid_search.blk_w = 16;
  c->pyramid_search.blk_h = 32;
  set_block32_window(c.get(), 3, 2);
  expect_window(*c, {16, 32, -104, 92, -72, 26});
  EXPECT_EQ(c->pyramid_search.right_part, 0);
  EXPECT_EQ(c->pyramid_search.lower_part, -1);
}

}  // namespace
