// One run of the AVI reader on arbitrary bytes: open, then read every frame
// into a buffer of a fixed size. Shared by the libFuzzer target and the test
// suite's mutation driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "decoder/avi_reader.h"

namespace vuk::avi_fuzz {

constexpr size_t packet_capacity = 4096;

// The sum of every byte read, so that the reads are used.
inline uint64_t run_reader_case(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  auto reader = std::make_unique<avi_reader>();
  auto packet = std::make_unique<uint8_t[]>(packet_capacity);
  uint64_t sum = 0;
  if (avi_reader_open(*reader, file) == avi_opened) {
    uint32_t bytes = 0, key = 0;
    int result;
    uint32_t frames = 0;
    while ((result = avi_reader_read_frame(*reader, packet.get(), packet_capacity, &bytes, &key)) !=
           avi_frames_end) {
      const size_t got = bytes < packet_capacity ? bytes : packet_capacity;
      for (size_t i = 0; i < got; ++i) sum += packet[i];
      sum += key;
      if (++frames > reader->frame_count) __builtin_trap();  // reads past the index
    }
    avi_reader_close(*reader);
  } else if (reader->block_count != 0) {
    __builtin_trap();  // a refusal must release the index
  }
  std::fclose(file);
  return sum;
}

}  // namespace vuk::avi_fuzz
