// The motion analysis of a small picture laid out in test memory: the 32
// contexts and a work block with room before and after it for canaries.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/threads.h"
#include "motion/motion_analysis.h"

namespace vuk::testing_rig {

struct analysis_rig {
  static constexpr size_t guard = 256;
  int32_t width, height, threads, refs;
  std::unique_ptr<motion_analysis_context[]> ctx{new motion_analysis_context[max_threads]()};
  std::vector<uint8_t> memory;
  int64_t size = 0;
  uint8_t* base = nullptr;  // what the set-up was given
  uint8_t* end = nullptr;   // what it returned

  // `misalign` moves the base off its 64-byte boundary; the memory around
  // the work block holds `fill`.
  analysis_rig(int32_t w, int32_t h, int32_t t, int32_t r, size_t misalign = 0, uint8_t fill = 0xA5)
      : width(w), height(h), threads(t), refs(r) {
    size = motion_analysis_mem_size(ctx.get(), w, h, t, r);
    memory.assign(static_cast<size_t>(size) + 2 * guard + 128, fill);
    uint8_t* aligned = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(memory.data()) + guard + 63) & ~uintptr_t{63});
    base = aligned + misalign;
    end = motion_analysis_init(ctx.get(), base, w, h, t, r);
  }

  motion_analysis_context& operator[](int t) { return ctx[t]; }
  motion_field& field() { return *ctx[0].field_pair[0]; }
};

// A sync record that runs alone: its barrier returns at once.
inline thread_sync lone_sync() {
  thread_sync s{};
  s.role = role_alone;
  return s;
}

}  // namespace vuk::testing_rig
