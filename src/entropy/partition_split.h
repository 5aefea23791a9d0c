// The split of a picture's 16x16 blocks into the coded partitions: one rule
// for the partition coders, the decoder's partition readers and the
// analysis's partition map, so that every side agrees which blocks a
// partition holds.
#pragma once

#include <cstdint>

namespace vuk {

// The blocks of one partition in raster order: [first, end). Column and row
// are those of the first block and of the position just past the last one (a
// partition may start and end inside a block row).
struct partition_range {
  int64_t first;
  int64_t end;
  uint32_t first_col;
  uint32_t first_row;
  uint32_t end_col;
  uint32_t end_row;
  uint32_t block_count;
};

// Partition `index` of `partitions` over a grid of cols x rows blocks: blocks
// floor(index * N / partitions) up to floor((index + 1) * N / partitions),
// N = cols * rows, with 64-bit products. Needs cols >= 1, rows >= 0,
// partitions >= 1 and 0 <= index < partitions.
partition_range partition_block_range(int32_t index, int32_t partitions, int32_t cols,
                                      int32_t rows);

// Copies a range's block count and corner positions into a partition's coder or decoder record.
template <class Record>
void set_partition_blocks(Record& rec, const partition_range& r) {
  rec.block_count = r.block_count;
  rec.first_col = r.first_col;
  rec.first_row = r.first_row;
  rec.end_col = r.end_col;
  rec.end_row = r.end_row;
}

}  // namespace vuk
