/*
 * Cuts a picture's raster-ordered blocks into contiguous runs whose sizes differ by at most one.
 */
#include "entropy/partition_split.h"

#include <cassert>

namespace vuk {

partition_range partition_block_range(int32_t index, int32_t partitions, int32_t cols,
                                      int32_t rows) {
  assert(cols >= 1 && rows >= 0 && partitions >= 1 && index >= 0 && index < partitions);
  const int64_t n = int64_t{cols} * rows;
  partition_range r{};
  // Ten blocks in four partitions give the bounds 0, 2, 5, 7, 10: each end is the next partition's
  // first, so runs neither overlap nor leave gaps.
  r.first = index * n / partitions;
  r.end = (index + 1) * n / partitions;
  r.first_col = static_cast<uint32_t>(r.first % cols);
  r.first_row = static_cast<uint32_t>(r.first / cols);
  r.end_col = static_cast<uint32_t>(r.end % cols);
  r.end_row = static_cast<uint32_t>(r.end / cols);
  r.block_count = static_cast<uint32_t>(r.end - r.first);
  return r;
}

}  // namespace vuk
