// The region helper and its source clamp: a read rectangle that touches the
// box edge passes unchanged, one sample further it is moved back onto the
// edge, for every plane, width class, case and fraction and each picture
// edge; hostile vectors land inside the box; the real kernels run on
// reference planes allocated exactly over the box.
#include "predict/mc_region.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/predict/pred_test_util.h"

namespace {

using namespace vuk;
using predtest::box_plane;
using predtest::call;
using predtest::fixture;
using predtest::recorded;

using luma_region_fn = void (*)(pred_context*, uint32_t, uint8_t, int32_t, int32_t, int32_t,
                                int16_t*, int32_t);
using chroma_region_fn = void (*)(pred_context*, uint32_t, uint8_t, int32_t, int32_t, int32_t,
                                  int16_t*, int16_t*, int32_t);

template <size_t... C>
constexpr std::array<luma_region_fn, sizeof...(C)> luma_regions(std::index_sequence<C...>) {
  return {&predict_luma_region<int(C)>...};
}
template <size_t... C>
constexpr std::array<chroma_region_fn, sizeof...(C)> chroma_regions(std::index_sequence<C...>) {
  return {&predict_chroma_region<int(C)>...};
}
constexpr auto luma_region_calls = luma_regions(std::make_index_sequence<mc_luma_class_count>());
constexpr auto chroma_region_calls =
    chroma_regions(std::make_index_sequence<chroma_col1_class + 1>());

// One region call of either plane: class (chroma 5 = one column), position,
// rows, the vector word, the reference byte.
struct region_call {
  bool chroma;
  int cls;
  int32_t row, col, rows;
  uint32_t vector;
  uint8_t ref;
};

int16_t sink[2][16 * 16];

void run(fixture& f, const region_call& r) {
  if (r.chroma)
    chroma_region_calls[size_t(r.cls)](f.ctx.get(), r.vector, r.ref, r.row, r.col, r.rows, sink[0],
                                       sink[1], 16);
  else
    luma_region_calls[size_t(r.cls)](f.ctx.get(), r.vector, r.ref, r.row, r.col, r.rows, sink[0],
                                     16);
}

int width_of(const region_call& r) {
  return r.chroma ? (r.cls == chroma_col1_class ? 1 : mc_chroma_width[r.cls])
                  : mc_luma_width[r.cls];
}
mc_read_extent extent_of(const region_call& r, int mcase) {
  if (!r.chroma) return mc_luma_read_extent_sse4[r.cls][mcase];
  return r.cls == chroma_col1_class ? mc_chroma_col1_extent(mcase)
                                    : mc_chroma_read_extent_sse4[r.cls][mcase];
}

enum edge { top, bottom, left, right };

// For each edge, the integer part that makes the read rectangle touch the
// box edge exactly, and the step that takes it one sample beyond.
std::pair<int32_t, int32_t> touching(const pred_box& b, const region_call& r,
                                     const mc_read_extent& e, edge side) {
  switch (side) {
    case top:
      return {b.first_row + e.above - r.row, -1};
    case bottom:
      return {b.last_row - e.below - (r.rows - 1) - r.row, 1};
    case left:
      return {b.first_col + e.left - r.col, -1};
    case right:
      return {b.last_col - e.right - (width_of(r) - 1) - r.col, 1};
  }
  return {};
}

TEST(McRegion, RectangleTouchingTheBoxIsKeptAndOneBeyondMovedBack) {
  for (int s = 0; s < 2; ++s) {
    fixture f(64, 48, predtest::recording_set(s));
    for (bool chroma : {false, true}) {
      const int classes = chroma ? chroma_col1_class + 1 : mc_luma_class_count;
      const int fr = chroma ? 8 : 4, shift = chroma ? 3 : 2;
      const pred_box& box = chroma ? f.ctx->chroma_box : f.ctx->luma_box;
      const box_plane& plane = f.refs[chroma ? 1 : 0][3];
      for (int cls = 0; cls < classes; ++cls) {
        for (int my = 0; my < fr; ++my) {
          for (int mx = 0; mx < fr; ++mx) {
            const int mcase = chroma ? chroma_mc_case[my][mx] : luma_mc_case[my][mx];
            for (edge side : {top, bottom, left, right}) {
              region_call r{chroma, cls, chroma ? 6 : 12, chroma ? 9 : 20, 3, 0, 3};
              const mc_read_extent e = extent_of(r, mcase);
              const auto [at, step] = touching(box, r, e, side);
              const bool vertical = side == top || side == bottom;
              for (int beyond = 0; beyond < 2; ++beyond) {
                const int32_t i = at + beyond * step;
                const int32_t iy = vertical ? i : 0, ix = vertical ? 0 : i;
                r.vector = pack_mv((ix << shift) + mx, (iy << shift) + my);
                recorded().clear();
                const uint32_t moved = f.ctx->clamp_count;
                run(f, r);
                SCOPED_TRACE("set " + std::to_string(s) + (chroma ? " chroma" : " luma") +
                             " class " + std::to_string(cls) + " fraction " + std::to_string(mx) +
                             "," + std::to_string(my) + " edge " + std::to_string(side) +
                             (beyond ? " beyond" : " touching"));
                ASSERT_EQ(recorded().size(), 1u);
                const call& c = recorded()[0];
                EXPECT_EQ(c.mcase, mcase);
                EXPECT_EQ(c.mx, mx);
                EXPECT_EQ(c.my, my);
                EXPECT_EQ(c.rows, r.rows);
                EXPECT_EQ(c.src_stride, plane.pitch);
                const auto [row, col] = plane.place(c.src[0]);
                EXPECT_EQ(row, r.row + (vertical ? at : 0));
                EXPECT_EQ(col, r.col + (vertical ? 0 : at));
                EXPECT_EQ(f.ctx->clamp_count - moved, uint32_t(beyond));
                if (chroma) {
                  EXPECT_EQ(c.src[1] - f.refs[2][3].origin, c.src[0] - plane.origin);
                }
              }
            }
          }
        }
      }
    }
  }
}

// The encoder's reach: a block touching a picture edge moves at most 10
// samples beyond it (40 quarter samples, 39 with a fraction), and windows
// write up to 8 luma (4 chroma) samples past the right and bottom edges and
// chroma rows -4..-1. A region of any class flush against the farthest
// position it can take at each edge, moved outward as far as the encoder
// goes with each fraction, is never moved.
TEST(McRegion, EncoderReachIsNeverMoved) {
  fixture f(64, 48, predtest::recording_set(1));
  for (bool chroma : {false, true}) {
    const int classes = chroma ? chroma_col1_class + 1 : mc_luma_class_count;
    const int fr = chroma ? 8 : 4;
    const int32_t w = chroma ? 32 : 64, h = chroma ? 24 : 48, over = chroma ? 4 : 8;
    for (int cls = 0; cls < classes; ++cls) {
      for (int frac = 0; frac < fr; ++frac) {
        // Farthest outward vectors with this fraction.
        const int32_t out_pos = 40 - ((40 - frac) & (fr - 1)), out_neg = -40 + frac;
        for (edge side : {top, bottom, left, right}) {
          for (int other = 0; other < fr; ++other) {
            region_call r{chroma, cls, 8, 8, 4, 0, 0};
            const int width = width_of(r);
            int32_t vx = other, vy = other;
            switch (side) {
              case top:
                r.row = chroma ? -4 : 0;
                vy = out_neg;
                break;
              case bottom:
                r.row = h + over - r.rows;
                vy = out_pos;
                break;
              case left:
                r.col = 0;
                vx = out_neg;
                break;
              case right:
                r.col = w + over - width;
                vx = out_pos;
                break;
            }
            r.vector = pack_mv(vx, vy);
            const uint32_t before = f.ctx->clamp_count;
            run(f, r);
            EXPECT_EQ(f.ctx->clamp_count, before)
                << (chroma ? "chroma" : "luma") << " class " << cls << " edge " << side
                << " vector " << vx << "," << vy;
          }
        }
      }
    }
  }
}

// Vectors at the ends of the 16-bit range, every class and case: the whole
// read rectangle lies in the box, of both chroma planes alike.
TEST(McRegion, HostileVectorsReadInsideTheBox) {
  const int32_t ends[] = {-32768, -32767, -32765, -1, 0, 3, 32764, 32766, 32767};
  fixture f(64, 48, predtest::recording_set(1));
  for (bool chroma : {false, true}) {
    const int classes = chroma ? chroma_col1_class + 1 : mc_luma_class_count;
    const pred_box& box = chroma ? f.ctx->chroma_box : f.ctx->luma_box;
    for (int cls = 0; cls < classes; ++cls) {
      for (int32_t vy : ends) {
        for (int32_t vx : ends) {
          for (int32_t row : {-4, 0, 20, 47}) {
            region_call r{chroma,           cls, chroma ? row / 2 : row,
                          chroma ? 30 : 60, 8,   pack_mv(vx, vy),
                          uint8_t(vx & 255)};
            recorded().clear();
            run(f, r);
            ASSERT_EQ(recorded().size(), 1u);
            const call& c = recorded()[0];
            const int ref = r.ref & 15;
            const box_plane& plane = f.refs[chroma ? 1 : 0][size_t(ref)];
            ASSERT_TRUE(plane.holds(c.src[0])) << "entry " << ref;
            const predtest::read_rect rr = predtest::read_rect_of(c, plane);
            SCOPED_TRACE((chroma ? "chroma class " : "luma class ") + std::to_string(cls) +
                         " vector " + std::to_string(vx) + "," + std::to_string(vy));
            EXPECT_GE(rr.first_row, box.first_row);
            EXPECT_LE(rr.last_row, box.last_row);
            EXPECT_GE(rr.first_col, box.first_col);
            EXPECT_LE(rr.last_col, box.last_col);
            if (chroma) {
              ASSERT_TRUE(f.refs[2][size_t(ref)].holds(c.src[1]));
              EXPECT_EQ(c.src[1] - f.refs[2][size_t(ref)].origin, c.src[0] - plane.origin);
            }
          }
        }
      }
    }
  }
}

// The same vectors through the real kernels of both sets, on reference
// planes that are each an allocation of exactly the box: a stray read shows
// under AddressSanitizer. Both sets give the same samples.
TEST(McRegion, HostileVectorsThroughTheKernels) {
  const int32_t ends[] = {-32768, -32767, -1, 0, 32766, 32767};
  std::mt19937 rng(7);
  fixture fc(64, 48, &pred_kernels_c), fs(64, 48, &pred_kernels_sse4);
  fc.fill_refs(rng, -32768, 32767);
  for (int k = 0; k < 3; ++k)
    for (size_t r = 0; r < 16; ++r)
      std::copy(fc.refs[k][r].mem.begin(), fc.refs[k][r].mem.end(), fs.refs[k][r].mem.begin());
  for (bool chroma : {false, true}) {
    const int classes = chroma ? chroma_col1_class + 1 : mc_luma_class_count;
    for (int cls = 0; cls < classes; ++cls)
      for (int32_t vy : ends)
        for (int32_t vx : ends) {
          const region_call r{chroma,           cls, chroma ? 20 : 40,
                              chroma ? 28 : 56, 5,   pack_mv(vx, vy),
                              uint8_t(vy & 255)};
          int16_t got[2][2][16 * 16];
          run(fc, r);
          std::copy(&sink[0][0], &sink[0][0] + 2 * 256, &got[0][0][0]);
          run(fs, r);
          std::copy(&sink[0][0], &sink[0][0] + 2 * 256, &got[1][0][0]);
          for (int p = 0; p < (chroma ? 2 : 1); ++p)
            for (int y = 0; y < r.rows; ++y)
              for (int x = 0; x < width_of(r); ++x)
                ASSERT_EQ(got[0][p][y * 16 + x], got[1][p][y * 16 + x])
                    << cls << " " << vx << "," << vy;
        }
  }
}

// The reference byte names entry byte & 15.
TEST(McRegion, ReferenceByteMasked) {
  fixture f(64, 48, predtest::recording_set(0));
  for (bool chroma : {false, true})
    for (int b = 0; b < 256; ++b) {
      recorded().clear();
      run(f, {chroma, 2, 8, 8, 4, pack_mv(5, -3), uint8_t(b)});
      ASSERT_EQ(recorded().size(), 1u);
      EXPECT_TRUE(f.refs[chroma ? 1 : 0][size_t(b & 15)].holds(recorded()[0].src[0])) << b;
    }
}

}  // namespace
