// The one-column chroma kernel: column 0 of the 2-wide SIMD chroma member and
// the scalar model for every case and fraction, heights 1..8, full-range and
// extreme sources, both planes; its read extent against the model's.
#include "predict/chroma_col1.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/interp/interp_model.h"
#include "tests/interp/interp_test_util.h"

namespace {

using namespace vuk;
using interp_test::fill;
using interp_test::plane;

constexpr int two_wide = 4;  // catalogue row of the 2-wide chroma class

TEST(ChromaCol1, EqualsColumnZeroOfTheSimdMember) {
  std::mt19937 rng(59);
  for (fill f : {fill::full_range, fill::extremes, fill::moderate}) {
    for (int my = 0; my < 8; ++my) {
      for (int mx = 0; mx < 8; ++mx) {
        for (int height = 1; height <= 8; ++height) {
          std::vector<plane> src(2, plane(2, height, 8));
          for (plane& p : src) interp_test::fill_plane(p, rng, f);
          const int mcase = chroma_mc_case[my][mx];
          int16_t col[2][8], wide[2][16], model[8];
          mc_chroma_col1(src[0].origin(), col[0], src[1].origin(), col[1], src[0].cols, 1, mx, my,
                         height);
          mc_chroma_kernels_sse4.kernel[two_wide][mcase](src[0].origin(), wide[0], src[1].origin(),
                                                         wide[1], src[0].cols, 2, mx, my, height);
          for (int p = 0; p < 2; ++p) {
            interp_model::block(interp_model::chroma, src[p].origin(), src[p].cols, model, 1, 1,
                                height, mcase, mx, my);
            for (int r = 0; r < height; ++r) {
              ASSERT_EQ(col[p][r], wide[p][2 * r])
                  << "fill " << int(f) << " mx " << mx << " my " << my << " height " << height
                  << " plane " << p << " row " << r;
              ASSERT_EQ(col[p][r], model[r]) << mx << "," << my << " row " << r;
            }
          }
        }
      }
    }
  }
}

// The extent the clamp widens a one-column read by is the filter margin of
// the case's filtered directions, as the model reads.
TEST(ChromaCol1, ExtentIsTheFilterMargin) {
  for (int c = 0; c < mc_case_count; ++c) {
    const mc_read_extent e = mc_chroma_col1_extent(c);
    const interp_model::rect r = interp_model::read_rect(interp_model::chroma, c, 1, 1);
    EXPECT_EQ(e.left, -r.left) << c;
    EXPECT_EQ(e.right, r.right) << c;
    EXPECT_EQ(e.above, -r.top) << c;
    EXPECT_EQ(e.below, r.bottom) << c;
  }
}

}  // namespace
