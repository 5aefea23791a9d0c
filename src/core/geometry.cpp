#include "core/geometry.h"

namespace vuk {

namespace {
bool is_luma_base(uint32_t level, int chroma) { return level == 0 && !chroma; }
}  // namespace

int32_t level_pitch(int32_t width, uint32_t level, int chroma) {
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

int64_t level_plane_size(int32_t width, int32_t height, uint32_t level, int chroma) {
  return static_cast<int64_t>(level_padded_height(height, level, chroma)) *
         level_pitch(width, level, chroma);
}

}  // namespace vuk
