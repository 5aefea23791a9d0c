// Test-only scalar models of the motion-search kernels, written from the
// kernels' descriptions sample by sample: where each source sample of a
// layout lives, which tiles a clipped kernel sums, saturated differences and
// sums modulo 2^32.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "core/sample_arith.h"
#include "motion/distortion_kernels.h"
#include "motion/search_context.h"

namespace vuk::model {

// Sample (x, y) of a 16x16 luma tile in the tile order: row pair y / 2 holds
// the upper row's columns 8-15, the lower row's 8-15, the upper row's 0-7,
// the lower row's 0-7.
inline int luma_tile_index(int x, int y) {
  return 32 * (y / 2) + (x < 8 ? 16 : 0) + 8 * (y & 1) + (x & 7);
}

inline int grid_width(sse8_form f) { return f == sse8_form::grid2 ? 2 : 4; }

// Index in the luma source copy of sample (x, y) of a member's block.
inline int luma_source_index(const sse8_member& m, int x, int y) {
  if (m.form == sse8_form::direct) return m.width == 16 ? luma_tile_index(x, y) : y * m.width + x;
  const int tile = grid_width(m.form) * (y / 16) + x / 16;
  return tile * luma_tile_stride + luma_tile_index(x % 16, y % 16);
}

// Index in the chroma source copy of sample (x, y) of chroma plane p (0 the
// first, 1 the second) of a member's block.
inline int chroma_source_index(const sse8_member& m, int p, int x, int y) {
  const int cw = m.width / 2, ch = m.height / 2;
  if (m.form == sse8_form::direct) {
    if (m.width == 4 && m.height == 4) return 8 * p + 2 * y + x;
    return p * cw * ch + y * cw + x;  // a chroma tile is the 8x8 raster case
  }
  const int tile = grid_width(m.form) * (y / 8) + x / 8;
  return tile * chroma_tile_stride + 64 * p + 8 * (y % 8) + x % 8;
}

struct tile_extent {
  int cols, rows;
};

// The 16x16 luma tiles a member sums (all of the block for the others).
inline tile_extent summed_tiles(const sse8_member& m, const block_search_context& c) {
  if (!m.clipped) return {(m.width + 15) / 16, (m.height + 15) / 16};
  const int w32 = c.block_size[0], h32 = c.block_size[1];
  const int w = c.parent_size[0], h = c.parent_size[1];
  if (m.width == 32 && m.height == 32) return {(w32 & 16) ? 1 : 2, (h32 & 16) ? 1 : 2};
  if (m.width == 32) return {(w32 & 16) ? 1 : 2, h / 16};
  if (m.height == 32) return {(w & 16) ? 3 : 4, h32 / 16};
  return {w / 16, h / 16};
}

// Visible luma width and height of a member's block.
inline tile_extent summed_area(const sse8_member& m, const block_search_context& c) {
  if (!m.clipped) return {m.width, m.height};
  const tile_extent t = summed_tiles(m, c);
  return {16 * t.cols, 16 * t.rows};
}

inline uint32_t sq_diff(int32_t a, int32_t b) {
  const int32_t d = sat16(a - b);
  return static_cast<uint32_t>(d * d);
}

inline const int16_t* luma_source_base(const sse8_member& m, const block_search_context& c) {
  return m.form == sse8_form::grid4_base ? c.source_tiles : c.block_source16[0];
}
inline const int16_t* chroma_source_base(const sse8_member& m, const block_search_context& c) {
  return m.form == sse8_form::grid4_base ? c.source_tiles_chroma : c.block_source16[1];
}

inline uint32_t sse8_luma(const sse8_member& m, const block_search_context& c) {
  const tile_extent a = summed_area(m, c);
  const int16_t* src = luma_source_base(m, c);
  uint32_t sum = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x)
      sum +=
          sq_diff(c.ref8[0][y * c.level0_geometry.luma_pitch + x], src[luma_source_index(m, x, y)]);
  return sum;
}

inline uint32_t sse8_chroma(const sse8_member& m, const block_search_context& c) {
  const tile_extent a = summed_area(m, c);
  const int16_t* src = chroma_source_base(m, c);
  uint32_t sum = 0;
  for (int p = 0; p < 2; ++p)
    for (int y = 0; y < a.rows / 2; ++y)
      for (int x = 0; x < a.cols / 2; ++x)
        sum += sq_diff(c.ref8[1 + p][y * c.level0_geometry.chroma_pitch + x],
                       src[chroma_source_index(m, p, x, y)]);
  return sum;
}

inline uint32_t sse16(int w, int h, const pyramid_search_context& c) {
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += sq_diff(c.cand[y * c.pitch + x], c.src[y * c.pitch + x]);
  return sum;
}

// The loaders: every sample of the block's layout from the 8-bit source.
inline void load_luma_tile(const uint8_t* src, ptrdiff_t pitch, int rows, int16_t* dst) {
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 16; ++x) dst[luma_tile_index(x, y)] = src[y * pitch + x];
}

inline void load_chroma_blocks(const uint8_t* a, const uint8_t* b, ptrdiff_t pitch, int w, int h,
                               int16_t* dst) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      dst[y * w + x] = a[y * pitch + x];
      dst[w * h + y * w + x] = b[y * pitch + x];
    }
}

// The tile loaders of 32x32 (grid 2) and 64x64 (grid 4) blocks: the tiles
// inside parent_size; block_source16 ends at the last tile written (grid 2)
// or just past it (grid 4).
inline void load_block_tiles(block_search_context& c, int grid, bool chroma) {
  const int stride = chroma ? chroma_tile_stride : luma_tile_stride;
  int16_t* base = chroma ? c.source_tiles_chroma : c.source_tiles;
  const int cols = c.parent_size[0] / 16, rows = c.parent_size[1] / 16;
  int16_t* last = base;
  for (int r = 0; r < std::min(rows, grid); ++r)
    for (int t = 0; t < std::min(cols, grid); ++t) {
      last = base + (grid * r + t) * stride;
      if (chroma) {
        const ptrdiff_t p = c.level0_geometry.chroma_pitch, at = 8 * r * p + 8 * t;
        load_chroma_blocks(c.block_source8[1] + at, c.block_source8[2] + at, p, 8, 8, last);
      } else {
        const ptrdiff_t p = c.level0_geometry.luma_pitch;
        load_luma_tile(c.block_source8[0] + 16 * r * p + 16 * t, p, 16, last);
      }
    }
  c.block_source16[chroma ? 1 : 0] = grid == 2 ? last : last + stride;
}

}  // namespace vuk::model
