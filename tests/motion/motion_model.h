// Test-only scalar models of the motion-search kernels, written from the
// kernels' descriptions sample by sample: where each source sample of a
// layout lives, which tiles a clipped kernel sums, saturated differences and
// sums modulo 2^32.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/sample_arith.h"
#include "motion/cost_tables.h"
#include "motion/distortion_kernels.h"
#include "motion/pyramid_evaluators.h"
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

// A pyramid evaluator: each part's distortion over its samples (a part not
// measured by a windowed member counts 2^29), plus one vector cost from the
// bit tables, a part taking the candidate only when strictly cheaper.
inline void pyramid_evaluator(const pyramid_evaluator_member& m, pyramid_search_context& c) {
  const int64_t dx = static_cast<int64_t>(c.start_x - c.pred_x) * (int64_t{1} << c.shift);
  const int64_t dy = static_cast<int64_t>(c.start_y - c.pred_y) * (int64_t{1} << c.shift);
  // The component distances as 32-bit values (the shift wraps).
  auto mag = [](int64_t d) {
    const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(d));
    return w < 0 ? 0u - static_cast<uint32_t>(w) : static_cast<uint32_t>(w);
  };
  auto bits = [](uint32_t m) -> uint32_t {
    return m <= 4095 ? mv_bits_table[m] : mv_bits_coarse_table[std::min<uint32_t>(m, 32767) >> 6];
  };
  const uint32_t b = bits(mag(dx)) + bits(mag(dy));
  const uint32_t vc = (b * b * c.lambda) >> c.cost_shift;
  const uint32_t vec =
      (static_cast<uint32_t>(c.start_x) & 0xFFFF) | (static_cast<uint32_t>(c.start_y) << 16);
  auto part_sse = [&](int x0, int y0, int w, int h) {
    uint32_t sum = 0;
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x)
        sum += sq_diff(c.cand[y * c.pitch + x], c.src[y * c.pitch + x]);
    return sum;
  };
  const bool split_x = m.layout == part_layout::left_right || m.layout == part_layout::quadrants;
  const bool split_y = m.layout == part_layout::top_bottom || m.layout == part_layout::quadrants;
  const int lw = split_x ? (m.width > 8 ? 8 : m.width / 2) : m.width;
  const int th = split_y ? (m.height > 8 ? 8 : m.height / 2) : m.height;
  const bool in_left = !m.windowed || c.start_x > c.lvl_min_x;
  const bool in_right = !m.windowed || c.start_x < c.lvl_max_x;
  const bool in_top = !m.windowed || c.start_y > c.lvl_min_y;
  const bool in_bottom = !m.windowed || c.start_y < c.lvl_max_y;
  struct part {
    int index, x, y, w, h;
    bool measured;
  };
  std::vector<part> parts;
  if (!split_x && !split_y) {
    parts.push_back({0, 0, 0, m.width, m.height, true});
  } else {
    for (int py = 0; py < (split_y ? 2 : 1); ++py)
      for (int px = 0; px < (split_x ? 2 : 1); ++px)
        parts.push_back(
            {2 * py + px, px ? lw : 0, py ? th : 0, px ? m.width - lw : lw, py ? m.height - th : th,
             (!split_x || (px ? in_right : in_left)) && (!split_y || (py ? in_bottom : in_top))});
  }
  for (const part& p : parts) {
    const uint32_t d = p.measured ? part_sse(p.x, p.y, p.w, p.h) : 0x20000000u;
    if (!split_x && !split_y) c.dist = d;
    const uint32_t cost = d + vc;
    if (c.part_best[p.index].cost > cost) c.part_best[p.index] = {vec, cost};
  }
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
