// The decoder's reading of each packet: the records it keeps of it (the
// flags byte, where the partitions lie; the sequence header's record is the
// head reader's) and the check of a packet's head against the decoder,
// which commits nothing unless the whole head passes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream_format.h"
#include "decoder/packet_head.h"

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

// The partitions of the current packet: the container's total, each
// partition's size (the last one's is what the total leaves) and first byte.
struct partition_sizes {
  uint32_t total;
  uint32_t sizes[max_partitions];
  const uint8_t* starts[max_partitions];
};
static_assert(offsetof(partition_sizes, starts) == 40);

struct decoder_handle;

// The decoder's reading of the current packet (`length` bytes from its flags
// byte; `key` is flags bit 5): reads and checks the whole head first; a key
// packet must also match the decoder's picture size once rounded up to 16,
// and every packet must hold the total it announces. Only a packet that
// passes changes anything: a key packet takes its header into the handle
// and re-splits the picture when the partition count changed; every packet
// sets the partition sizes and starts; the error flag becomes 0. A refused
// packet sets the error flag and changes nothing else. A packet without a
// header is not read while the error flag is set. Needs a set-up decoder.
void parse_packet_sizes(decoder_handle& h, const uint8_t* packet, uint64_t length, uint32_t key);

}  // namespace vuk
