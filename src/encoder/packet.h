// Packet writer: the flags byte, the sequence header of key frames and the
// partition container that carries the entropy-coded partitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/settings.h"

namespace vuk {

constexpr int max_partitions = 8;
constexpr int max_leb128_bytes = 5;
constexpr int min_sequence_header_bytes = 10;
constexpr int max_sequence_header_bytes = 18;

// Flag word bits of the sequence header.
constexpr uint16_t header_has_frame_rate = 1u << 13;
constexpr uint16_t header_has_aspect = 1u << 14;
constexpr uint16_t header_has_ref_count = 1u << 15;

// How the entropy coders hand their output to the packet writer.
struct partition_table {
  uint32_t total;                       // T of the last container written
  uint32_t sizes[max_partitions];       // bytes of each partition of this frame
  const uint8_t* data[max_partitions];  // first byte of each partition
};
static_assert(offsetof(partition_table, data) == 40);
static_assert(sizeof(partition_table) == 104);

// (level & 3) << 3 | key << 5 | intra << 6; a key frame never carries the
// intra bit.
uint8_t compose_flags_byte(uint32_t ref_level, uint32_t key, uint32_t intra);

// Unsigned LEB128: seven bits per byte, least significant group first.
int leb128_size(uint32_t value);
int write_leb128(uint8_t* dst, uint32_t value);

// The frame-rate pair as the header carries it: both fields fit 16 bits,
// reduced by their gcd where needed. False when the pair cannot be carried.
bool header_frame_rate_pair(int32_t fps_rate, int32_t fps_scale, uint16_t& rate, uint16_t& scale);

// Writes the sequence header from the settings copy of a running encoder
// (coded size in width/height, validated fields). Returns its length, 10..18.
int write_sequence_header(uint8_t* dst, const encoder_settings& s, int32_t width_pad,
                          int32_t height_pad);

// Writes the container of P = 1, 2, 4 or 8 partitions: LEB128 total, LEB128
// sizes of all but the last partition, then the partitions' bytes copied at
// their exact lengths. Stores T in the table and returns the bytes written;
// 0 (nothing written) when P is not a valid count or T does not fit 32 bits.
size_t write_partition_container(uint8_t* dst, partition_table& table, int partitions);

// Worst-case output of one partition coder covering `block_rows` rows of
// 16x16 blocks (counting each row it touches) of a picture `coded_width` wide.
int64_t partition_output_bytes(int64_t block_rows, int32_t coded_width);

// The largest packet the encoder can produce for a coded size and partition
// count: flags byte, the longest header, the container's fields and the
// partitions' worst-case output (never more than a 32-bit total). Size the
// packet buffer with this; no slack beyond it is needed.
uint64_t max_packet_bytes(int32_t coded_width, int32_t coded_height, int32_t log2_partitions);

}  // namespace vuk
