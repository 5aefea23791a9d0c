#include "transform/mirror.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "core/threads.h"
#include "tests/transform/test_plane.h"
#include "tests/transform/transform_model.h"

namespace vuk {
namespace {

using test::test_plane;

class Mirror : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

// A span of count 30 with back 8 copies exactly columns -8 .. 21.
TEST_F(Mirror, SpanCopiesExactlyItsColumns) {
  test_plane p(32, 16);
  p.fill_random(1);
  const test_plane before = p;
  int16_t* rows[4] = {p.row(0), p.row(4), p.row(8), p.row(12)};
  mirror_top_edge8(rows, 30, p.pitch, 8);
  for (int m = 0; m < 8; ++m)
    for (int c = -16; c < 48; ++c) {
      const int16_t want =
          (c >= -8 && c <= 21) ? p.at(8 + m, c) : before.samples[(7 - m + 16) * p.pitch + c + 16];
      EXPECT_EQ(p.at(7 - m, c), want) << m << "," << c;
    }
}

// Which rows take which: after the top routine row -1 equals row 0 and row
// -8 row 7; after the bottom 4-row routine with the edge at E, row E equals
// E-1 and row E+3 row E-4. A negative back moves the whole span down.
TEST_F(Mirror, EdgeRoutinesPairRows) {
  const int e = 8;
  test_plane p(16, 24);
  p.fill_random(2);
  int16_t* top_rows[4] = {p.row(e - 8), p.row(e - 4), p.row(e), p.row(e + 4)};
  mirror_top_edge8(top_rows, 32, p.pitch, 8);
  for (int c = -8; c < 24; ++c) {
    EXPECT_EQ(p.at(e - 1, c), p.at(e, c));
    EXPECT_EQ(p.at(e - 8, c), p.at(e + 7, c));
  }
  int16_t* bottom_rows[3] = {p.row(e - 8), p.row(e - 4), p.row(e)};
  p.fill_random(3);
  mirror_bottom_edge4(bottom_rows, p.pitch, 16, 0);
  for (int c = 0; c < 16; ++c) {
    EXPECT_EQ(p.at(e, c), p.at(e - 1, c));
    EXPECT_EQ(p.at(e + 3, c), p.at(e - 4, c));
  }
  // back = -4 x pitch: the edge acts four rows lower.
  p.fill_random(4);
  test_plane shifted = p;
  int16_t* lower[2] = {shifted.row(e), shifted.row(e + 4)};
  mirror_top_edge4(lower, shifted.pitch, 16, 0);
  int16_t* same[3] = {p.row(e - 4), p.row(e), p.row(e + 4)};
  mirror_top_edge4(same, p.pitch, 16, -4 * p.pitch);
  EXPECT_EQ(p.samples, shifted.samples);
}

// Row ends of a row of width 12: 12..19 take 11..4 and -1..-8 take 0..7.
TEST_F(Mirror, SideEdgesOfANarrowRow) {
  test_plane p(12, 4);
  p.fill_random(5);
  const test_plane before = p;
  mirror_side_edges_2rows(p.row(1), 12, p.pitch);
  for (int r = 1; r < 3; ++r)
    for (int m = 0; m < 8; ++m) {
      EXPECT_EQ(p.at(r, 12 + m), p.at(r, 11 - m));
      EXPECT_EQ(p.at(r, -1 - m), p.at(r, m));
    }
  EXPECT_EQ(p.at(3, -1), before.samples[(3 + 16) * p.pitch + 15]);
  EXPECT_EQ(p.at(0, 12), before.samples[16 * p.pitch + 28]);
}

// A middle band changes only its own rows' ends; an only band also gets 8
// mirrored rows beyond each edge.
TEST_F(Mirror, ExtendBandStaysInItsRows) {
  for (int32_t position : {0, 1, 2, 3}) {
    test_plane p(24, 32);
    p.fill_random(6);
    const test_plane before = p;
    mirror_extend_plane16(p.row(8), 24, 16, p.pitch, position);
    for (int r = -16; r < 48; ++r) {
      const bool band = r >= 8 && r < 24;
      const bool above = r >= 0 && r < 8 && (position & 2) == 0;
      const bool below = r >= 24 && r < 32 && (position & 1) == 0;
      for (int c = -16; c < 40; ++c) {
        const int16_t old = before.samples[(r + 16) * p.pitch + c + 16];
        const bool changed = (band && (c < 0 || c >= 24) && c >= -8 && c < 32) ||
                             ((above || below) && c >= -8 && c < 32);
        if (!changed) {
          EXPECT_EQ(p.at(r, c), old) << position << ": " << r << "," << c;
        } else if (above) {
          EXPECT_EQ(p.at(r, c), p.at(15 - r, c)) << position << ": " << r << "," << c;
        } else if (below) {
          EXPECT_EQ(p.at(r, c), p.at(47 - r, c)) << position << ": " << r << "," << c;
        }
      }
    }
  }
}

// Narrow rows and short bands, one table: widths 4..8 and 16, top and bottom
// bands of 1..9 rows, single and middle bands. Every sample equals the scalar
// model, which takes border samples from the band's own rows only; the rows
// above and below the band hold a poison value the band never holds, so a
// read from them shows. Wherever the earlier rule (rows 0..7 above a top
// band, the last 8 rows below a bottom band, plain mirrored row ends) stayed
// inside the band and the row, the result is what it gave.
TEST_F(Mirror, ExtendNarrowAndShortBandsFromTheirOwnRows) {
  constexpr int16_t poison = -12345;
  for (int width : {1, 2, 3, 4, 5, 6, 7, 8, 16})
    for (int rows = 1; rows <= 9; ++rows)
      for (int32_t position : {0, 1, 2, 3}) {
        test_plane p(width, rows + 20, 16, poison);
        const int first = 10;  // the band: rows 10 .. 10 + rows - 1
        std::mt19937 rng(static_cast<uint32_t>(width * 100 + rows * 4 + position));
        std::uniform_int_distribution<int> any(-2000, 2000);
        for (int r = first; r < first + rows; ++r)
          for (int c = 0; c < width; ++c) p.at(r, c) = static_cast<int16_t>(any(rng));
        test_plane want = p;
        model::mirror_extend_plane16(want.row(first), width, rows, want.pitch, position);
        mirror_extend_plane16(p.row(first), width, rows, p.pitch, position);
        char at[48];
        std::snprintf(at, sizeof at, "w%d rows %d band %d", width, rows, position);
        ASSERT_EQ(p.samples, want.samples) << at;

        const bool top = (position & 2) == 0, bottom = (position & 1) == 0;
        auto old_col = [&](int c) { return c < 0 ? -1 - c : c >= width ? 2 * width - 1 - c : c; };
        auto old_row = [&](int r) {
          if (position == 0) return model::reflect_into(r, rows);
          return r < 0 ? -1 - r : r >= rows ? 2 * rows - 1 - r : r;
        };
        for (int r = -8; r < rows + 8; ++r) {
          const bool band = r >= 0 && r < rows;
          if (!band && !(r < 0 ? top : bottom)) {
            for (int c = -8; c < width + 8; ++c)
              ASSERT_EQ(p.at(first + r, c), poison) << at << ": row " << r << " written";
            continue;
          }
          const int from_row = band ? r : old_row(r);
          for (int c = -8; c < width + 8; ++c) {
            const int from_col = old_col(c);
            const int16_t got = p.at(first + r, c);
            ASSERT_NE(got, poison) << at << ": " << r << "," << c;
            if (from_row >= 0 && from_row < rows && from_col >= 0 && from_col < width) {
              ASSERT_EQ(got, p.at(first + from_row, from_col)) << at << ": " << r << "," << c;
            }
          }
        }
      }
}

}  // namespace
}  // namespace vuk
