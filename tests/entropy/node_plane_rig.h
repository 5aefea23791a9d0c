// A node on real level planes: a 64x80 picture's value, difference and
// reference planes of one plane (luma or chroma), a level context set up for
// a partition starting at a chosen block, and a node selected, bound and
// given its row windows as the walks do; with the poison that shows what a
// node reads outside its partition.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/block_select.h"
#include "core/geometry.h"
#include "core/level_context.h"
#include "core/sample_arith.h"
#include "entropy/node_fills.h"
#include "tests/core/level_fixture.h"

namespace vuk::test {

// A 64x80 picture (4 x 5 blocks) whose partition starts at block
// (start_x, start_y); a node of block (mx, my) selected, bound and given its
// row windows as the walk does.
struct plane_rig {
  bool chroma;
  test::level_planes planes;
  std::unique_ptr<mb_level_context> ctx = test::fresh_context();
  uint32_t start_x, start_y;
  int32_t mx = 0, my = 0;
  static constexpr int width = 64, height = 80;

  plane_rig(bool is_chroma, uint32_t sx, uint32_t sy)
      : chroma(is_chroma), planes(width, height, is_chroma), start_x(sx), start_y(sy) {
    planes.init(ctx.get(), sx, sy);
  }
  int32_t root() const { return chroma ? 2 : 3; }
  int32_t mb_samples() const { return chroma ? 8 : 16; }

  // A node of `level` at level-0 entry (x, y) of block (bx, by), for a mode
  // whose low bits are `shape`.
  void select(int32_t bx, int32_t by, int32_t level, int32_t x, int32_t y, uint32_t shape) {
    mx = bx;
    my = by;
    mb_level_context* c = ctx.get();
    planes.point_mb(c, bx, by);
    compute_mb_neighbour_flags(c, bx, by);
    uint32_t words[4];
    const bool wide = shape >= shape_vert4;
    if (chroma) {
      select_chroma_block_context(c, words, x, y, level);
      bind_chroma_mb_value_planes(c, x, y, level);
      bind_chroma_mb_diff_planes(c, x, y, level);
      wide ? set_chroma_level_row_windows_wide(c, level) : set_chroma_level_row_windows(c, level);
    } else {
      select_luma_block_context(c, words, x, y, level);
      bind_luma_mb_value_planes(c, x, y, level);
      bind_luma_mb_diff_planes(c, x, y, level);
      wide ? set_luma_level_row_windows_wide(c, level) : set_luma_level_row_windows(c, level);
    }
    sample_level = wide ? level - 1 : level;
    origin_row = (mb_samples() * by + 2 * y) >> sample_level;
    origin_col = (mb_samples() * bx + 2 * x) >> sample_level;
  }
  int32_t sample_level = 0, origin_row = 0, origin_col = 0;

  // The sample a form reads at (r, c) from the node, straight from the planes.
  int32_t sample(node_form form, int32_t r, int32_t c) const {
    const int32_t l = sample_level;
    const ptrdiff_t at = static_cast<ptrdiff_t>(origin_row + r) * ctx->pitch[l] + origin_col + c;
    const ptrdiff_t ref_at =
        static_cast<ptrdiff_t>(origin_row + r) * ctx->ref_pitch[l] + origin_col + c;
    switch (form) {
      case node_form::intra:
        return planes.value[l][at];
      case node_form::intra_pframe:
        return wrap16(planes.diff[l][at] + planes.ref[l][ref_at]);
      default:
        return planes.diff[l][at];
    }
  }

  void randomise(std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(-3000, 3000);
    for (auto& family : planes.store)
      for (auto& level : family)
        for (int16_t& v : level) v = static_cast<int16_t>(dist(rng));
  }

  // Every sample outside the picture, and every sample of a block before the
  // partition's first, at every level of the three planes.
  void poison_outside_partition(std::mt19937& rng) {
    std::uniform_int_distribution<int> dist(-32768, 32767);
    const int64_t first = static_cast<int64_t>(start_y) * (width / 16) + start_x;
    for (int l = 0; l < planes.levels; ++l) {
      const int shift = l + (chroma ? 1 : 0);
      const int32_t w = width >> shift, h = height >> shift;
      const int32_t block = mb_samples() >> l;
      const int32_t origin = level_origin_offset(width, l, chroma);
      const int32_t pitch = level_pitch(width, l, chroma);
      for (auto& family : planes.store) {
        std::vector<int16_t>& store = family[l];
        for (size_t i = 0; i < store.size(); ++i) {
          const int64_t off = static_cast<int64_t>(i) - origin;
          const int64_t row = off >= 0 ? off / pitch : -((-off + pitch - 1) / pitch);
          const int64_t col = off - row * pitch;
          const bool inside = row >= 0 && row < h && col < w;
          const bool earlier = inside && (row / block) * (width / 16) + col / block < first;
          if (!inside || earlier) store[i] = static_cast<int16_t>(dist(rng));
        }
      }
    }
  }
};

}  // namespace vuk::test
