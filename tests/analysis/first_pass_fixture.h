// Hand-filled maps for the first decision pass's tests: a laid-out
// analysis on one thread whose energy, residual-weight and brightness maps
// the tests fill themselves, with bound level-0 source planes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analysis/analysis_levels.h"
#include "analysis/analysis_maps.h"
#include "core/geometry.h"
#include "tests/analysis/analysis_fixture.h"

namespace vuk::analysis_test {

inline uint32_t next_value(uint32_t& state, uint32_t limit) {
  state = state * 1664525u + 1013904223u;
  return limit == 0 ? state : (state >> 8) % limit;
}

// Grid entries of a map on luma level `grid`.
inline size_t grid_entries(int32_t w, int32_t h, int grid) {
  return static_cast<size_t>(w >> grid) * static_cast<size_t>(h >> grid);
}

// A laid-out analysis whose maps hold values drawn below `limit` (0: any
// 32-bit value); brightness and residual weights drawn in their own ranges.
struct weight_fixture {
  laid_out_analysis a;
  int32_t w, h;
  std::vector<int16_t> source0[3];
  frame_planes frame{};
  std::vector<int16_t> frame_store[3];
  weight_fixture(int32_t width, int32_t height, uint32_t limit, uint32_t seed,
                 int32_t log2_partitions = 0)
      : a(width, height, 1, log2_partitions), w(width), h(height) {
    frame_analysis_context& c = a.context(0);
    uint32_t state = seed;
    for (int plane = 0; plane < 3; ++plane) {
      plane_analysis_context& p = c.planes[plane];
      const bool chroma = plane != plane_luma;
      for (const energy_map_entry& e : energy_maps) {
        const int grid = chroma ? e.chroma_grid : e.luma_grid;
        if (grid == 0) continue;
        for (size_t i = 0; i < grid_entries(w, h, grid); ++i) {
          (p.*e.source)[i] = next_value(state, limit);
          if (e.residual) (p.*e.residual)[i] = next_value(state, limit);
        }
      }
      for (const weight_map_entry& e : residual_weight_maps) {
        const int grid = chroma ? e.chroma_grid : e.luma_grid;
        if (grid == 0) continue;
        for (size_t i = 0; i < grid_entries(w, h, grid); ++i)
          (p.*e.field)[i] = 32 + next_value(state, 400);
      }
      p.plane_lambda = 4000 + next_value(state, 30000);
      p.brightness_norm = 200 + next_value(state, 2000);
    }
    // Level-0 source planes and the frame buffer the thread binds.
    for (int plane = 0; plane < 3; ++plane) {
      const int chroma = plane != plane_luma;
      const size_t size = static_cast<size_t>(level_plane_size(w, h, 0, chroma));
      source0[plane].assign(size, 0);
      frame_store[plane].assign(size, 0);
      c.planes[plane].source_pyramid[0] = source0[plane].data() + level_origin_offset(w, 0, chroma);
      frame.planes[plane][0] = frame_store[plane].data() + level_origin_offset(w, 0, chroma);
    }
    set_frame_buffer_planes(&c, &frame);
    for (int k = 0; k < 3; ++k) {
      for (size_t i = 0; i < grid_entries(w, h, k + 2); ++i) {
        c.brightness_weight[k][i] = static_cast<uint16_t>(40 + next_value(state, 300));
        c.brightness_weight_inv[k][i] = static_cast<uint16_t>(1 + next_value(state, 3000));
      }
    }
  }
  frame_analysis_context& context() { return a.context(0); }
};

// Sets every map of a plane (energies, residual energies) to one value.
inline void fill_plane_maps(weight_fixture& f, int plane, uint32_t energy, uint32_t residual_energy,
                            uint32_t m) {
  plane_analysis_context& p = f.context().planes[plane];
  const bool chroma = plane != plane_luma;
  for (const energy_map_entry& e : energy_maps) {
    const int grid = chroma ? e.chroma_grid : e.luma_grid;
    if (grid == 0) continue;
    std::fill_n(p.*e.source, grid_entries(f.w, f.h, grid), energy);
    if (e.residual) std::fill_n(p.*e.residual, grid_entries(f.w, f.h, grid), residual_energy);
  }
  for (const weight_map_entry& e : residual_weight_maps) {
    const int grid = chroma ? e.chroma_grid : e.luma_grid;
    if (grid != 0) std::fill_n(p.*e.field, grid_entries(f.w, f.h, grid), m);
  }
}

inline void fill_brightness(weight_fixture& f, uint16_t bw, uint16_t bi) {
  for (int k = 0; k < 3; ++k) {
    std::fill_n(f.context().brightness_weight[k], grid_entries(f.w, f.h, k + 2), bw);
    std::fill_n(f.context().brightness_weight_inv[k], grid_entries(f.w, f.h, k + 2), bi);
  }
}

}  // namespace vuk::analysis_test
