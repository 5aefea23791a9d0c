// The level planes of one picture component as the partition coders lay them
// out and the transform binds them: per level, the type map and the value,
// reference and difference planes, each at its first interior sample. Luma
// uses levels 0-3, chroma 0-2.
#pragma once

#include <cstdint>

#include "core/setup_zeroing.h"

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

// Where the picture-sized planes that all partitions of a picture share lie,
// as byte offsets from the layout's 64-byte aligned start; -1 where a plane
// is not laid out. Per component: value planes of every level, then the
// difference planes, then (when asked for) the reference planes of levels 1
// and up, then the type maps; level 0's reference is the picture itself and
// comes from outside. Offsets address each plane's first interior sample
// and each map's first entry. Every plane and map block starts on a 64-byte
// boundary; 256 bytes follow every plane (chroma levels from 1 on reach into
// them), one level-0 row of the component separates the plane families, one
// spare row of entries precedes every map and 64 bytes follow it.
struct level_planes_plan {
  int64_t value[3][4];
  int64_t diff[3][4];
  int64_t ref[3][4];
  int64_t type_map[3][4];
  int64_t size;  // bytes from the aligned start to the end of the layout
};

// The plan for a coded picture (multiples of 16, within the coded limits),
// computed as integers: no address is formed.
level_planes_plan plan_level_planes(int32_t width, int32_t height, bool reference_planes);

// Lays the planes of `plan` out from `start` (64-byte aligned), zeroes the
// whole region (borders, spare rows and gaps included), or records it in
// `deferred` for the threads to zero before the first picture, and points
// `sets` at it. A reference plane that is not laid out takes the value plane of its
// level, so that no base is null; whoever owns the reference planes points
// them later. Returns start + plan.size.
uint8_t* layout_level_planes(const level_planes_plan& plan, uint8_t* start, level_plane_sets& sets,
                             zero_spans* deferred = nullptr);

}  // namespace vuk
