// Constants of the compressed stream that the packet writer and every reader
// of packets share: partition count, LEB128 field length, the sequence
// header's magic, lengths and flag-word bits, the reference-count limit.
#pragma once

#include <cstdint>

namespace vuk {

constexpr int max_partitions = 8;
constexpr int max_log2_partitions = 3;

// LEB128 fields: seven value bits per byte, least significant group first,
// bit 7 set when another byte follows; at most five bytes (32 value bits).
constexpr int max_leb128_bytes = 5;
constexpr int leb128_group_bits = 7;
constexpr uint8_t leb128_more = 0x80;

// The flags byte that starts every packet.
constexpr uint8_t flags_reserved_mask = 0x03;  // bits 0-1, always 0
constexpr uint8_t flags_one_byte = 1u << 2;    // with a reference level of 0
constexpr int flags_ref_level_shift = 3;       // bits 3-4
constexpr uint8_t flags_ref_level_mask = 0x18;
constexpr uint8_t flags_key = 1u << 5;         // a sequence header follows
constexpr uint8_t flags_intra = 1u << 6;       // intra frame that is not a key frame
constexpr uint8_t flags_bit7 = 1u << 7;        // carried to the caller
constexpr int flags_one_byte_value_shift = 5;  // bits 5-7 of a one-byte packet

// The sequence header: field offsets from its first byte.
constexpr uint8_t header_magic[4] = {'V', 'U', 'K', '1'};
constexpr int header_magic_offset = 0;
constexpr int header_width_offset = 4;   // u16, width - 1
constexpr int header_height_offset = 6;  // u16, height - 1
constexpr int header_flags_offset = 8;   // u16 flag word
constexpr int min_sequence_header_bytes = 10;
constexpr int max_sequence_header_bytes = 18;

// A field of the flag word: its lowest bit and its width in bits.
struct header_flag_field {
  int shift;
  int bits;
  constexpr uint32_t mask() const { return (1u << bits) - 1; }
  constexpr uint32_t get(uint32_t word) const { return (word >> shift) & mask(); }
  constexpr uint32_t put(uint32_t value) const { return (value & mask()) << shift; }
};
constexpr header_flag_field header_colour_space{0, 3};
constexpr header_flag_field header_aux_value{3, 2};
constexpr header_flag_field header_bit_depth{5, 2};
constexpr header_flag_field header_nominal_range{7, 1};
constexpr header_flag_field header_lower_field_first{8, 1};
constexpr header_flag_field header_log2_partitions{9, 3};
constexpr header_flag_field header_interlaced{12, 1};

// Flag word bits of the optional fields, which follow in this order.
constexpr uint16_t header_has_frame_rate = 1u << 13;  // u16 numerator, u16 denominator
constexpr uint16_t header_has_aspect = 1u << 14;      // two bytes
constexpr uint16_t header_has_ref_count = 1u << 15;   // one byte
constexpr int header_colour_byte_bytes = 1;
constexpr int header_frame_rate_bytes = 4;
constexpr int header_aspect_bytes = 2;
constexpr int header_ref_count_bytes = 1;
static_assert(min_sequence_header_bytes + header_colour_byte_bytes + header_frame_rate_bytes +
                  header_aspect_bytes + header_ref_count_bytes ==
              max_sequence_header_bytes);

// The colour byte's fields; without the byte both codes are 1.
constexpr header_flag_field colour_byte_transfer{0, 3};
constexpr header_flag_field colour_byte_primaries{3, 3};
constexpr uint32_t colour_code_without_byte = 1;

// Colour-space codes that add the colour byte (transfer bits 0-2, primaries
// bits 3-5) right after the flag word.
constexpr uint32_t colour_space_with_byte_a = 5;
constexpr uint32_t colour_space_with_byte_b = 6;
constexpr bool colour_space_has_byte(uint32_t code) {
  return code == colour_space_with_byte_a || code == colour_space_with_byte_b;
}

// Reference pictures a stream may ask for.
constexpr int32_t max_ref_num = 16;

}  // namespace vuk
