/*
 * Runs each 2x2 and 4x4 block fill on its own small plane and compares every sample, so wrong
 * values and writes outside the block both fail. A table pairs each call with its expected block,
 * and one loop runs them all.
 */
#include "analysis/pattern_fills.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vuk {
namespace {

constexpr int pitch = 10;
// Differs from every expected sample in the table, so a skipped write inside a block shows up as
// well as a stray one outside.
constexpr int16_t canary = 0x2468;

struct fill_case {
  const char* what;
  int size;  // 2 or 4
  // The pitch counts samples, not bytes.
  std::function<void(int16_t* dst, int32_t pitch)> fill;
  // Must hold size * size values, since the check indexes it by br * size + bq.
  std::vector<int16_t> want;  // row by row
};

TEST(PatternFills, Blocks) {
  const int16_t p[4] = {11, -22, 33, -44};
  // Expected diagonal midpoints are (a + b + 1) >> 1, so halves round up: 1000 and -333 give 668
  // >> 1 = 334, and -4 and 1 give -2 >> 1 = -1.
  const fill_case cases[] = {
      {"flat", 2, [](int16_t* d, int32_t s) { fill_block_2x2(d, s, -7); }, {-7, -7, -7, -7}},
      {"flat keeps the low 16 bits",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2(d, s, 0x12345); },
       {0x2345, 0x2345, 0x2345, 0x2345}},
      {"vert", 2, [](int16_t* d, int32_t s) { fill_block_2x2_vert(d, s, 5, -6); }, {5, -6, 5, -6}},
      {"gor", 2, [](int16_t* d, int32_t s) { fill_block_2x2_gor(d, s, 5, -6); }, {5, 5, -6, -6}},
      {"diag_r 1000 -333",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2_diag_r(d, s, 1000, -333); },
       {1000, 334, 334, -333}},
      {"diag_l 1000 -333",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2_diag_l(d, s, 1000, -333); },
       {334, -333, 1000, 334}},
      {"mid -4 1",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2_diag_r(d, s, -4, 1); },
       {-4, -1, -1, 1}},
      {"mid 1 2",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2_diag_r(d, s, 1, 2); },
       {1, 2, 2, 2}},
      {"mid -1 -2",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2_diag_l(d, s, -1, -2); },
       {-1, -2, -1, -1}},
      {"mid of the 16-bit values",
       2,
       [](int16_t* d, int32_t s) { fill_block_2x2_diag_r(d, s, 0x18000, 0x7FFF); },
       {-32768, 0, 0, 32767}},
      {"gor4",
       4,
       [&](int16_t* d, int32_t s) { fill_block_4x4_gor4(d, s, p); },
       {11, 11, 11, 11, -22, -22, -22, -22, 33, 33, 33, 33, -44, -44, -44, -44}},
      {"vert4",
       4,
       [&](int16_t* d, int32_t s) { fill_block_4x4_vert4(d, s, p); },
       {11, -22, 33, -44, 11, -22, 33, -44, 11, -22, 33, -44, 11, -22, 33, -44}},
  };
  for (const fill_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int16_t> plane(size_t(8) * pitch, canary);
    // The block starts at sample 23; a 4x4 covers rows 2 to 5 and columns 3 to 6, leaving canaries
    // on all four sides.
    c.fill(plane.data() + 2 * pitch + 3, pitch);
    for (int r = 0; r < 8; ++r)
      for (int q = 0; q < pitch; ++q) {
        const int br = r - 2, bq = q - 3;
        const bool inside = br >= 0 && br < c.size && bq >= 0 && bq < c.size;
        EXPECT_EQ(plane[size_t(r) * pitch + q], inside ? c.want[size_t(br) * c.size + bq] : canary)
            << r << "," << q;
      }
  }
}

}  // namespace
}  // namespace vuk
