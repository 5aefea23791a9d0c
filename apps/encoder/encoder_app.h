// The encoder program's state: one record for the whole run, cleared at
// start-up, filled by the options and the input and output openers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/avi_writer.h"
#include "encoder/y4m_input.h"
#include "vuk1enc.h"

namespace vuk {

// File names of the program: at most 259 characters and a terminator.
constexpr size_t file_name_bytes = 260;
static_assert(file_name_bytes == VUK1ENC_STAT_NAME_BYTES);

enum encoder_input_kind : uint32_t {
  encoder_input_raw = 1,
  encoder_input_y4m = 2,
  encoder_input_avs = 3,
};

// The output kinds; forced_output_kind uses 0 for "decide by the name".
enum encoder_output_kind : uint32_t {
  encoder_output_by_name = 0,
  encoder_output_avi = 1,
  encoder_output_mkv = 2,
  encoder_output_raw = 3,
};

// Multi-pass runs of the comp_mode values vbr_all_p and vbr_all_3_p.
enum multi_pass_mode : uint32_t {
  multi_pass_none = 0,
  multi_pass_all = 1,
  multi_pass_all_3 = 2,
};

// Bytes the input probe reads; a raw input keeps them as the start of its
// first picture.
constexpr size_t probe_byte_count = 10;

struct encoder_library;

// Milliseconds of the wall clock, truncated to 32 bits: the start of the
// current pass, the next progress refresh and the time of the last frame.
struct progress_clock {
  uint32_t start;
  uint32_t next_refresh;
  uint32_t now;
};

struct encoder_app {
  char input_name[file_name_bytes];
  char output_name[file_name_bytes];
  char recon_name[file_name_bytes];
  uint64_t total_bytes;  // packet bytes of the current pass
  encoder_settings settings;
  void* handle_block;
  void* work_memory;
  void* handle;
  uint8_t* packet;
  uint32_t last_packet_size;
  uint32_t forced_output_kind;  // by name, AVI or raw
  std::FILE* input;
  std::FILE* output;
  std::FILE* recon;
  std::FILE* stats;
  uint32_t frame_counter;
  uint32_t frame_limit;  // 0: no limit
  uint32_t multi_pass;   // multi_pass_mode
  uint32_t input_kind;   // encoder_input_kind
  uint8_t probe[probe_byte_count];
  uint64_t probe_count;
  y4m_reader y4m;
  uint32_t frame_size;
  uint8_t* picture;          // the picture the library reads next (64-byte aligned)
  void* picture_allocation;  // raw input only; a YUV4MPEG2 input lends its buffer
  avi_writer avi;
  uint32_t output_kind;           // encoder_output_kind
  uint32_t raw_input;             // option raw_inp
  uint32_t debug;                 // option debug
  uint32_t nominal_range_option;  // 1 once nominal_range is given: it wins over the input's

  // The library the run drives (linked_encoder_library() unless a test
  // scripts it), the progress clock, and what the pass loop owns.
  const encoder_library* library;
  progress_clock clock;
  uint64_t packet_capacity;  // bytes of the packet buffer
  uint32_t* stats_data;      // statistics block handed to the library
  uint32_t pass_count;       // passes started
};

}  // namespace vuk
