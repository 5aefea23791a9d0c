// Frame pool and reference list: the reference slots, the current frame and
// the list that orders the references newest first.
#pragma once

#include <cstdint>

namespace vuk {

// Plane positions in a frame_planes record: luma, then the two chroma planes.
constexpr int plane_luma = 0;
constexpr int plane_cr = 1;  // V
constexpr int plane_cb = 2;  // U
constexpr int max_levels = 6;
constexpr int max_ref_slots = 16;

// One picture's 16-bit planes: pointers to the interior origin of each level
// plane, [plane][level].
struct frame_planes {
  int16_t* planes[3][max_levels];
  uint32_t age;    // 0 free, 1 newest, saturating at 255
  uint32_t level;  // reference level 0..3
};

// The second record of a slot: the encoder's 8-bit motion-search planes and a
// copy of the 16-bit plane pointers.
struct frame_buffer {
  uint8_t* me_luma[16];
  uint8_t* me_chroma[2][4];
  int16_t* planes[3][max_levels];
  uint32_t age;
  uint32_t level;
};

}  // namespace vuk
