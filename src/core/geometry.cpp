/*
 * Works out the pitch, padded height, origin offset and sample count of one bordered plane from
 * the coded size, the level and the plane kind, and decides which picture sizes are allowed.
 */
#include "core/geometry.h"

namespace vuk {

namespace {
bool is_luma_base(uint32_t level, int chroma) { return level == 0 && !chroma; }
}  // namespace

int32_t level_pitch(int32_t width, uint32_t level, int chroma) {
  // Rounds the width plus both borders up to a multiple of 32 samples: width 80 needs 112 and gets
  // 128.
  if (is_luma_base(level, chroma)) return (width + 63) & ~31;
  return ((width >> level_shift(level, chroma)) + 47) & ~31;
}

int32_t level_padded_height(int32_t height, uint32_t level, int chroma) {
  if (is_luma_base(level, chroma)) return height + 2 * luma_border;
  return (height >> level_shift(level, chroma)) + 2 * level_border;
}

int32_t level_origin_offset(int32_t width, uint32_t level, int chroma) {
  const int32_t pitch = level_pitch(width, level, chroma);
  if (is_luma_base(level, chroma)) return luma_border * pitch + luma_border;
  // Chroma levels from 1 on start 128 samples further right within the row.
  if (chroma && level >= 1) return level_border * pitch + 136;
  return level_border * pitch + level_border;
}

bool coded_size_in_limits(int64_t width, int64_t height) {
  return width >= min_coded_width && height >= min_coded_height && width <= max_coded_size &&
         height <= max_coded_size;
}

bool picture_size_acceptable(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0 || (width & 1) || (height & 1)) return false;
  if (width > max_coded_size || height > max_coded_size) return false;
  // The limits apply to the rounded size, so 50x18 passes as 64x32, while a width of 48 stays 48
  // and fails.
  return coded_size_in_limits((width + 15) & ~int64_t{15}, (height + 15) & ~int64_t{15});
}

int64_t level_plane_size(int32_t width, int32_t height, uint32_t level, int chroma) {
  return static_cast<int64_t>(level_padded_height(height, level, chroma)) *
         level_pitch(width, level, chroma);
}

}  // namespace vuk
