// Blocks of an encoder under test: the handle block and the work memory,
// both owned by the test as a caller would own them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoder/encoder_handle.h"
#include "vuk1enc.h"

namespace vuk::enc_test {

inline encoder_settings small_settings(int32_t width = 64, int32_t height = 48,
                                       int32_t threads = 1) {
  encoder_settings s{};
  ve_get_st_setting(&s, VUK1ENC_PRESET_DEFAULT);
  s.width = width;
  s.height = height;
  s.threads = threads;
  s.simd_mode = 1;
  return s;
}

// The work memory ends flush with its allocation, `offset` bytes past a
// malloc'd (16-aligned) start.
struct work_block {
  void* alloc = nullptr;
  uint8_t* base = nullptr;
  int64_t size = 0;
  work_block() = default;
  work_block(int64_t bytes, int offset) : size(bytes) {
    alloc = std::malloc(static_cast<size_t>(bytes + offset));
    base = static_cast<uint8_t*>(alloc) + offset;
  }
  work_block(const work_block&) = delete;
  work_block& operator=(const work_block&) = delete;
  ~work_block() { std::free(alloc); }
};

struct encoder_under_test {
  std::vector<uint8_t> block = std::vector<uint8_t>(ve_get_h_size() + 7);
  encoder_handle* h = nullptr;
  std::unique_ptr<work_block> work;

  // A handle at an unaligned block address; a `fill` of 0..255 is written
  // over the whole block first.
  explicit encoder_under_test(const encoder_settings* s = nullptr, int fill = -1) {
    if (fill >= 0) std::memset(block.data(), fill, block.size());
    h = static_cast<encoder_handle*>(ve_init_s_handle(block.data() + 7, s));
  }
  ~encoder_under_test() {
    if (h) ve_stop_encoder(h);
  }
  // Size query, allocation and set-up; returns what ve_init_mem_data returned
  // (0 also when the size query refused). A `fill` of 0..255 is written over
  // the whole work memory before set-up.
  int start(const encoder_settings& s, int offset = 0, int fill = -1) {
    const int64_t size = ve_get_cur_mem_size(h, &s);
    if (size == 0) return 0;
    work = std::make_unique<work_block>(size, offset);
    if (fill >= 0) std::memset(work->base, fill, static_cast<size_t>(size));
    return ve_init_mem_data(h, work->base);
  }
};

}  // namespace vuk::enc_test
