// The reach of the whole hierarchical search at the picture's edges: with
// the picture moving out of the frame, no block is displaced more than 10
// samples beyond an edge it touches, or 8 beyond any other, and blocks
// touching an edge do reach those 10 samples where the costs lead there.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "motion/hierarchical_search.h"
#include "tests/core/lock_step.h"
#include "tests/motion/hierarchy_rig.h"

namespace vuk {
namespace {

using testing_rig::hierarchy_rig;
using testing_rig::textured_picture;

// The textured picture, turned for horizontal moves so that it changes
// slowly along the move.
int16_t moving_texture(bool across, int x, int y) {
  return across ? textured_picture(y, x) : textured_picture(x, y);
}

// Reference 0 shows the textured picture; the source shows it moved by
// (mx, my) samples (the content at x + mx), with noise of +-3 on luma.
void moving_scene(hierarchy_rig& rig, int mx, int my) {
  const bool across = mx != 0;
  rig.build_reference(0, [across](int p, int y, int x) {
    const int s = p == plane_luma ? 1 : 2;
    return static_cast<int16_t>(16 * moving_texture(across, s * x + 31 * p, s * y));
  });
  rig.fill_levels(rig.buffer(0).me_luma[0], rig.pitch(plane_luma),
                  rig.buffer(0).planes[plane_luma]);
  std::mt19937 noise(3);
  for (int p = 0; p < 3; ++p) {
    const int s = p == plane_luma ? 1 : 2;
    for (int32_t y = 0; y < rig.rows(p); ++y)
      for (int32_t x = 0; x < rig.cols(p); ++x) {
        int v = moving_texture(across, s * x + mx + 31 * p, s * y + my);
        if (p == plane_luma) v += static_cast<int>(noise() % 7) - 3;
        rig.source(p)[y * rig.pitch(p) + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
      }
  }
  rig.fill_levels(rig.source(plane_luma), rig.pitch(plane_luma), rig.ctx().source_levels);
  rig.share_settings();
}

TEST(HierarchicalSearchEdges, ReachBeyondEveryEdge) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  const int moves[4][2] = {{-24, 0}, {24, 0}, {0, -24}, {0, 24}};
  int reached[4] = {};  // runs whose blocks reach 10 samples beyond the edge, by move
  for (int32_t me_mode = 0; me_mode < 8; ++me_mode)
    for (bool qpel : {true, false})
      for (bool chroma : {false, true})
        for (int m = 0; m < 4; ++m) {
          const int* mv = moves[m];
          SCOPED_TRACE("me_mode " + std::to_string(me_mode) + " qpel " + std::to_string(qpel) +
                       " chroma " + std::to_string(chroma) + " move " + std::to_string(mv[0]) +
                       "," + std::to_string(mv[1]));
          hierarchy_rig rig(96, 64, 1, 2);
          rig.configure(me_mode, qpel, chroma);
          moving_scene(rig, mv[0], mv[1]);
          auto step = [&rig](thread_record* rec) {
            search_motion_hierarchical(&rig.analysis[static_cast<int>(rec->thread_index)],
                                       &rec->sync);
          };
          ASSERT_TRUE(test::run_in_lock_step(2, step));
          const int32_t W = rig.width, H = rig.height;
          int32_t widest = 0;  // quarter samples beyond the edge the picture leaves by
          for (int g = grid4; g <= grid64; ++g) {
            const int32_t side = 4 << g;
            for (int32_t row = 0; row < rig.ctx().grid_rows[g]; ++row)
              for (int32_t col = 0; col < rig.ctx().grid_cols[g]; ++col) {
                const motion_entry& e = rig.entry(0, g, rig.index(g, col, row));
                const int32_t x = side * col, y = side * row;
                const int32_t w = std::min(side, W - x), h = std::min(side, H - y);
                const int32_t left = -(4 * x + e.whole.x), up = -(4 * y + e.whole.y);
                const int32_t right = 4 * (x + w) + e.whole.x - 4 * W;
                const int32_t down = 4 * (y + h) + e.whole.y - 4 * H;
                const std::string at = "grid " + std::to_string(g) + " (" + std::to_string(col) +
                                       ", " + std::to_string(row) + ")";
                ASSERT_LE(left, x == 0 ? 40 : 32) << at;
                ASSERT_LE(up, y == 0 ? 40 : 32) << at;
                ASSERT_LE(right, x + w == W ? 40 : 32) << at;
                ASSERT_LE(down, y + h == H ? 40 : 32) << at;
                widest = std::max(widest, mv[0] < 0   ? left
                                          : mv[0] > 0 ? right
                                          : mv[1] < 0 ? up
                                                      : down);
              }
          }
          EXPECT_LE(widest, 40);
          reached[m] += widest == 40;
        }
  // Where the costs lead there, the last 2 samples are taken, at every edge.
  for (int m = 0; m < 4; ++m) EXPECT_GT(reached[m], 0) << "move " << m;
}

}  // namespace
}  // namespace vuk
