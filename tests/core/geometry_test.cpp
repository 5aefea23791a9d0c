/*
 * Checks the arithmetic behind the bordered planes and the limits on picture size. Fixed rows pin
 * down pitch, padded height, origin and size for chosen levels, while a sweep over the widths
 * checks the general rules for pitches. Origins and sizes count samples, not bytes.
 */
#include "core/geometry.h"

#include <gtest/gtest.h>

namespace vuk {
namespace {

TEST(Geometry, LevelPlaneTable) {
  struct row {
    int w, h;
    unsigned level;
    int chroma;
    int pitch, height, origin;
    int64_t size;
  };
  // For 16x16 luma at level 0, 16 + 32 = 48 rounds up to a pitch of 64, and 16 border rows plus 16
  // columns put the origin at 16 * 64 + 16 = 1040. Chroma above level 0 has its origin 136 samples
  // past eight border rows: 8 * 512 + 136 = 4232.
  const row rows[] = {
      {16, 16, 0, 0, 64, 48, 1040, 64 * 48},
      {16, 16, 0, 1, 32, 24, 264, 32 * 24},
      {16, 16, 1, 1, 32, 20, 392, 32 * 20},
      {1920, 1088, 0, 0, 1952, 1120, 31248, 2186240},
      {1920, 1088, 1, 0, 992, 560, 8 * 992 + 8, 992 * 560},
      {1920, 1088, 0, 1, 992, 560, 7944, 992 * 560},
      {1920, 1088, 1, 1, 512, 288, 4232, 512 * 288},
      // A width that is a multiple of 16 only: the shift floors.
      {48, 32, 3, 1, 32, 18, 8 * 32 + 136, 32 * 18},
      {1296, 720, 3, 0, 192, 106, 8 * 192 + 8, 192 * 106},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h << " L" << r.level << " c" << r.chroma);
    EXPECT_EQ(level_pitch(r.w, r.level, r.chroma), r.pitch);
    EXPECT_EQ(level_padded_height(r.h, r.level, r.chroma), r.height);
    EXPECT_EQ(level_origin_offset(r.w, r.level, r.chroma), r.origin);
    EXPECT_EQ(level_plane_size(r.w, r.h, r.level, r.chroma), r.size);
  }
}

TEST(Geometry, PitchesLeaveBorderAndStayAligned) {
  for (int w = 16; w <= 16384; w += 16) {
    for (unsigned level = 0; level <= 4; ++level) {
      for (int chroma = 0; chroma <= 1; ++chroma) {
        const int p = level_pitch(w, level, chroma);
        ASSERT_EQ(p % 32, 0);
        // The slack covers the left and right borders together.
        ASSERT_GE(p - level_width(w, level, chroma), (level == 0 && !chroma) ? 32 : 16);
      }
    }
  }
}

// The picture-size rule both libraries apply to a caller's size.
TEST(Geometry, PictureSizeAcceptable) {
  struct row {
    // Wide enough to keep 0xFFFFFFFE a large positive number instead of -2.
    int64_t w, h;
    bool ok;
  };
  const row rows[] = {
      {64, 32, true},          {50, 20, true},  // coded 64x32
      {62, 30, true},          {48, 32, false},         {64, 16, false},    {63, 32, false},
      {64, 31, false},         {0, 32, false},          {64, 0, false},     {-64, 32, false},
      {64, -32, false},        {16384, 16384, true},    {16386, 64, false}, {64, 16386, false},
      {0xFFFFFFFE, 64, false}, {64, 0xFFFFFFFE, false}, {1920, 1080, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h);
    EXPECT_EQ(picture_size_acceptable(r.w, r.h), r.ok);
  }
  EXPECT_TRUE(coded_size_in_limits(64, 32));
  EXPECT_FALSE(coded_size_in_limits(48, 32));
  EXPECT_FALSE(coded_size_in_limits(64, 16));
  // The next multiple of 16 above the limit of 16384.
  EXPECT_FALSE(coded_size_in_limits(16400, 64));
}

}  // namespace
}  // namespace vuk
