// The decoder program's state: one record for the whole run, cleared at
// start-up, filled by the options, the input opener and the first packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "decoder/avi_reader.h"
#include "vuk1dec.h"

namespace vuk {

// Input names and output patterns: at most 259 characters and a terminator.
constexpr size_t decoder_name_bytes = 260;
// Room of an expanded output name (at most 253 characters).
constexpr size_t output_name_room = 255;

// Input kinds; the input option uses 0 for "decide by the name".
enum decoder_input_kind : uint32_t {
  decoder_input_by_name = 0,
  decoder_input_avi = 1,
  decoder_input_raw = 3,
};

enum decoder_output_kind : uint32_t {
  decoder_output_refused = 0,
  decoder_output_raw = 1,
  decoder_output_y4m = 2,
};

// A packet's head as a raw stream holds it: flags byte 1, magic 4, size 4,
// flag word 2, colour byte 1, frame rate 4, aspect 2, reference count 1,
// LEB128 total up to 5 bytes: 24 at most.
constexpr size_t raw_header_room = 32;
constexpr size_t raw_header_max = 24;

// The raw stream reader. The sequence-header fields hold the last header
// read; a one-byte packet changes nothing but the retained bytes.
struct raw_reader {
  uint8_t header[raw_header_room];  // the current packet's head as read
  uint64_t header_count;
  uint32_t payload_size;  // the LEB128 total: bytes after the head
  uint32_t key;           // flags bit 5 of the last packet of more than one byte
  uint32_t width;
  uint32_t height;
  uint32_t colour_space;
  uint32_t lower_field_first;
  uint32_t interlaced;
  uint32_t has_frame_rate;
  uint32_t has_aspect;
  uint32_t has_ref_count;
  uint32_t rate;
  uint32_t scale;
  uint32_t aspect_num;  // 1:1 when the header has no aspect
  uint32_t aspect_den;
  uint32_t ref_count;
};

struct decoder_library;

// Milliseconds of the wall clock, truncated to 32 bits: the start of the
// loop, the next progress refresh and the last loop turn.
struct decoder_clock {
  uint32_t start;
  uint32_t next_refresh;
  uint32_t now;
};

struct decoder_app_state {
  char input_name[decoder_name_bytes];
  char output_pattern[decoder_name_bytes];  // empty when the option is absent
  decoder_settings settings;
  void* handle_block;
  void* work_block;  // null while the library is stopped
  void* handle;
  uint8_t* packet;           // the packet handed to the library, zero bytes behind it
  uint64_t packet_capacity;  // bytes of the packet buffer
  uint32_t input_option;     // decoder_input_kind the options ask for
  uint32_t y4m_option;
  std::FILE* input;
  std::FILE* output;
  uint32_t frame_counter;  // packets decoded so far
  uint32_t limit;          // 0: no limit
  uint32_t verbose;
  uint32_t input_kind;
  uint64_t frame_size;  // bytes of one picture in the output format
  void* output_allocation;
  uint8_t* picture;  // the picture the library writes (64-byte aligned)
  uint32_t output_kind;
  uint32_t no_out;
  avi_reader avi;  // its rate and scale hold the input frame rate of both kinds
  raw_reader raw;

  // What the run adds: the library it drives (linked_decoder_library()
  // unless a test substitutes one), the expanded output name, the first
  // packet's header, the largest packet accepted, the clock, the count of
  // packets that failed and of pictures decoded.
  const decoder_library* library;
  char output_name[output_name_room];
  stream_header_info first_header;
  uint64_t packet_limit;
  decoder_clock clock;
  uint32_t decode_errors;
  uint32_t pictures_decoded;
};

}  // namespace vuk
