// How the entropy coders hand a frame's partitions to the packet writer, the
// modes of the frame partition coding, and the worst-case size of one
// partition's output, which bounds the packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream_format.h"

namespace vuk {

struct partition_table {
  uint32_t total;                       // T of the last container written
  uint32_t sizes[max_partitions];       // bytes of each partition of this frame
  const uint8_t* data[max_partitions];  // first byte of each partition
  // 1 where the partition's range encoder reached its hard end this frame:
  // its bytes are cut short, and such a partition must never ship.
  uint32_t overflow[max_partitions];
};
static_assert(offsetof(partition_table, data) == 40);
static_assert(offsetof(partition_table, overflow) == 104);
static_assert(sizeof(partition_table) == 136);

// Modes of the frame partition coding.
constexpr int32_t partitions_key = 0;        // node data, contexts reset
constexpr int32_t partitions_intra = 1;      // node data, contexts kept
constexpr int32_t partitions_residual = 2;   // node data of an inter frame
constexpr int32_t partitions_side_info = 3;  // motion side information
constexpr int32_t partitions_idle = 128;     // a thread without a group: barriers only

// Worst-case output of one partition coder of a picture `coded_width` wide:
// `block_rows` is the row of the position just past its run of 16x16 blocks
// minus the row of its first block (a run that ends mid-row counts one row
// fewer than it touches; the two rows of margin cover it).
int64_t partition_output_bytes(int64_t block_rows, int32_t coded_width);

}  // namespace vuk
