// One run of the raw stream reader on arbitrary bytes, as the program runs
// it: open (the first head), the first payload, then every further packet
// until the input ends or a head is invalid, under a small packet limit.
// Shared by the libFuzzer target and the test suite's mutation driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "decoder/decoder_input.h"

namespace vuk::raw_fuzz {

constexpr uint64_t packet_limit = 4096;

// The sum of every byte handed over, so that the reads are used.
inline uint64_t run_reader_case(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto state = std::make_unique<decoder_app_state>();
  state->input_kind = decoder_input_raw;
  state->packet_limit = packet_limit;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  // The opener takes the stream by name; hand it the memory file instead.
  state->input = file;
  uint64_t sum = 0;
  if (read_packet_header(*state) == raw_head_read && state->raw.header_count > 1 &&
      state->raw.key) {
    next_packet p = read_first_packet(*state);
    uint64_t packets = 0;
    while (p.status == packet_in_buffer) {
      // Every packet stays within the buffer, zero tail included, and only a
      // packet within the limit is handed over whole.
      if (p.length + packet_tail_bytes > state->packet_capacity) __builtin_trap();
      if (p.whole && p.length > packet_limit) __builtin_trap();
      for (uint64_t i = 0; i < p.length + packet_tail_bytes; ++i) sum += state->packet[i];
      if (++packets > size) __builtin_trap();  // every packet takes at least one byte
      p = read_next_packet(*state);
    }
  }
  close_decoder_input(*state);
  return sum;
}

}  // namespace vuk::raw_fuzz
