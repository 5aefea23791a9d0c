// A laid-out analysis on T threads for the walkers and the level exchange:
// the frame buffer and level-0 source planes bound in every context, a first
// pass that stamps each macroblock's own-plane blocks with a value of their
// picture position, and the margins of a run written out from their
// definition, block by block.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/frame_analysis.h"
#include "core/geometry.h"
#include "tests/analysis/analysis_fixture.h"

namespace vuk::exchange_test {

struct walk_scene {
  analysis_test::laid_out_analysis a;
  int32_t width, height, threads;
  std::vector<int16_t> source0[3], frame0[3];

  walk_scene(int32_t w, int32_t h, int32_t t, int32_t log2_partitions = 0)
      : a(w, h, t, log2_partitions), width(w), height(h), threads(t) {
    frame_planes frame{};
    for (int plane = 0; plane < 3; ++plane) {
      const int chroma = plane != plane_luma;
      const size_t size = static_cast<size_t>(level_plane_size(w, h, 0, chroma));
      source0[plane].assign(size, 0);
      frame0[plane].assign(size, 0);
      frame.planes[plane][0] = frame0[plane].data() + level_origin_offset(w, 0, chroma);
    }
    for (int i = 0; i < t; ++i) {
      frame_analysis_context& c = a.context(i);
      for (int plane = 0; plane < 3; ++plane) {
        const int chroma = plane != plane_luma;
        c.planes[plane].source_pyramid[0] =
            source0[plane].data() + level_origin_offset(w, 0, chroma);
      }
      set_frame_buffer_planes(&c, &frame);
    }
  }
  frame_analysis_context& context(int t) { return a.context(t); }
  int32_t mb_cols() const { return width / 16; }
  int32_t mb_rows() const { return height / 16; }
};

// The own planes' levels of a plane and their geometry in picture terms.
inline int plane_levels(int plane) { return plane == plane_luma ? 4 : 3; }
inline int32_t mb_size(int plane, int level) { return (plane == plane_luma ? 16 : 8) >> level; }

// The value a stamped sample of (plane, level, value or difference plane)
// takes at picture position (x, y) of its level.
inline int16_t stamp(int plane, int level, int diff, int32_t x, int32_t y) {
  uint32_t v = static_cast<uint32_t>(x * 73 + y * 151 + level * 1009 + plane * 4001 + diff * 7919);
  v = (v + 0x9E37u) * 2654435761u;
  return static_cast<int16_t>(v >> 16);
}

// A first pass that writes the stamp over the whole macroblock at every
// level of both own planes, through the positioned level context.
template <int Plane>
void stamp_first_pass(plane_analysis_context* p) {
  const mb_level_context& lc = p->level_context;
  for (int k = 0; k < plane_levels(Plane); ++k) {
    const int32_t mb = mb_size(Plane, k);
    const ptrdiff_t pitch = p->row_offset[k][1];
    const int32_t y0 = static_cast<int32_t>(p->at_mb.row) * mb;
    const int32_t x0 = static_cast<int32_t>(p->at_mb.col) * mb;
    for (int32_t r = 0; r < mb; ++r) {
      for (int32_t c = 0; c < mb; ++c) {
        lc.mb_value[k][r * pitch + c] = stamp(Plane, k, 0, x0 + c, y0 + r);
        lc.mb_diff[k][r * pitch + c] = stamp(Plane, k, 1, x0 + c, y0 + r);
      }
    }
  }
}

// The run of a context as macroblock indices and corners.
struct run_shape {
  int64_t first, end;
  int32_t c0, r0, ec, er, cols;
  explicit run_shape(const frame_analysis_context& c, int32_t mb_cols)
      : first(int64_t{c.run_start_row} * mb_cols + c.run_start_col),
        end(first + c.run_mb_count),
        c0(static_cast<int32_t>(c.run_start_col)),
        r0(static_cast<int32_t>(c.run_start_row)),
        ec(static_cast<int32_t>(c.run_end_col)),
        er(static_cast<int32_t>(c.run_end_row)),
        cols(mb_cols) {}
  bool holds(int32_t c, int32_t r) const {
    const int64_t i = int64_t{r} * cols + c;
    return i >= first && i < end;
  }
};

// Margins by their definition. Coarse: the macroblocks from (c0 - 2, r0 - 2)
// (a negative column in the border, so row r0 - 2 from max(c0 - 2, 0)), the
// whole row r0 - 1 and row r0 left of the run; after the run, the
// 2 * cols + 2 macroblocks that follow it.
inline bool in_coarse_margin(const run_shape& s, int32_t c, int32_t r) {
  const int64_t i = int64_t{r} * s.cols + c;
  const bool before = (r == s.r0 - 2 && c >= s.c0 - 2) || r == s.r0 - 1 || (r == s.r0 && c < s.c0);
  const bool after = i >= s.end && i < s.end + 2 * s.cols + 2;
  return before || after;
}
inline bool in_8x8_margin(const run_shape& s, int32_t c, int32_t r) {
  const int64_t i = int64_t{r} * s.cols + c;
  const bool before = (r == s.r0 - 1 && c >= s.c0 - 1) || (r == s.r0 && c < s.c0);
  const bool after = i >= s.end && i < s.end + s.cols + 1;
  return before || after;
}
// Luma level-0 tiles (8x8, tile column tx, tile row ty).
inline bool in_tile_margin(const run_shape& s, int32_t tx, int32_t ty) {
  const bool before = (ty == 2 * s.r0 - 1 && tx >= 2 * s.c0 - 1) ||
                      ((ty == 2 * s.r0 || ty == 2 * s.r0 + 1) && tx < 2 * s.c0);
  const bool after = ((ty == 2 * s.er || ty == 2 * s.er + 1) && tx >= 2 * s.ec) ||
                     (ty == 2 * s.er + 2 && tx <= 2 * s.ec);
  return before || after;
}

// Whether picture sample (x, y) of a plane's level belongs to the run or its
// margin.
inline bool covered(const run_shape& s, int plane, int level, int32_t x, int32_t y) {
  const bool luma = plane == plane_luma;
  if (luma && level == 0) {
    return s.holds(x / 16, y / 16) || in_tile_margin(s, x / 8, y / 8);
  }
  const int32_t mb = mb_size(plane, level);
  const int32_t c = x / mb, r = y / mb;
  if (s.holds(c, r)) return true;
  const int coarse = luma ? 2 : 1;
  return level >= coarse ? in_coarse_margin(s, c, r) : in_8x8_margin(s, c, r);
}

}  // namespace vuk::exchange_test
