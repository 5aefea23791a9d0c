// Blocks of a decoder under test: the handle block and the work memory, both
// owned by the test as a caller would own them, on the heap (the handle holds
// the eight partition decoders, tens of megabytes).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decoder/decoder_handle.h"
#include "vuk1dec.h"

namespace vuk::dec_test {

inline decoder_settings small_settings(uint32_t width = 64, uint32_t height = 48,
                                       uint32_t threads = 1) {
  decoder_settings s{};
  s.output_format = VUK1DEC_OUTPUT_I420;
  s.width = width;
  s.height = height;
  s.threads = threads;
  s.ref_count = 1;
  return s;
}

// Memory that ends flush with its allocation, `offset` bytes past a malloc'd
// (16-aligned) start, filled with `fill`.
struct heap_block {
  void* alloc = nullptr;
  uint8_t* base = nullptr;
  int64_t size = 0;
  heap_block(int64_t bytes, int offset, uint8_t fill = 0xA5) : size(bytes) {
    alloc = std::malloc(static_cast<size_t>(bytes + offset));
    base = static_cast<uint8_t*>(alloc) + offset;
    std::memset(base, fill, static_cast<size_t>(bytes));
  }
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
  ~heap_block() { std::free(alloc); }
};

struct decoder_under_test {
  std::unique_ptr<heap_block> block;
  decoder_handle* h = nullptr;
  std::unique_ptr<heap_block> work;

  // A handle at an unaligned block address, the block filled with `fill`.
  explicit decoder_under_test(const decoder_settings* s = nullptr, uint8_t fill = 0xA5) {
    block = std::make_unique<heap_block>(static_cast<int64_t>(vd_get_h_size()), 7, fill);
    h = static_cast<decoder_handle*>(vd_inits_handle(block->base, s));
  }
  ~decoder_under_test() {
    if (h) vd_stop_decoder(h);
  }
  // Size query, allocation (filled with `fill`) and set-up; returns what
  // vd_init_mem_data returned (0 also when the size query refused).
  int start(const decoder_settings& s, int offset = 0, uint8_t fill = 0xA5) {
    const uint64_t size = vd_get_cur_mem_size(h, &s);
    if (size == 0) return 0;
    work = std::make_unique<heap_block>(static_cast<int64_t>(size), offset, fill);
    return vd_init_mem_data(h, work->base);
  }
};

}  // namespace vuk::dec_test
