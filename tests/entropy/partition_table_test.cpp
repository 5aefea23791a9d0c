#include "entropy/partition_table.h"

#include <gtest/gtest.h>

namespace vuk {
namespace {

// A coder's output buffer: 16 x (16 x (rows + 2) x width) + 512 bytes.
TEST(PartitionTable, OutputBytesWorkedExamples) {
  struct row {
    int64_t rows;
    int32_t width;
    int64_t bytes;
  };
  const row rows[] = {
      {0, 64, 33280},        // 256 x 2 x 64 + 512
      {3, 64, 82432},        // 256 x 5 x 64 + 512
      {1, 400, 307712},      // 256 x 3 x 400 + 512
      {68, 1920, 34406912},  // 256 x 70 x 1920 + 512
  };
  for (const row& r : rows)
    EXPECT_EQ(partition_output_bytes(r.rows, r.width), r.bytes) << r.rows << " " << r.width;
}

}  // namespace
}  // namespace vuk
