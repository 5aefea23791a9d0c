#include "entropy/quant_index_map.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vuk {
namespace {

// The map by its definition: the largest n whose threshold is at most v.
uint32_t map_by_thresholds(uint32_t v) {
  uint32_t n = 0;
  for (uint32_t b = 1; b <= quant_index_map_max; ++b) {
    if (quant_index_thresholds[b] <= v) n = b;
  }
  return n;
}

TEST(QuantIndexMap, Thresholds) {
  // The listed steps of the map: base 0 from 0, 2 from 1, 3 from 3 ... 46.
  const uint32_t listed[46] = {
      0,         1,         3,         9,          19,         40,         76,        139,
      244,       416,       704,       1152,       1856,       3008,       4736,      7488,
      11712,     18304,     28416,     45056,      69632,      106496,     163840,    249856,
      385024,    589824,    901120,    1384448,    2359296,    3407872,    4980736,   7602176,
      11796480,  17825792,  27000832,  41418752,   63176704,   96206848,   150994944, 234881024,
      352321536, 536870912, 805306368, 1224736768, 1862270976, 2852126720u};
  EXPECT_EQ(quant_index_map(listed[0]), 0u);
  for (uint32_t k = 1; k < 46; ++k) {
    EXPECT_EQ(quant_index_map(listed[k]), k + 1) << listed[k];
    EXPECT_EQ(quant_index_map(listed[k] - 1), k == 1 ? 0u : k) << listed[k] - 1;
  }
  EXPECT_EQ(quant_index_map(0xFFFFFFFFu), 46u);
}

// Every activity below 2^21, then steps across the rest, against the
// definition; the segment boundaries never step back.
TEST(QuantIndexMap, EqualsItsDefinition) {
  for (uint32_t v = 0; v < (1u << 21); ++v)
    ASSERT_EQ(quant_index_map(v), map_by_thresholds(v)) << v;
  for (uint64_t v = 1u << 21; v < (uint64_t{1} << 32); v += 4093) {
    ASSERT_EQ(quant_index_map(static_cast<uint32_t>(v)),
              map_by_thresholds(static_cast<uint32_t>(v)))
        << v;
  }
  for (uint32_t edge :
       {511u, 512u, 32767u, 32768u, (1u << 21) - 1, 1u << 21, (1u << 27) - 1, 1u << 27}) {
    EXPECT_EQ(quant_index_map(edge), map_by_thresholds(edge)) << edge;
  }
  EXPECT_EQ(quant_index_map(511), 10u);
  EXPECT_EQ(quant_index_map(512), 10u);
  EXPECT_EQ(quant_index_map(32767), 19u);
  EXPECT_EQ(quant_index_map(32768), 19u);
}

// The scaling of an activity word, both branches, and the 32-bit wrap the
// coder and the analysis share.
TEST(QuantIndexMap, ScaledActivity) {
  const struct {
    uint32_t m, qs, v, base;
  } rows[] = {
      {0, 64, 0, 0},
      {1, 64, 4, 3},
      {300, 64, 1200, 12},
      {100000, 1, 6250, 15},
      {7, 1024, 448, 10},
      {(1u << 24) - 1, 64, 67108860, 37},     // the last word of the first branch
      {1u << 24, 64, 67108864, 37},           // the first of the second
      {(1u << 24) - 1, 1024, 268435392, 40},  // m x qs wraps
      {15000000, 300, 12814544, 33},          // a scaling above 256 wraps below 2^24
      {0xFFFFFFF8u, 64, 0, 0},                // m + 8 wraps
      {0xFFFFFFFFu, 1024, 0, 0},
      {1u << 31, 256, 0, 0},  // the product wraps to 0
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.m << " x " << r.qs);
    EXPECT_EQ(scaled_activity(r.m, r.qs), r.v);
    EXPECT_EQ(quant_index_map(scaled_activity(r.m, r.qs)), r.base);
  }
}

}  // namespace
}  // namespace vuk
