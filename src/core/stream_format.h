// Constants of the compressed stream that the packet writer and every reader
// of packets share: partition count, LEB128 field length, the sequence
// header's magic, lengths and flag-word bits, the reference-count limit.
#pragma once

#include <cstdint>

namespace vuk {

constexpr int max_partitions = 8;
constexpr int max_leb128_bytes = 5;

constexpr uint8_t header_magic[4] = {'V', 'U', 'K', '1'};
constexpr int min_sequence_header_bytes = 10;
constexpr int max_sequence_header_bytes = 18;

// Flag word bits of the sequence header.
constexpr uint16_t header_has_frame_rate = 1u << 13;
constexpr uint16_t header_has_aspect = 1u << 14;
constexpr uint16_t header_has_ref_count = 1u << 15;

// Reference pictures a stream may ask for.
constexpr int32_t max_ref_num = 16;

}  // namespace vuk
