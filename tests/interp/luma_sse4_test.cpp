// The SIMD luma members: their constant tables, their read extents proven
// with guard pages, and the behaviours their callers rely on (flat sources,
// saturated intermediates, row pairs, fractions a member ignores). The sweep
// of every member against the scalar model is in interp_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "interp/interp.h"
#include "tests/interp/guarded_plane.h"
#include "tests/interp/interp_model.h"
#include "tests/interp/interp_test_util.h"

namespace vuk {
namespace {

using interp_model::pass;
using interp_test::kernel_set;
using interp_test::member_ref;
using interp_test::plane;

TEST(LumaSse4Tables, RearrangeTheFilter) {
  for (int p = 0; p < 4; ++p) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(luma_qpel_vpairs[p]) % 16, 0u);
    // Vector k holds the tap pair (2k, 2k + 1) in each of its four 32-bit lanes.
    for (int k = 0; k < 4; ++k)
      for (int lane = 0; lane < 4; ++lane)
        for (int j = 0; j < 2; ++j)
          EXPECT_EQ(luma_qpel_vpairs[p][8 * k + 2 * lane + j], luma_qpel_filter[p][2 * k + j])
              << "phase " << p << " vector " << k;
  }
  EXPECT_EQ(reinterpret_cast<uintptr_t>(luma_half_taps) % 16, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(luma_half_shuffle) % 16, 0u);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(luma_half_taps[k], luma_qpel_filter[2][k % 4]);
  // The shuffle moves samples 7, 6, 5, 4 of a window into lanes 0..3 and
  // clears lanes 4..7.
  for (int lane = 0; lane < 8; ++lane) {
    const uint8_t lo = luma_half_shuffle[2 * lane], hi = luma_half_shuffle[2 * lane + 1];
    if (lane < 4) {
      EXPECT_EQ(lo, 2 * (7 - lane));
      EXPECT_EQ(hi, 2 * (7 - lane) + 1);
    } else {
      EXPECT_TRUE((lo & 0x80) && (hi & 0x80)) << "lane " << lane;
    }
  }
}

TEST(LumaSse4Extents, CoverTheFilterMargin) {
  interp_test::expect_extents_cover_filter_margin(mc_luma_read_extent_sse4, mc_luma_width,
                                                  interp_model::luma);
}

// Fractions as callers pass them: 0 unfiltered, 2 half-sample, else `general`.
int fraction(pass p, int general) { return p == pass::none ? 0 : (p == pass::half ? 2 : general); }

// Every SIMD luma member reads nothing outside its extent: the rectangle is
// all that is readable, with a no-access page above, below and on the left or
// the right; the samples still match the model.
TEST(LumaSse4Extents, GuardPagesAgainstEveryEdge) {
  std::mt19937 rng(17);
  interp_test::guarded_plane src(16 + 7);
  ASSERT_TRUE(src.ok());
  for (int r = 0; r < mc_luma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const member_ref m{false, r, c};
      const int w = mc_luma_width[r];
      const mc_read_extent e = mc_luma_read_extent_sse4[r][c];
      const auto cp = interp_model::case_table[c];
      const int mx = fraction(cp.h, 3), my = fraction(cp.v, 1);
      for (int h = 1; h <= 16; ++h) {
        for (bool flush_right : {false, true}) {
          const int16_t* corner =
              src.open(e.above + h + e.below, e.left + w + e.right, flush_right, rng);
          ASSERT_NE(corner, nullptr);
          const int16_t* sp[2] = {corner + ptrdiff_t(e.above) * src.stride() + e.left, nullptr};
          std::vector<int16_t> out(size_t(w) * h), want(size_t(w) * h);
          int16_t* dp[2] = {out.data(), nullptr};
          interp_test::call_member(m, kernel_set::simd, sp, dp, src.stride(), w, mx, my, h);
          interp_model::block(interp_model::luma, sp[0], src.stride(), want.data(), w, w, h, c, mx,
                              my);
          EXPECT_EQ(out, want) << interp_test::name_of(m, kernel_set::simd) << " height " << h;
        }
      }
    }
  }
}

// Runs a SIMD luma member on a copy of `p` into a W x height block.
std::vector<int16_t> run_simd(const member_ref& m, const plane& p, int mx, int my, int height) {
  const int w = interp_test::width_of(m);
  std::vector<int16_t> out(size_t(w) * height);
  const int16_t* sp[2] = {p.origin(), nullptr};
  int16_t* dp[2] = {out.data(), nullptr};
  interp_test::call_member(m, kernel_set::simd, sp, dp, p.cols, w, mx, my, height);
  return out;
}

