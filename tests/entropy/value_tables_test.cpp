/*
 * Holds the quantisation, dequantisation, cost and bias tables to fixed values at chosen entries,
 * then to floating-point formulas over their index ranges. The fixed values also cover the zero
 * entries that the cost and bias formulas leave out.
 */
#include "entropy/value_tables.h"

#include <gtest/gtest.h>

#include <cmath>

#include "entropy/node_values.h"

namespace vuk {
namespace {

TEST(ValueTables, SpotValues) {
  EXPECT_EQ(quant_recip_table[1][1000], 13454);
  EXPECT_EQ(quant_recip_table[3][4095], 38958);
  EXPECT_EQ(quant_recip_table[0][4095], 65520);
  EXPECT_EQ(quant_recip_table[2][99], 1120);
  EXPECT_EQ(quant_recip_table[2][100], 1131);
  EXPECT_EQ(quant_recip_table[1][100], 1345);
  EXPECT_EQ(dequant_table[1][3], 4);
  EXPECT_EQ(dequant_table[3][1], 2);
  // The product, about 4870, is capped at 4095.
  EXPECT_EQ(dequant_table[1][4095], 4095);
  EXPECT_EQ(dequant_table[2][72], 102);
  EXPECT_EQ(dequant_table[1][40], 48);
  const int16_t row1[] = {0, 1, 2, 4, 5, 6, 7, 8, 10};
  const int16_t row3[] = {0, 2, 3, 5, 7, 8, 10, 12};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(dequant_table[1][i], row1[i]) << i;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dequant_table[3][i], row3[i]) << i;
  // Entry 0 is an exception: the formula used for the others would give 8, not 6.
  const uint8_t costs[] = {6, 16, 21, 24, 27};
  for (int m = 0; m < 5; ++m) EXPECT_EQ(value_cost_table[m], costs[m]) << m;
  EXPECT_EQ(value_cost_table[18], 42);
  EXPECT_EQ(value_cost_table[4095], 104);
  EXPECT_EQ(quant_bias_table[0], 0);
  EXPECT_EQ(quant_bias_table[4], 8);
  EXPECT_EQ(quant_bias_table[15], 16384);
}

// Every entry follows its rule computed in double precision (the integer
// generators are exact; the rules have no ties that double could misjudge).
TEST(ValueTables, EveryEntryFollowsItsRule) {
  for (int f = 0; f < 4; ++f) {
    // Each row's step is a quarter of a doubling: 1, 1.189, 1.414, 1.682. Reciprocals round down,
    // so 16000 / 1.189 gives 13454, while dequantised values round to nearest, so 40 * 1.189 =
    // 47.57 gives 48.
    const double step = std::pow(2.0, f / 4.0);
    for (int i = 0; i < 4096; ++i) {
      ASSERT_EQ(quant_recip_table[f][i], static_cast<int>(std::floor(16.0 * i / step)))
          << f << " " << i;
      ASSERT_EQ(dequant_table[f][i], std::min(4095, static_cast<int>(std::floor(i * step + 0.5))))
          << f << " " << i;
    }
  }
  for (int m = 1; m < 4096; ++m) {
    ASSERT_EQ(value_cost_table[m], static_cast<int>(std::floor(8 * std::log2(m + 1.0) + 0.5)) + 8)
        << m;
  }
  // Starts at 1 because entry 0 is 0, not a power of two.
  for (int j = 1; j < 16; ++j) EXPECT_EQ(quant_bias_table[j], 1 << (j - 1));
}

}  // namespace
}  // namespace vuk
