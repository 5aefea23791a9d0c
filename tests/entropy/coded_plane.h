// A plane coder on its own range encoder, and the reader of what it wrote: the
// two ends of the entropy tests' round trips.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "entropy/plane_coder.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"

namespace vuk::test {

struct coded_plane {
  std::unique_ptr<plane_coder> pc = std::make_unique<plane_coder>();
  std::vector<uint8_t> out = std::vector<uint8_t>(1 << 16);
  range_encoder e;
  coded_plane() {
    reset_plane_contexts(*pc);
    start_range_encoder(e, out.data(), out.size());
    pc->encoder = &e;
  }
  // Flushes the encoder: the partition's bytes.
  std::vector<uint8_t> finish() {
    flush_range_encoder(e);
    return std::vector<uint8_t>(e.start, e.out);
  }
};

struct reading_plane {
  std::unique_ptr<plane_coder> pc = std::make_unique<plane_coder>();
  std::unique_ptr<uint8_t[]> data;  // exactly the partition's bytes
  size_t size;
  range_decoder d;
  // Reset in whole: every line counts as reset.
  std::vector<uint8_t> marks = std::vector<uint8_t>(plane_line_mark_bytes, 1);
  explicit reading_plane(const std::vector<uint8_t>& bytes)
      : data(new uint8_t[bytes.size()]), size(bytes.size()) {
    std::memcpy(data.get(), bytes.data(), bytes.size());
    reset_plane_contexts(*pc);
    start_range_decoder(d, data.get(), size);
    pc->decoder = &d;
    pc->reset_lines = marks.data();
  }
  // Every byte read and none past the end.
  bool consumed_exactly() const { return d.overrun == 0 && d.next == data.get() + size; }
};

// Both ends adapted their contexts alike.
inline bool same_contexts(const plane_coder& a, const plane_coder& b) {
  return std::memcmp(a.contexts, b.contexts, sizeof(a.contexts)) == 0;
}

}  // namespace vuk::test