// A flat source of v gives v wherever no half-sample pass runs, and v limited
// to -16384..16384 where one does: each pair sum 2v saturates first.
TEST(LumaSse4Behaviour, FlatSources) {
  for (int v : {0, 1000, -1, 16383, 16384, -16384, 20000, -20000, 32767, -32768}) {
    for (int r = 0; r < mc_luma_class_count; ++r) {
      for (int c = 0; c < mc_case_count; ++c) {
        const member_ref m{false, r, c};
        plane src(mc_luma_width[r], 5, 8);
        std::fill(src.data.begin(), src.data.end(), int16_t(v));
        const auto cp = interp_model::case_table[c];
        const bool half = cp.h == pass::half || cp.v == pass::half;
        const int want = half ? std::clamp(v, -16384, 16384) : v;
        for (int mx = 0; mx < 4; ++mx)
          for (int my = 0; my < 4; ++my)
            for (int16_t got : run_simd(m, src, mx, my, 5))
              ASSERT_EQ(got, want) << interp_test::name_of(m, kernel_set::simd) << " flat " << v
                                   << " mx " << mx << " my " << my;
      }
    }
  }
}

// A vertical sum beyond the 16-bit range leaves an intermediate of exactly
// 32767 or -32768, which `hv` with mx 0 writes out unchanged.
TEST(LumaSse4Behaviour, SaturatedIntermediates) {
  static constexpr int16_t column[8] = {-32768, 32767, -32768, 32767, 32767, -32768, 32767, -32768};
  for (int r = 0; r < mc_luma_class_count; ++r) {
    const member_ref m{false, r, mc_hv};
    for (int sign : {1, -1}) {
      plane src(mc_luma_width[r], 2, 8);
      for (int k = 0; k < 8; ++k)
        for (int x = 0; x < mc_luma_width[r]; ++x)
          src.at(k - 3, x) = int16_t(sign > 0 ? column[k] : -1 - column[k]);
      const auto out = run_simd(m, src, 0, 1, 2);
      EXPECT_EQ(out[0], sign > 0 ? 32767 : -32768) << interp_test::name_of(m, kernel_set::simd);
      std::vector<int16_t> want(out.size());
      interp_model::block(interp_model::luma, src.origin(), src.cols, want.data(), mc_luma_width[r],
                          mc_luma_width[r], 2, mc_hv, 0, 1);
      EXPECT_EQ(out, want) << interp_test::name_of(m, kernel_set::simd);
    }
  }
}

// Rows come in pairs, the odd last row alone: the first rows of a taller
// call are the rows of a shorter one, for every member; height 0 writes
// nothing, because the height is tested before the pair loop.
TEST(LumaSse4Behaviour, OddHeightsRepeatTheRowsOfEvenOnes) {
  std::mt19937 rng(3);
  for (int r = 0; r < mc_luma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const member_ref m{false, r, c};
      const int w = mc_luma_width[r];
      plane src(w, 16, 8);
      interp_test::fill_plane(src, rng, interp_test::fill::full_range);
      const auto full = run_simd(m, src, 3, 1, 16);
      for (int h : {1, 3, 5, 15}) {
        const auto part = run_simd(m, src, 3, 1, h);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()))
            << interp_test::name_of(m, kernel_set::simd) << " height " << h;
      }
      int16_t untouched[16];
      std::fill(std::begin(untouched), std::end(untouched), int16_t(0x5A5A));
      mc_luma_kernels_sse4.kernel[r][c](src.origin(), untouched, src.cols, w, 3, 1, 0);
      EXPECT_TRUE(std::all_of(std::begin(untouched), std::end(untouched),
                              [](int16_t v) { return v == 0x5A5A; }))
          << interp_test::name_of(m, kernel_set::simd) << " height 0";
    }
  }
}

// Each member reads only the fractions of its filtered directions, and the
// half-sample passes read none: every other fraction leaves the output alone.
TEST(LumaSse4Behaviour, IgnoredFractionsChangeNothing) {
  std::mt19937 rng(21);
  for (int r = 0; r < mc_luma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const member_ref m{false, r, c};
      const auto cp = interp_model::case_table[c];
      plane src(mc_luma_width[r], 6, 8);
      interp_test::fill_plane(src, rng, interp_test::fill::full_range);
      const int base_mx = cp.h == pass::general ? 1 : 0, base_my = cp.v == pass::general ? 3 : 0;
      const auto base = run_simd(m, src, base_mx, base_my, 6);
      for (int f = 0; f < 4; ++f) {
        const int mx = cp.h == pass::general ? base_mx : f,
                  my = cp.v == pass::general ? base_my : f;
        EXPECT_EQ(run_simd(m, src, mx, my, 6), base)
            << interp_test::name_of(m, kernel_set::simd) << " mx " << mx << " my " << my;
      }
    }
  }
}

}  // namespace
}  // namespace vuk
