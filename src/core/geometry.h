// Geometry of level planes: every picture-sized buffer is one plane at one
// level, with a border on all four sides. Results count samples.
#pragma once

#include <cstdint>

namespace vuk {

// Luma level 0 has a 16-sample border; every other plane has 8.
constexpr int luma_border = 16;
constexpr int level_border = 8;
// Gap a layout leaves after each plane block (chroma levels >= 1 run into it).
constexpr int plane_gap_bytes = 256;

// Interior size of a plane: the shift is the level for luma, level + 1 for chroma.
inline int32_t level_shift(uint32_t level, int chroma) {
  return static_cast<int32_t>(level) + (chroma ? 1 : 0);
}
inline int32_t level_width(int32_t width, uint32_t level, int chroma) {
  return width >> level_shift(level, chroma);
}
inline int32_t level_height(int32_t height, uint32_t level, int chroma) {
  return height >> level_shift(level, chroma);
}

int32_t level_pitch(int32_t width, uint32_t level, int chroma);
int32_t level_padded_height(int32_t height, uint32_t level, int chroma);
int32_t level_origin_offset(int32_t width, uint32_t level, int chroma);
int64_t level_plane_size(int32_t width, int32_t height, uint32_t level, int chroma);

// Coded picture limits: the transform's mirrors need 8 samples at every
// mirrored level, and 16384 keeps every 32-bit product of the layout safe.
constexpr int32_t min_coded_width = 64;
constexpr int32_t min_coded_height = 32;
constexpr int32_t max_coded_size = 16384;

// A coded size (multiples of 16) within 64x32 .. 16384x16384.
bool coded_size_in_limits(int64_t width, int64_t height);

// The rule for a picture size a caller gives either library: both even, above
// 0 and at most 16384, and the size rounded up to 16 within the coded limits.
// 64-bit arguments, so that no caller's field wraps into range.
bool picture_size_acceptable(int64_t width, int64_t height);

}  // namespace vuk
