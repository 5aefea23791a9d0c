// What the decoder keeps of the packets it reads: the flags byte of the
// current packet, the fields of the last sequence header and where the
// current packet's partitions lie.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream_format.h"

namespace vuk {

// The current packet's flags byte, one word per field.
struct packet_state {
  uint32_t reserved_bits;   // bits 0-1
  uint32_t one_byte;        // a one-byte packet
  uint32_t one_byte_value;  // its bits 5-7
  uint32_t ref_level;       // bits 3-4
  uint32_t key_frame;       // bit 5
  uint32_t intra_frame;     // bit 6
  uint32_t bit7;
};

// The fields of a sequence header. The optional ones keep their earlier
// values when a header leaves them out.
struct sequence_header_record {
  uint32_t colour_space;
  uint32_t aux_value;  // flag-word bits 3-4, carried for the caller
  uint32_t bit_depth;
  uint32_t lower_field_first;
  uint32_t log2_partitions;
  uint32_t interlaced;
  uint32_t has_frame_rate;
  uint32_t has_aspect;
  uint32_t has_ref_count;
  uint32_t fps_num;
  uint32_t fps_den;
  uint32_t aspect_x;
  uint32_t aspect_y;
  uint32_t ref_count;
  uint32_t transfer;
  uint32_t primaries;
  uint32_t nominal_range;
};
static_assert(sizeof(sequence_header_record) == 17 * 4);

// The partitions of the current packet: the container's total, each
// partition's size (the last one's is what the total leaves) and first byte.
struct partition_sizes {
  uint32_t total;
  uint32_t sizes[max_partitions];
  const uint8_t* starts[max_partitions];
};
static_assert(offsetof(partition_sizes, starts) == 40);

}  // namespace vuk
