/*
 * Checks a predictor driven by block maps against plain motion compensation, and checks the
 * outline-to-edge-code function with literal values. For each scenario and vector, build_maps
 * writes one motion into the rig's maps under a chosen split pattern, direct computes the expected
 * planes straight from the reference, and the rig's run output must match them exactly. Since all
 * blocks share one vector and reference, the split pattern may change the route taken but not the
 * samples. The rig carries the references, maps and output between these steps, so references are
 * filled first and maps are built before each run.
 */
#include "predict/window_walkers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/block_maps.h"
#include "frame_test_util.h"

namespace vuk {
namespace {

using predtest::frame_rig;

// How a macroblock is partitioned in a scenario.
enum split_kind { whole = 0, in_8x8 = 1, one_8x8_in_4x4 = 2, all_4x4 = 3 };

using layout_fn = std::function<int(int32_t mb_row, int32_t mb_col)>;

// Maps of one motion (vector v, reference 1) with each macroblock split as
// `kind` says, through the landed writers.
void build_maps(frame_rig& rig, uint32_t v, const layout_fn& kind) {
  const block_map_geometry g = get_block_map_geometry(rig.width, rig.height);
  // The caller reuses one rig for several vectors, so what the previous build left must go first.
  clear_block_maps(rig.maps, rig.width, rig.height);
  block_maps bm{};
  init_block_maps_offsets(&bm, rig.width, rig.height);
  for (int32_t sy = 0; sy * 16 < g.units_h; ++sy)
    for (int32_t sx = 0; sx * 16 < g.units_w; ++sx) {
      point_block_maps(&bm, rig.maps, rig.width, rig.height, sx, sy);
      // Units are 4 samples, 16 to a superblock side. A 96-row picture has 24 units, so the second
      // superblock row is clipped to 8 units, or two macroblock rows.
      const int32_t wu = std::min(16, g.units_w - sx * 16), hu = std::min(16, g.units_h - sy * 16);
      clear_superblock_maps_clipped(bm.outline_map4, bm.outline_map8, bm.outline_map16, g.stride,
                                    wu, hu);
      for (int32_t y = 0; y < hu; y += 4)
        for (int32_t x = 0; x < wu; x += 4) {
          const int k = kind(sy * 4 + y / 4, sx * 4 + x / 4);
          if (k == whole) {
            store_block_16x16(&bm, x, y, &v, 1);
            continue;
          }
          // Quadrants go in raster order, 2 units apart; j == 3 is the bottom right one at (x + 2,
          // y + 2), the only one split further by one_8x8_in_4x4.
          for (int32_t j = 0; j < 4; ++j) {
            const int32_t x8 = x + 2 * (j & 1), y8 = y + 2 * (j >> 1);
            if (k == all_4x4 || (k == one_8x8_in_4x4 && j == 3)) {
              for (int32_t i = 0; i < 4; ++i)
                store_block_4x4(&bm, x8 + (i & 1), y8 + (i >> 1), &v, 1);
            } else {
              store_block_8x8(&bm, x8, y8, &v, 1);
            }
          }
        }
    }
}

// The prediction of the whole picture by direct kernel calls: 16-wide luma
// and 8-wide chroma columns with the one vector.
std::array<std::vector<int16_t>, 3> direct(frame_rig& rig, int32_t vx, int32_t vy) {
  std::array<std::vector<int16_t>, 3> pic;
  const int32_t w = rig.width, h = rig.height, cw = w / 2, ch = h / 2;
  pic[0].resize(static_cast<size_t>(w * h));
  pic[1].resize(static_cast<size_t>(cw * ch));
  pic[2].resize(static_cast<size_t>(cw * ch));
  const auto& ref = rig.refs[1]->plane;
  const int32_t lp = ref[0].pitch, cp = ref[1].pitch;
  // The low two bits are the quarter-sample phase and the shift gives whole samples, rounding
  // down: -3 becomes row -1 with phase 1. One call covers the full height, and the width must be a
  // multiple of 16 or the last column would spill into the next row.
  for (int32_t x = 0; x < w; x += 16)
    mc_luma_kernels_c.kernel[0][luma_mc_case[vy & 3][vx & 3]](
        ref[0].origin + (vy >> 2) * lp + (vx >> 2) + x, pic[0].data() + x, lp, w, vx & 3, vy & 3,
        h);
  // Chroma has half the resolution, so the same vector counts in eighths: -3 becomes row -1 with
  // phase 5.
  for (int32_t x = 0; x < cw; x += 8)
    mc_chroma_kernels_c.kernel[0][chroma_mc_case[vy & 7][vx & 7]](
        ref[1].origin + (vy >> 3) * cp + (vx >> 3) + x, pic[1].data() + x,
        ref[2].origin + (vy >> 3) * cp + (vx >> 3) + x, pic[2].data() + x, cp, cw, vx & 7, vy & 7,
        ch);
  return pic;
}

struct scenario {
  std::string name;
  int32_t width, height;
  layout_fn kind;
};

// 64x96: 4 macroblock columns, 6 rows; on 2 threads the second band starts
// at row 3.
std::vector<scenario> scenarios() {
  std::vector<scenario> s = {
      {"no split", 64, 96, [](int32_t, int32_t) { return whole; }},
      {"one split macroblock", 64, 96,
       [](int32_t r, int32_t c) { return r == 2 && c == 1 ? in_8x8 : whole; }},
      {"split in a band's first row", 64, 96,
       [](int32_t r, int32_t c) { return r == 3 && c == 2 ? in_8x8 : whole; }},
      {"split 8x8 unit", 64, 96,
       [](int32_t r, int32_t c) { return r == 2 && c == 2 ? one_8x8_in_4x4 : whole; }},
      {"all 4x4", 64, 96, [](int32_t, int32_t) { return all_4x4; }},
      {"split corners and edges", 64, 96,
       [](int32_t r, int32_t c) {
         return (r == 0 || r == 5) && (c == 0 || c == 3) ? all_4x4
                : r == 3 && c == 0                       ? in_8x8
                                                         : whole;
       }},
      {"one macroblock wide", 16, 64, [](int32_t r, int32_t) { return r % 4; }},
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    // Copies of the layout function share this table, which has to outlive the loop body. Only the
    // first 24 of its 64 entries are used, as the largest index is 5 * 4 + 3.
    auto pick = std::make_shared<std::vector<int>>();
    std::mt19937 rng(seed);
    for (int i = 0; i < 64; ++i) pick->push_back(static_cast<int>(rng() % 4));
    s.push_back({"mixed " + std::to_string(seed), 64, 96,
                 [pick](int32_t r, int32_t c) { return (*pick)[static_cast<size_t>(r * 4 + c)]; }});
  }
  return s;
}

// One motion everywhere: every window, sub-window and strip, blended or not,
// gives the plain prediction, on 1 and 2 threads and in both sets; and every
// picture sample is written.
TEST(WindowWalkers, OneMotionEqualsTheDirectPredictionInEveryScenario) {
  // Components are x, then y, in quarter luma samples. {-18, 27} starts 5 samples left of the
  // picture and 6 rows down, so the reference is read beyond the picture's edges; {0, 0} needs no
  // interpolation.
  const int32_t vectors[][2] = {{5, -3}, {-18, 27}, {0, 0}};
  for (const scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    for (int32_t selector : {0, 1}) {
      SCOPED_TRACE(selector);
      frame_rig rig(s.width, s.height, selector, 2);
      std::mt19937 rng(11);
      rig.fill_refs(rng, 0, 4095);
      for (const auto& v : vectors) {
        SCOPED_TRACE(v[0]);
        build_maps(rig, pack_mv(v[0], v[1]), s.kind);
        // The expected planes come from the C kernel tables whatever the selector is.
        const auto want = direct(rig, v[0], v[1]);
        for (int32_t t : {1, 2}) {
          // An unwritten sample keeps the fill value, and it cannot equal the expected one under
          // both fills.
          for (int16_t fill : {int16_t{-77}, int16_t{31000}}) {
            rig.fill_out(fill);
            rig.run(t);
            const auto got = rig.pictures();
            for (int k = 0; k < 3; ++k)
              EXPECT_EQ(got[static_cast<size_t>(k)], want[static_cast<size_t>(k)])
                  << "plane " << k << " threads " << t;
          }
        }
      }
    }
  }
}

TEST(WindowWalkers, EdgeCodeOfTheUnitsOutlines) {
  // tl right + tr left: vertical edge above; tl bottom + bl top: horizontal
  // edge on the left; br left and top.
  EXPECT_EQ(window_edge_code(2, 8, 0, 0), 8);
  EXPECT_EQ(window_edge_code(1, 0, 4, 0), 4);
  EXPECT_EQ(window_edge_code(0, 0, 0, 8), 2);
  EXPECT_EQ(window_edge_code(0, 0, 0, 4), 1);
  // One half of a pair is not enough: tl right lacks tr left, and bl top lacks tl bottom.
  EXPECT_EQ(window_edge_code(2, 0, 4, 0), 0);
  EXPECT_EQ(window_edge_code(15, 15, 15, 15), 15);
}

}  // namespace
}  // namespace vuk
