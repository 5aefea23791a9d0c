// The level planes of one picture component as the partition coders lay them
// out and the transform binds them: per level, the type map and the value,
// reference and difference planes, each at its first interior sample. Luma
// uses levels 0-3, chroma 0-2.
#pragma once

#include <cstdint>

namespace vuk {

struct level_plane_set {
  uint16_t* type_map[4];
  int16_t* value[4];
  int16_t* ref[4];
  int16_t* diff[4];
};

// One set per component, by plane position: luma, Cr (frame_planes position
// 6), Cb (position 12).
using level_plane_sets = level_plane_set[3];

}  // namespace vuk
