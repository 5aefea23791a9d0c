// The vector-bit tables and the table square root against floating-point
// models, their spot values and the clamp of large magnitudes.
#include "motion/cost_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using namespace vuk;

// round(8 * log2(d + 1)) + 8 rounding half up; 6 at d = 0.
int bits_model(uint32_t d) {
  if (d == 0) return 6;
  return static_cast<int>(std::floor(8.0L * std::log2(static_cast<long double>(d) + 1) + 0.5L)) + 8;
}

TEST(MotionCostTables, VectorBitTablesFollowTheirRule) {
  for (uint32_t d = 0; d < 4096; ++d) ASSERT_EQ(mv_bits_table[d], bits_model(d)) << d;
  for (uint32_t k = 0; k < 512; ++k) ASSERT_EQ(mv_bits_coarse_table[k], bits_model(64 * k)) << k;
  for (uint32_t d = 1; d < 4096; ++d) ASSERT_LE(mv_bits_table[d - 1], mv_bits_table[d]);
}

TEST(MotionCostTables, VectorBitsSpotValuesAndTheClampOfLargeMagnitudes) {
  struct spot {
    uint32_t magnitude, bits;
  };
  const spot spots[] = {
      {0, 6},
      {1, 16},
      {2, 21},
      {4095, 104},
      {4096, 104},
      {4159, 104},
      {64 * 65, mv_bits_coarse_table[65]},
      {32704, 128},
      {32767, 128},
      {32768, 128},
      {65535, 128},
      {0x7FFFFFFFu, 128},
      {0xFFFFFFFFu, 128},
  };
  for (const spot& s : spots) EXPECT_EQ(mv_bits(s.magnitude), s.bits) << s.magnitude;
  EXPECT_EQ(mv_bits_coarse_table[0], 6);
  EXPECT_EQ(mv_bits_coarse_table[1], 56);
  EXPECT_EQ(mv_bits_coarse_table[511], 128);
  EXPECT_EQ(mv_bits(4096), mv_bits_coarse_table[64]);
  EXPECT_EQ(magnitude32(INT32_MIN), 0x80000000u);
  EXPECT_EQ(magnitude32(-5), 5u);
}

// S(v): the root of v with the bits below its range's scale dropped, rounded
// half up, in double precision.
uint32_t sqrt_model(uint32_t v) {
  const int drop = v < 512 ? 0 : v < 32768 ? 6 : v < (1u << 21) ? 12 : v <= 0x7FFFFFFu ? 18 : 24;
  const double kept = static_cast<double>((v >> drop) << drop);
  return static_cast<uint32_t>(std::floor(std::sqrt(kept) + 0.5));
}

TEST(MotionCostTables, TableSquareRootAtItsRangeBoundaries) {
  const uint32_t boundaries[] = {
      0,        1,          2,          3,           511,       512, 32767, 32768, (1u << 21) - 1,
      1u << 21, 0x7FFFFFFu, 0x8000000u, 0xFFFFFFFFu, 12345678u, 999};
  for (uint32_t v : boundaries) EXPECT_EQ(table_sqrt(v), sqrt_model(v)) << v;
  EXPECT_EQ(table_sqrt(511), 23u);
  EXPECT_EQ(table_sqrt(512), 23u);
  EXPECT_EQ(table_sqrt(0xFFFFFFFFu), 65408u);
  // Every reachable entry of every table.
  for (uint32_t i = 0; i < 512; ++i) {
    EXPECT_EQ(table_sqrt(i), sqrt_model(i));
    // From 8 on, i << 6k lies in the range of table k.
    for (int shift : {6, 12, 18, 24})
      if (i >= 8 && (shift < 24 || i < 256)) {
        EXPECT_EQ(table_sqrt(i << shift), sqrt_model(i << shift)) << i << " << " << shift;
      }
  }
}

}  // namespace
