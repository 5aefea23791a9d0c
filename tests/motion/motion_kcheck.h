// Shared pieces of the motion-search harness registrations.
#pragma once

#include <cstdint>

#include "motion/search_context.h"

namespace vuk::test {

// The inside sizes a clipped member reads: block_size, then parent_size.
struct inside_sizes {
  int block_w, block_h, parent_w, parent_h;
};

inline void set_inside_sizes(block_search_context& c, const inside_sizes& s) {
  c.block_size[0] = s.block_w;
  c.block_size[1] = s.block_h;
  c.parent_size[0] = s.parent_w;
  c.parent_size[1] = s.parent_h;
}

// A pyramid block pair in two input regions of 16-bit samples, pitch
// samples per row.
inline void set_pyramid_blocks(pyramid_search_context& c, const uint8_t* src, const uint8_t* cand,
                               int pitch) {
  c.src = reinterpret_cast<const int16_t*>(src);
  c.cand = reinterpret_cast<const int16_t*>(cand);
  c.pitch = pitch;
  c.pitch_bytes = 2 * pitch;
}

}  // namespace vuk::test
