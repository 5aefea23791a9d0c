// One run of the YUV4MPEG2 reader on arbitrary bytes, as the input probe
// runs it: the first bytes (up to the magic's 10) are handed over as already
// read, then the header is read and frames are fetched until the stream
// ends or fails. Shared by the libFuzzer target and the test suite's
// mutation driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "encoder/y4m_input.h"

namespace vuk::y4m_fuzz {

// The sum of every picture byte, so that the converters' output is read.
inline uint64_t run_reader_case(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::FILE* file = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!file) return 0;
  const size_t already = size < y4m_magic_bytes ? size : y4m_magic_bytes;
  std::fseek(file, static_cast<long>(already), SEEK_SET);
  y4m_reader reader{};
  uint64_t sum = 0;
  if (y4m_input_open(reader, file, data, already) == 0) {
    int result;
    // Every fetch reads at least 6 bytes or ends the loop.
    while ((result = y4m_input_fetch_frame(reader, file)) == 1) {
      for (int64_t i = 0; i < reader.dst_buf_size; ++i) sum += reader.dst[i];
    }
    if (result != 0 && result != -1) __builtin_trap();
    y4m_input_close(reader);
  }
  std::fclose(file);
  return sum;
}

}  // namespace vuk::y4m_fuzz
