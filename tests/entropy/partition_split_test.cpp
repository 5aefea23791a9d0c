#include "entropy/partition_split.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vuk {
namespace {

// Every block in exactly one partition, in order, sizes differing by at most
// one, and the columns and rows agreeing with the block indices.
TEST(PartitionSplit, CoversEveryBlockOnceInOrder) {
  struct grid {
    int32_t cols;
    int32_t rows;
  };
  const grid grids[] = {{4, 2}, {5, 3}, {7, 1}, {13, 9}, {120, 68}, {1024, 1024}};
  for (const grid& g : grids) {
    for (int32_t p : {1, 2, 4, 8}) {
      SCOPED_TRACE(testing::Message() << g.cols << "x" << g.rows << " P=" << p);
      const int64_t n = int64_t{g.cols} * g.rows;
      int64_t expected_first = 0;
      for (int32_t i = 0; i < p; ++i) {
        const partition_range r = partition_block_range(i, p, g.cols, g.rows);
        EXPECT_EQ(r.first, expected_first);
        EXPECT_EQ(r.block_count, r.end - r.first);
        EXPECT_LE(r.block_count, n / p + 1);
        EXPECT_GE(r.block_count, n / p);
        EXPECT_EQ(int64_t{r.first_row} * g.cols + r.first_col, r.first);
        EXPECT_EQ(int64_t{r.end_row} * g.cols + r.end_col, r.end);
        EXPECT_LT(r.first_col, static_cast<uint32_t>(g.cols));
        EXPECT_LT(r.end_col, static_cast<uint32_t>(g.cols));
        expected_first = r.end;
      }
      EXPECT_EQ(expected_first, n);
    }
  }
}

TEST(PartitionSplit, WorkedRanges) {
  struct row {
    int32_t index, partitions, cols, rows;
    partition_range expected;
  };
  const row rows[] = {
      // The smallest picture, 64x32: 8 blocks.
      {0, 8, 4, 2, {0, 1, 0, 0, 1, 0, 1}},
      {7, 8, 4, 2, {7, 8, 3, 1, 0, 2, 1}},
      {1, 4, 4, 2, {2, 4, 2, 0, 0, 1, 2}},
      {0, 1, 4, 2, {0, 8, 0, 0, 0, 2, 8}},
      // 80x48 (15 blocks): floor(i x 15 / P).
      {0, 2, 5, 3, {0, 7, 0, 0, 2, 1, 7}},
      {1, 2, 5, 3, {7, 15, 2, 1, 0, 3, 8}},
      {2, 4, 5, 3, {7, 11, 2, 1, 1, 2, 4}},
      {5, 8, 5, 3, {9, 11, 4, 1, 1, 2, 2}},
      // Fewer blocks than partitions: some partitions are empty.
      {0, 8, 7, 1, {0, 0, 0, 0, 0, 0, 0}},
      {1, 8, 7, 1, {0, 1, 0, 0, 1, 0, 1}},
      // 1920x1088 in 8 partitions: 1020 blocks each; partition 1 starts at
      // column 60 of row 8.
      {1, 8, 120, 68, {1020, 2040, 60, 8, 0, 17, 1020}},
      {7, 8, 120, 68, {7140, 8160, 60, 59, 0, 68, 1020}},
      // 16384x16384: i x N passes 32 bits.
      {7, 8, 1024, 1024, {917504, 1048576, 0, 896, 0, 1024, 131072}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message()
                 << r.index << "/" << r.partitions << " of " << r.cols << "x" << r.rows);
    const partition_range got = partition_block_range(r.index, r.partitions, r.cols, r.rows);
    EXPECT_EQ(got.first, r.expected.first);
    EXPECT_EQ(got.end, r.expected.end);
    EXPECT_EQ(got.first_col, r.expected.first_col);
    EXPECT_EQ(got.first_row, r.expected.first_row);
    EXPECT_EQ(got.end_col, r.expected.end_col);
    EXPECT_EQ(got.end_row, r.expected.end_row);
    EXPECT_EQ(got.block_count, r.expected.block_count);
  }
}

// The products index x N are 64-bit: a grid whose N x P passes 2^31.
TEST(PartitionSplit, ProductsDoNotWrap) {
  const int32_t cols = 46341, rows = 46341;  // N just above 2^31
  const int64_t n = int64_t{cols} * rows;
  const partition_range r = partition_block_range(7, 8, cols, rows);
  EXPECT_EQ(r.first, 7 * n / 8);
  EXPECT_EQ(r.end, n);
  EXPECT_EQ(r.end_row, static_cast<uint32_t>(rows));
}

}  // namespace
}  // namespace vuk
