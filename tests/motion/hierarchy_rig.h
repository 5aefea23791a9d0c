// The whole hierarchical search of a small picture on T threads: the block
// search rig's references and sources, with their pyramid levels 1-3 (2x2
// means of the level above, the borders replicated), the weight, scale and
// statistics maps of the frame analysis, and a scene whose source is one
// reference seen through a known vector, with a little noise so that no
// block costs nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "core/geometry.h"
#include "tests/motion/block_search_rig.h"
#include "tests/motion/superblock_rig.h"

namespace vuk::testing_rig {

struct hierarchy_rig : block_search_rig {
  std::vector<uint16_t> weight16;
  std::vector<uint32_t> scale16;
  std::vector<std::vector<uint32_t>> statistics;  // the 24 linked maps

  hierarchy_rig(int32_t w, int32_t h, int32_t r, int32_t t) : block_search_rig(w, h, r, t) {
    motion_analysis_context& c = ctx();
    const size_t blocks8 = static_cast<size_t>(c.grid_cols[grid8]) * c.grid_rows[grid8];
    const size_t blocks16 = static_cast<size_t>(c.grid_cols[grid16]) * c.grid_rows[grid16];
    weight16.assign(blocks16, 16);
    scale16.assign(blocks16, 16);
    statistics.assign(linked_analysis_maps, std::vector<uint32_t>(blocks8, 1u << 20));
    for (int i = 0; i < linked_analysis_maps; ++i) c.link.analysis_maps[i] = statistics[i].data();
    c.link.analysis_maps[linked_mb_weight_map] = scale16.data();
    c.link.weight16_map = weight16.data();
    c.scale16_map = scale16.data();
    set_lambda(32, 64);
    share_settings();
  }

  // Every weight w and every scale s: m = (w s + 128) >> 8 for every block.
  void set_lambda(uint16_t w, uint32_t s) {
    motion_analysis_context& c = ctx();
    std::fill(weights[0].begin(), weights[0].end(), w);
    std::fill(weights[1].begin(), weights[1].end(), w);
    std::fill(weight16.begin(), weight16.end(), w);
    std::fill(scale16.begin(), scale16.end(), s);
    std::fill_n(c.weight32_map, c.grid_cols[grid32] * c.grid_rows[grid32], w);
    std::fill_n(c.weight64_map, c.grid_cols[grid64] * c.grid_rows[grid64], w);
    std::fill_n(c.scale32_map, c.grid_cols[grid32] * c.grid_rows[grid32], s);
    std::fill_n(c.scale64_map, c.grid_cols[grid64] * c.grid_rows[grid64], s);
  }

  void configure(int32_t me_mode, bool qpel, bool chroma) {
    set_mode(me_mode, qpel, chroma);
    share_settings();
  }

  // A bordered luma level plane (origin at its first interior sample) from
  // `from` (cols x rows samples), its borders replicating the edges.
  void fill_level(int16_t* origin, uint32_t level, const std::vector<int16_t>& from) {
    const int32_t p = ctx().luma_pitch[level];
    const int32_t cols = width >> level, rows = height >> level;
    const int32_t padded = level_padded_height(height, level, 0);
    for (int32_t y = -level_border; y < padded - level_border; ++y)
      for (int32_t x = -level_border; x < p - level_border; ++x)
        origin[static_cast<ptrdiff_t>(y) * p + x] = from[static_cast<size_t>(
            std::clamp(y, 0, rows - 1) * cols + std::clamp(x, 0, cols - 1))];
  }

  // Levels 1-3 of a picture of 8-bit luma rows `pitch8` apart into the
  // three level planes.
  void fill_levels(const uint8_t* luma, int32_t pitch8, int16_t* const* levels) {
    std::vector<int16_t> above(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) above[size_t(y * width + x)] = luma[y * pitch8 + x];
    for (uint32_t level = 1; level <= 3; ++level) {
      const int32_t cols = width >> level, rows = height >> level, up = width >> (level - 1);
      std::vector<int16_t> next(static_cast<size_t>(cols) * rows);
      for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < cols; ++x) {
          const int16_t* a = &above[size_t(2 * y * up + 2 * x)];
          next[size_t(y * cols + x)] =
              static_cast<int16_t>((a[0] + a[1] + a[up] + a[up + 1] + 2) >> 2);
        }
      fill_level(levels[level], level, next);
      above.swap(next);
    }
  }

  // Reference r shows the textured picture moved by (dx, dy) samples; the
  // source is reference `match` seen through (vx, vy) quarter samples, plus
  // noise of +-3 on every luma sample.
  void build_scene(const std::vector<std::pair<int, int>>& moves, int match, int16_t vx, int16_t vy,
                   uint32_t seed = 7) {
    for (int r = 0; r < refs; ++r) {
      const int dx = moves[size_t(r)].first, dy = moves[size_t(r)].second;
      build_reference(r, [&](int p, int y, int x) {
        const int s = p == plane_luma ? 1 : 2;
        return static_cast<int16_t>(16 * textured_picture(s * x - dx + 31 * p, s * y - dy));
      });
      fill_levels(buffer(r).me_luma[0], pitch(plane_luma), buffer(r).planes[plane_luma]);
    }
    source_from(match, vx, vy);
    std::mt19937 noise(seed);
    uint8_t* y0 = source(plane_luma);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        uint8_t& v = y0[y * pitch(plane_luma) + x];
        v = static_cast<uint8_t>(std::clamp<int>(v + static_cast<int>(noise() % 7) - 3, 0, 255));
      }
    fill_levels(y0, pitch(plane_luma), ctx().source_levels);
    share_settings();
  }

  // The fields as they were after set-up, for a repeated run.
  std::vector<uint8_t> snapshot() const { return analysis.memory; }
  void restore(const std::vector<uint8_t>& s) {
    std::copy(s.begin(), s.end(), analysis.memory.begin());
  }
};

}  // namespace vuk::testing_rig
