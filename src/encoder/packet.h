// Packet writer: the flags byte, the sequence header of key frames and the
// partition container that carries the entropy-coded partitions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream_format.h"
#include "encoder/settings.h"
#include "entropy/partition_table.h"

namespace vuk {

// (level & 3) << 3 | key << 5 | intra << 6; a key frame never carries the
// intra bit.
uint8_t compose_flags_byte(uint32_t ref_level, uint32_t key, uint32_t intra);

// Unsigned LEB128: seven bits per byte, least significant group first.
int leb128_size(uint32_t value);
int write_leb128(uint8_t* dst, uint32_t value);

// The frame-rate pair as the header carries it, both terms 1..65535: the
// pair as given when it fits, else reduced by its gcd when that fits, else
// the nearest fraction whose terms fit (65535:1 and 1:65535 at the ends).
// False when a term is below 1.
constexpr uint32_t max_header_rate_term = 0xFFFF;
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

// The length of a frame's packet: the flags byte, header_bytes of sequence
// header and the container of partitions 0..P-1 of the table, computed in 64
// bits before anything is written. 0 drops the frame: a partition whose
// coder reached its hard end (its bytes are cut short), or a packet longer
// than 2^32 - 1 bytes.
uint64_t frame_packet_length(const partition_table& table, int partitions, int header_bytes);

// The largest packet the encoder can produce for a coded size and partition
// count: flags byte, the longest header, the container's fields and the
// partitions' worst-case output (never more than a 32-bit total). Size the
// packet buffer with this; no slack beyond it is needed.
uint64_t max_packet_bytes(int32_t coded_width, int32_t coded_height, int32_t log2_partitions);

}  // namespace vuk
