// A frame analysis laid out over its own work memory, as set-up lays it out:
// the block on the heap, the memory filled with a poison byte first and
// ending flush with its allocation, and the record of every buffer placed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/analysis_layout.h"

namespace vuk::analysis_test {

constexpr uint8_t poison = 0xA5;

struct laid_out_analysis {
  std::unique_ptr<frame_analysis_block> block = std::make_unique<frame_analysis_block>();
  std::vector<layout_region> regions;
  int64_t size = 0;
  uint8_t* alloc = nullptr;
  uint8_t* start = nullptr;  // the 64-aligned start of the layout
  uint8_t* end = nullptr;
  int32_t width, height, threads;

  // 64 bytes of poison before the layout's start, which an unaligned
  // `next` rounds up to; the layout ends flush with the allocation.
  laid_out_analysis(int32_t w, int32_t h, int32_t t, int32_t log2_partitions,
                    kernel_set kernels = kernel_set::simd, bool unaligned_next = true)
      : width(w), height(h), threads(std::clamp(t, 1, max_threads)) {
    size = frame_analysis_mem_size(block.get(), w, h, t, log2_partitions, kernels);
    alloc = static_cast<uint8_t*>(std::aligned_alloc(64, static_cast<size_t>(64 + size)));
    std::memset(alloc, poison, static_cast<size_t>(64 + size));
    start = alloc + 64;
    uint8_t* next = unaligned_next ? alloc + 7 : start;
    const layout_log log{[](void* user, const layout_region& r) {
                           static_cast<std::vector<layout_region>*>(user)->push_back(r);
                         },
                         &regions};
    end = lay_out_frame_analysis(block.get(), next, w, h, t, log2_partitions, 0, kernels, &log);
  }
  ~laid_out_analysis() { std::free(alloc); }
  laid_out_analysis(const laid_out_analysis&) = delete;
  laid_out_analysis& operator=(const laid_out_analysis&) = delete;

  int64_t offset_of(const void* p) const { return static_cast<const uint8_t*>(p) - start; }
  frame_analysis_context& context(int t) const { return block->contexts[t]; }
};

}  // namespace vuk::analysis_test
