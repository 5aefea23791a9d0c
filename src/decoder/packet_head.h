// The head of a packet as the decoder and the exported header probe read
// it: the LEB128 reader, the sequence header's fields, and the one bounded
// reader of the flags byte, sequence header and partition container. It
// depends on nothing of the decoder's state, so the decoder program's stream
// reader and the fuzz target use it alone.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/stream_format.h"
#include "vuk1dec.h"

namespace vuk {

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

// One LEB128 field read from `count` bytes: the value and the bytes it took;
// invalid when a fifth byte has bit 7 set or value bits above bit 31;
// incomplete when the bytes end before a byte with bit 7 clear (a reader
// that gathers a stream byte by byte asks again with one more).
enum class leb128_status : uint8_t { ok, invalid, incomplete };
struct leb128_field {
  leb128_status status;
  uint32_t value;
  uint32_t bytes;
};
leb128_field read_leb128(const uint8_t* bytes, size_t count);

// The length of a sequence header whose flag word is `word`: 10..18 bytes,
// magic included.
uint32_t sequence_header_length(uint32_t word);

// Reads a sequence header's fields from `header` (its magic), of which
// `available` bytes may be read: the flag-word fields always, the optional
// ones only where present (absent ones keep what `record` held). Returns
// the header's length, 10..18, or 0 when it runs past `available`. Checks
// nothing but the length.
uint32_t parse_sequence_header_fields(sequence_header_record& record, const uint8_t* header,
                                      size_t available);

// A one-byte packet: bit 2 with a reference level of 0. Recognised before
// anything else of the flags byte is looked at.
constexpr bool is_one_byte_packet(uint8_t flags) {
  return (flags & flags_one_byte) && !(flags & flags_ref_level_mask);
}

// Kinds of packet.
constexpr int32_t packet_invalid = 0;
constexpr int32_t packet_one_byte = 1;
constexpr int32_t packet_without_header = 2;
constexpr int32_t packet_with_header = 3;

// A packet's head as read and checked, before anyone takes it.
struct packet_head {
  int32_t kind;
  uint8_t flags;
  uint32_t header_bytes;  // H; 0 without a header
  uint32_t width;         // header fields + 1
  uint32_t height;
  sequence_header_record header;   // in: the fields absent ones keep
  uint32_t total;                  // T
  uint64_t after_total;            // offset of the byte after the total field: 1 + H + L
  uint32_t partitions;             // P, whose P-1 size fields were read
  uint32_t sizes[max_partitions];  // sizes of partitions 0..P-2
  uint32_t size_field_bytes;
};

// Reads and checks the head of the packet of `length` bytes at `packet` (its
// flags byte): the flags byte (bits 0-1 clear; a one-byte packet, kind 1, is
// taken first and nothing more is read; otherwise bits 5 and 6 not both
// set), on key packets the sequence header (magic, a size the size rule
// accepts, log2 partition count 0..3, a present reference count of 1..16),
// the LEB128 total and the P-1 size fields, P from the header or else from
// `log2_partitions`, and that the sizes and their fields fit the total. A
// field that runs past `length` makes the packet invalid; the total is not
// compared with the bytes that follow it. Returns the kind (packet_invalid
// when anything fails; `head` is then partly filled).
int32_t read_packet_head(const uint8_t* packet, size_t length, uint32_t log2_partitions,
                         packet_head& head);

// The most that the header probe reads of a packet: flags byte, the longest
// header, the total and seven size fields; callers provide a window of
// header_probe_window bytes.
constexpr size_t header_probe_bytes =
    1 + max_sequence_header_bytes + max_leb128_bytes * max_partitions;
constexpr size_t header_probe_window = 64;
static_assert(header_probe_bytes == 59 && header_probe_bytes <= header_probe_window);

// vd_parse_vuk_header: reads the head within a window of
// header_probe_window bytes and fills `info` (all zeros unless the packet is
// valid and its length, flags byte to last partition byte, fits 32 bits).
int32_t probe_packet_header(const uint8_t* packet, stream_header_info* info);

}  // namespace vuk
