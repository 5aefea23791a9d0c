/*
 * Splits pictures into partition regions and walks the superblocks of those regions, comparing
 * bounds, visiting order, per-superblock values and cleared border flags with hand-written
 * expectations. The encoder's and decoder's objects each hold a side_info_state, so the same
 * helpers check both. A state gets its geometry and region first and is then given its current and
 * previous fields; the walk comes last, because it writes into one of those fields.
 */
#include "entropy/side_info_state.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "decoder/side_info_decoder.h"
#include "motion/side_info_coder.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/entropy/side_info_rig.h"

namespace vuk {
namespace {

// ---- Regions and band thresholds --------------------------------------------

struct region {
  // Half-open bounds in superblocks, x1 and y1 excluded; equal bounds on either axis make the
  // region empty.
  int32_t x0, y0, x1, y1;
  std::array<int32_t, 4> cols{}, rows{};  // all zero: not checked
};

// Width and height are in pixels, so 320x128 is 5 by 2 superblocks. The list needs one region per
// partition, since the test indexes it with every i below the count.
struct region_case {
  std::string name;
  int32_t width, height, partitions;
  std::vector<region> regions;  // partitions 0..P-1
};

// Uneven splits round down across and up down the picture: 5 columns in four parts split at 1, 2
// and 3, while 17 rows in two parts split at 9. That is why a single column leaves the left region
// empty and a single row leaves the bottom ones empty. Thresholds are picture positions, not
// offsets: columns 15 to 30 have 19, 22, 26, 29, which is 15 plus 4, 7, 11, 14.
const std::vector<region_case> region_cases = {
    {"W = 5, P = 8: columns split at 1, 2, 3",
     320,
     128,
     8,
     {{0, 0, 1, 1, {0, 1, 1, 1}, {0, 1, 1, 1}},
      {1, 0, 2, 1, {1, 2, 2, 2}, {0, 1, 1, 1}},
      {2, 0, 3, 1, {2, 3, 3, 3}},
      {3, 0, 5, 1, {3, 4, 4, 4}},
      {0, 1, 1, 2, {0, 1, 1, 1}, {1, 2, 2, 2}},
      {1, 1, 2, 2},
      {2, 1, 3, 2},
      {3, 1, 5, 2, {3, 4, 4, 4}, {1, 2, 2, 2}}}},
    {"extent 8", 512, 64, 1, {{0, 0, 8, 1, {2, 4, 5, 7}, {0, 1, 1, 1}}}},
    {"extent 3: thresholds 1, 1, 2, 2", 192, 192, 1, {{0, 0, 3, 3, {1, 1, 2, 2}, {1, 1, 2, 2}}}},
    {"1920x1080: 30 x 17 superblocks, P = 1",
     1920,
     1080,
     1,
     {{0, 0, 30, 17, {7, 15, 22, 29}, {4, 8, 12, 16}}}},
    {"30 x 17 superblocks, P = 4",
     1920,
     1088,
     4,
     {{0, 0, 15, 9, {4, 7, 11, 14}, {2, 4, 6, 8}},
      {15, 0, 30, 9, {19, 22, 26, 29}, {2, 4, 6, 8}},
      {0, 9, 15, 17, {4, 7, 11, 14}, {11, 13, 14, 16}},
      {15, 9, 30, 17, {19, 22, 26, 29}, {11, 13, 14, 16}}}},
    {"one superblock wide, P = 2: region 0 empty", 64, 128, 2, {{0, 0, 0, 2}, {0, 0, 1, 2}}},
    {"one superblock high, P = 4: bottom regions empty",
     256,
     64,
     4,
     {{0, 0, 2, 1}, {2, 0, 4, 1}, {0, 1, 2, 1}, {2, 1, 4, 1}}},
    {"one superblock high, P = 8: bottom regions empty",
     256,
     64,
     8,
     {{0, 0, 1, 1},
      {1, 0, 2, 1},
      {2, 0, 3, 1},
      {3, 0, 4, 1},
      {0, 1, 1, 1},
      {1, 1, 2, 1},
      {2, 1, 3, 1},
      {3, 1, 4, 1}}},
};

void expect_region(const side_info_state& s, const region& want, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(s.region_x0, want.x0);
  EXPECT_EQ(s.region_y0, want.y0);
  EXPECT_EQ(s.region_x1, want.x1);
  EXPECT_EQ(s.region_y1, want.y1);
  for (int k = 0; k < 4; ++k) {
    // Each axis is skipped on its own, so a case can list column thresholds and leave the rows
    // out.
    if (want.cols != std::array<int32_t, 4>{}) {
      EXPECT_EQ(s.col_band_thresholds[k], want.cols[k]) << "col " << k;
    }
    if (want.rows != std::array<int32_t, 4>{}) {
      EXPECT_EQ(s.row_band_thresholds[k], want.rows[k]) << "row " << k;
    }
  }
}

// Superblocks the walk visits in a region, as (column, row).
std::vector<std::pair<int32_t, int32_t>> walked(side_info_state& s, test::side_info_fields& f) {
  // Field 0 is bound as current and field 1 as previous. The walk clears flags in the current one,
  // so the fields must have been laid out for the same picture size as the state.
  set_side_info_fields(s, f.view(0), f.view(1));
  std::vector<std::pair<int32_t, int32_t>> out;
  walk_side_info_region(s, side_info_field::current, [&out](side_info_state& w) {
    out.push_back({static_cast<int32_t>(w.sb_col), static_cast<int32_t>(w.sb_row)});
    return true;
  });
  return out;
}

// The same split, run through both libraries' split functions after a
// set-up for eight partitions; partitions past P get nothing to walk, and
// a walk visits exactly its region in raster order.
TEST(SideInfoRegions, BothLibrariesSplitAlike) {
  for (const region_case& c : region_cases) {
    SCOPED_TRACE(c.name);
    auto coders = std::make_unique<side_info_coder[]>(max_partitions);
    auto decoders = std::make_unique<side_info_decoder[]>(max_partitions);
    // The last argument is the base-two logarithm of the partition count, so 3 prepares eight
    // regions.
    init_side_info_coders(coders.get(), nullptr, c.width, c.height, 3);
    for (int i = 0; i < max_partitions; ++i)
      init_side_info_geometry(&decoders[i], c.width, c.height, nullptr);
    // The decoder's set-up takes no partition count, so this split brings it to the same eight
    // regions. Splitting again below then shows that bounds left from eight partitions do not
    // survive a smaller count.
    split_side_info_decoder_regions(decoders.get(), 8);
    split_side_info_coder_regions(coders.get(), c.partitions);
    split_side_info_decoder_regions(decoders.get(), c.partitions);
    test::side_info_fields fields(c.width, c.height);
    for (int i = 0; i < max_partitions; ++i) {
      // Past the partition count the expected bounds are all zero, which also makes the raster
      // list below empty.
      const region want = i < c.partitions ? c.regions[static_cast<size_t>(i)] : region{};
      expect_region(coders[i].state, want, "coder " + std::to_string(i));
      expect_region(decoders[i].state, want, "decoder " + std::to_string(i));
      std::vector<std::pair<int32_t, int32_t>> raster;
      for (int32_t r = want.y0; r < want.y1; ++r)
        for (int32_t col = want.x0; col < want.x1; ++col) raster.push_back({col, r});
      // Only the coder's states are walked; the decoder's have just been held to the same bounds.
      EXPECT_EQ(walked(coders[i].state, fields), raster) << "partition " << i;
    }
  }
}

// ---- The walk's per-superblock values ----------------------------------------

struct superblock_values {
  // Width and height count 4-pixel units, 16 for a whole superblock.
  uint32_t col, row, position, neighbours, temporal, width, height;
  bool operator==(const superblock_values&) const = default;
};

std::vector<superblock_values> walk_values(side_info_state& s, test::side_info_fields& f) {
  set_side_info_fields(s, f.view(0), f.view(1));
  std::vector<superblock_values> out;
  walk_side_info_region(s, side_info_field::current, [&out](side_info_state& w) {
    out.push_back({w.sb_col, w.sb_row, w.position_context, w.sb_neighbours, w.sb_temporal_flags,
                   w.sb_width, w.sb_height});
    return true;
  });
  return out;
}

// Bands run from 0 to 3, so the column takes bits 8 and 9 and the row bits 10 and 11 without
// overlap: bands 3 and 2 give 768 + 2048 = 2816.
uint32_t position(uint32_t col_band, uint32_t row_band) {
  return (col_band << 8) + (row_band << 10);
}

// 1000x600 is coded 1008x608: 16 x 10 superblocks, the last column 12 units
// wide and the last row 8 high. Region 3 of four (columns 8-15, rows 5-9):
// column bands 0,0,0,1,1,2,3,3 (thresholds 10, 12, 13, 15), row bands
// 0,0,1,2,3 (thresholds 6, 7, 8, 9).
TEST(SideInfoWalk, PerSuperblockValues) {
  auto coders = std::make_unique<side_info_coder[]>(max_partitions);
  init_side_info_coders(coders.get(), nullptr, 1008, 608, 2);
  test::side_info_fields fields(1008, 608);
  // A band rises once the position is past a threshold, not on it: column 10 is still in band 0
  // and column 11 is in band 1. Column 15 only equals the last threshold and stays in band 3.
  const uint32_t col_bands[8] = {0, 0, 0, 1, 1, 2, 3, 3};
  const uint32_t row_bands[5] = {0, 0, 1, 2, 3};
  std::vector<superblock_values> want;
  // Neighbour bits stop at the region's edge: column 8 has no left bit and row 5 no upper bit,
  // although the picture has superblocks there. The temporal flag is 0 only in the last column.
  for (uint32_t r = 5; r < 10; ++r)
    for (uint32_t c = 8; c < 16; ++c)
      want.push_back({c, r, position(col_bands[c - 8], row_bands[r - 5]),
                      (c > 8 ? 1u : 0u) | (r > 5 ? 2u : 0u), c < 15 ? 1u : 0u, c == 15 ? 12u : 16u,
                      r == 9 ? 8u : 16u});
  EXPECT_EQ(walk_values(coders[3].state, fields), want);
}

// Thresholds 1, 1, 2, 2: a band rises at most one step per superblock (and
// per row), so column and row 2 are in band 1, not 2.
TEST(SideInfoWalk, OneBandStepAtATime) {
  auto coders = std::make_unique<side_info_coder[]>(max_partitions);
  init_side_info_coders(coders.get(), nullptr, 192, 192, 0);
  test::side_info_fields fields(192, 192);
  // Column 2 is past both thresholds equal to 1 but steps once, so the first row's positions are
  // 0, 0, 256 and the third row's 1024, 1024, 1280.
  const uint32_t bands[3] = {0, 0, 1};
  std::vector<uint32_t> want, got;
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 3; ++c) want.push_back(position(bands[c], bands[r]));
  for (const superblock_values& v : walk_values(coders[0].state, fields)) got.push_back(v.position);
  EXPECT_EQ(got, want);
}

// A walk clears the border flags of the field it writes over its region
// (the part inside the picture), and only there.
TEST(SideInfoWalk, ClearsTheWrittenFieldOnly) {
  for (const side_info_field written : {side_info_field::current, side_info_field::previous}) {
    auto coders = std::make_unique<side_info_coder[]>(max_partitions);
    init_side_info_coders(coders.get(), nullptr, 176, 144, 1);
    test::side_info_fields fields(176, 144);
    // With every byte set beforehand, borders included, any zero found later was written by the
    // walk.
    fields.fill(0, 0xFF);
    fields.fill(1, 0xFF);
    const int w = written == side_info_field::current ? 0 : 1;
    // Taken after the fill and before the walk, so the comparison covers every byte of the field
    // that must stay untouched.
    const std::vector<uint8_t> other = fields.bytes(1 - w);
    side_info_state& s = coders[1].state;  // columns 1-2 of 3, rows 0-2
    set_side_info_fields(s, fields.view(0), fields.view(1));
    walk_side_info_region(s, written, [](side_info_state&) { return true; });
    EXPECT_EQ(fields.bytes(1 - w), other);
    const block_map_geometry g = get_block_map_geometry(176, 144);
    const block_maps_layout& m = fields.maps[w];
    for (int32_t y = 0; y < g.units_h; ++y)
      for (int32_t x = 0; x < g.units_w; ++x) {
        // The region starts at superblock column 1, which is unit 16. That is a multiple of 2 and
        // 4, so no cell of the coarser maps straddles the boundary.
        const uint8_t want = x >= 16 ? 0 : 0xFF;
        ASSERT_EQ(m.outline_map4[y * g.stride[0] + x], want) << x << "," << y;
        ASSERT_EQ(m.outline_map8[(y / 2) * g.stride[1] + x / 2], want) << x << "," << y;
        ASSERT_EQ(m.outline_map16[(y / 4) * g.stride[2] + x / 4], want) << x << "," << y;
      }
    // Nothing past the picture's right edge.
    EXPECT_EQ(m.outline_map4[g.units_w], 0xFF);
  }
}

// Both libraries take the grids from the coded size: a configured width of
// 1000 gives 252 units (not 250), so the last superblock column is 12 units
// wide on both sides, and the last row of 600 (608) lines 8 high.
TEST(SideInfoWalk, GeometryFromTheCodedSizeInBothLibraries) {
  enc_test::encoder_under_test enc;
  ASSERT_EQ(enc.start(enc_test::small_settings(1000, 600)), 1);
  dec_test::decoder_under_test dec;
  ASSERT_EQ(dec.start(dec_test::small_settings(1000, 600)), 1);
  motion_field* const* pair = enc.h->motion[0].field_pair;
  for (int side = 0; side < 2; ++side) {
    SCOPED_TRACE(side == 0 ? "encoder" : "decoder");
    // These stay 0 unless some region reaches column 15 and row 9. The checks inside the callback
    // alone would pass if no superblock were visited.
    uint32_t last_width = 0, last_height = 0;
    // Every partition's region, whatever the partition count.
    for (int i = 0; i < max_partitions; ++i) {
      side_info_state& s = side == 0 ? enc.h->side_info[i].state : dec.h->side_info[i].state;
      if (side == 0) {
        set_side_info_fields(s, side_info_field_view(*pair[0]), side_info_field_view(*pair[1]));
      } else {
        bind_side_info_fields(dec.h->side_info[i]);
      }
      // Level 0 counts 4-pixel units, 1008 / 4 = 252, and level 4 counts superblocks, 1008 / 64
      // rounded up to 16.
      EXPECT_EQ(s.grid_width[0], 252u);
      EXPECT_EQ(s.grid_height[0], 152u);
      EXPECT_EQ(s.grid_width[4], 16u);
      EXPECT_EQ(s.grid_height[4], 10u);
      walk_side_info_region(s, side_info_field::current, [&](side_info_state& w) {
        if (w.sb_col == 15) last_width = w.sb_width;
        if (w.sb_row == 9) last_height = w.sb_height;
        EXPECT_EQ(w.sb_width, w.sb_col == 15 ? 12u : 16u);
        EXPECT_EQ(w.sb_height, w.sb_row == 9 ? 8u : 16u);
        return true;
      });
    }
    EXPECT_EQ(last_width, 12u);
    EXPECT_EQ(last_height, 8u);
  }
}

}  // namespace
}  // namespace vuk
