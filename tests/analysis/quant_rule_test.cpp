#include "analysis/quant_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace vuk {
namespace {

// The map by the coder's thresholds: the largest n whose threshold is at
// most v.
int64_t map_by_thresholds(uint32_t v) {
  int64_t n = 0;
  for (uint32_t b = 1; b <= quant_index_map_max; ++b)
    if (quant_index_thresholds[b] <= v) n = b;
  return n;
}

// The rule written out in 64 bits, each 32-bit step reduced modulo 2^32.
int32_t index_model(uint32_t weight, uint32_t qs, int64_t qmin, int32_t offset) {
  const uint64_t r = weight;
  const uint32_t q = r <= 16777215
                         ? static_cast<uint32_t>(r * qs + 8) >> 4
                         : static_cast<uint32_t>(uint64_t{static_cast<uint32_t>(r + 8) >> 4} * qs);
  return static_cast<int32_t>(
      std::clamp<int64_t>(std::max(qmin, map_by_thresholds(q)) - offset, 0, max_quant_index));
}

TEST(QuantRule, WeightOfATry) {
  const struct {
    uint32_t product, scale, weight;
  } rows[] = {
      {0, 0, 0},
      {1000, 16, 4352},  // (1090 >> 2) x 16
      {2, 1, 23},
      {0xFFFFFFFFu, 3, 66},     // p + 90 wraps to 89: 22 x 3
      {0x40000000u, 64, 1408},  // 0x10000016 x 64 wraps to 0x580
  };
  for (const auto& r : rows) EXPECT_EQ(try_quant_weight(r.product, r.scale), r.weight);
}

// Both branches of the scaling at R = 2^24 - 1 and 2^24, qmin 16, 8 and 0,
// scalings whose product passes 2^32, and a table of offsets.
TEST(QuantRule, IndexAgreesWithTheWrittenOutRule) {
  const uint32_t weights[] = {0,       1,          4352,       16777215,    16777216,
                              9999999, 0x10000000, 0x7FFFFFFF, 0xFFFFFFF8u, 0xFFFFFFFFu};
  const uint32_t scalings[] = {1, 16, 64, 80, 256, 300, 1024, 65535};
  for (uint32_t weight : weights) {
    for (uint32_t qs : scalings) {
      for (uint32_t qmin : {16u, 8u, 0u}) {
        for (int32_t offset = 0; offset <= 8; ++offset) {
          ASSERT_EQ(try_quant_index(weight, qs, qmin, offset),
                    index_model(weight, qs, qmin, offset))
              << weight << " " << qs << " " << qmin << " " << offset;
        }
      }
    }
  }
  // Worked values: R = 4352 at qs 64 scales to 17408, which maps to 17.
  EXPECT_EQ(try_quant_index(4352, 64, 16, 8), 9);
  EXPECT_EQ(try_quant_index(4352, 64, 16, 0), 17);
  // 2^24 - 1 still takes (qs x R + 8) >> 4, wrapping for qs = 1024:
  // (16777215 x 1024 + 8) mod 2^32 = 4294966280, >> 4 = 268435392 -> 40.
  EXPECT_EQ(try_quant_index(16777215, 1024, 0, 0), 40);
  // 2^24 takes ((R + 8) >> 4) x qs = 1048576 x 1024 = 2^30 -> 43.
  EXPECT_EQ(try_quant_index(16777216, 1024, 0, 0), 43);
  // The product wraps to 0 at qs 4096 in the second branch.
  EXPECT_EQ(try_quant_index(16777216, 4096, 0, 0), 0);
}

// The Part's edge cases: with 8-bit input a 16x16 Rest try is at least 8 and
// a Rest 4x4 try at least 16; with 12-bit input and q = 0 every index is 0;
// qmin is compared as a signed value.
TEST(QuantRule, FloorsAndClamps) {
  for (uint32_t weight : {0u, 5u, 100u}) {
    EXPECT_GE(try_quant_index(weight, 64, 16, 8), 8);
    EXPECT_GE(try_quant_index(weight, 64, 16, 0), 16);
  }
  for (int32_t offset = 0; offset <= 8; ++offset) EXPECT_EQ(try_quant_index(0, 64, 0, offset), 0);
  EXPECT_EQ(try_quant_index(0, 64, 0xFFFFFFFFu, 0), 0);  // qmin -1, not 2^32 - 1
  EXPECT_EQ(try_quant_index(0xFFFFFFFFu, 16, 60, 0), 47);
  EXPECT_EQ(try_quant_index(0xFFFFFF00u, 16, 16, 2), 44);  // the map's 46, less 2
  EXPECT_EQ(try_quant_index(0xFFFFFFFFu, 16, 16, 2), 14);  // R + 8 wraps: q = 0
}

TEST(QuantRule, SetsBlockQuantAndReturnsTheWeight) {
  plane_analysis_context p{};
  p.quant_scaling = 64;
  p.min_quant_index = 16;
  p.level_context.block_quant = 99;
  EXPECT_EQ(set_try_quant(&p, 1000, 16, 8), 4352u);
  EXPECT_EQ(p.level_context.block_quant, 9u);
  p.min_quant_index = 0;
  p.quant_scaling = 1024;
  EXPECT_EQ(set_try_quant(&p, 0, 0, 3), 0u);
  EXPECT_EQ(p.level_context.block_quant, 0u);
}

}  // namespace
}  // namespace vuk
