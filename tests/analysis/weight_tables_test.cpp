// The residual-weight and brightness-weight tables at their specified values.
#include "analysis/weight_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace vuk;

// Each entry is 524288 (2 to the 19th) divided by its index, rounded to nearest. Index 0 has no
// quotient and repeats entry 1.
TEST(WeightTables, ReciprocalsRoundToNearest) {
  EXPECT_EQ(residual_weight_recip_table[0], 524288u);
  EXPECT_EQ(residual_weight_recip_table[1], 524288u);
  EXPECT_EQ(residual_weight_recip_table[3], 174763u);  // 174762.67
  EXPECT_EQ(residual_weight_recip_table[4090], 128u);
  EXPECT_EQ(residual_weight_recip_table[4095], 128u);
  // Starts at 1 because the quotient is undefined at 0. A distance of at most 0.5 is what rounding
  // to nearest guarantees.
  for (uint32_t m = 1; m < 4096; ++m) {
    const double exact = 524288.0 / m;
    EXPECT_LE(std::abs(double(residual_weight_recip_table[m]) - exact), 0.5) << m;
  }
}

TEST(WeightTables, ResidualWeightsRiseToUnity) {
  struct row {
    int r;
    uint32_t luma, chroma;
  };
  // The rows sit on both sides of steps: luma is still 15 at 35 and becomes 16 at 36.
  const row rows[] = {{0, 15, 16},     {35, 15, 16},    {36, 16, 17},    {60, 21, 21},
                      {61, 21, 22},    {69, 28, 29},    {100, 100, 100}, {112, 119, 120},
                      {113, 120, 121}, {114, 121, 121}, {119, 125, 125}, {120, 125, 126},
                      {124, 127, 127}, {125, 128, 128}, {128, 128, 128}};
  for (const row& r : rows) {
    EXPECT_EQ(luma_residual_weight_table[r.r], r.luma) << r.r;
    EXPECT_EQ(chroma_residual_weight_table[r.r], r.chroma) << r.r;
  }
  for (int i = 1; i < 129; ++i) {
    EXPECT_GE(luma_residual_weight_table[i], luma_residual_weight_table[i - 1]) << i;
    EXPECT_GE(chroma_residual_weight_table[i], chroma_residual_weight_table[i - 1]) << i;
  }
}

TEST(WeightTables, BrightnessWeightsAndTheirInverses) {
  struct row {
    int i;
    uint16_t weight, inverse;
  };
  // In each row the inverse is 16384 / weight, rounded: 16384 / 52 = 315.08 gives 315, and 16384 /
  // 203 = 80.7 gives 81.
  const row rows[] = {{0, 52, 315},    {128, 52, 315}, {133, 52, 315}, {134, 53, 309},
                      {256, 129, 127}, {382, 202, 81}, {383, 203, 81}, {639, 203, 81}};
  for (const row& r : rows) {
    EXPECT_EQ(brightness_weight_table[r.i], r.weight) << r.i;
    EXPECT_EQ(brightness_weight_inv_table[r.i], r.inverse) << r.i;
  }
  // Neighbours may be equal, since the table is flat at both ends.
  for (int i = 1; i < brightness_weight_entries; ++i)
    EXPECT_GE(brightness_weight_table[i], brightness_weight_table[i - 1]) << i;
}

}  // namespace
