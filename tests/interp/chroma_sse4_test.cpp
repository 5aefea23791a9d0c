// The SIMD chroma members: their constant tables, their place in the SIMD
// catalogue, and their read extents proven with guard pages (every edge, and
// that each extent is reached). The sweep of every member against the scalar
// model, the flat sources, the equivalences and the Cb/Cr independence run on
// both sets in interp_test.cpp; the worked examples in chroma_c_test.cpp.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <set>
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

template <class T>
bool aligned16(const T* p) {
  return reinterpret_cast<uintptr_t>(p) % 16 == 0;
}

TEST(ChromaSse4Tables, RearrangeTheFilter) {
  for (int p = 0; p < 8; ++p) {
    EXPECT_TRUE(aligned16(chroma_epel_vpairs[p]) && aligned16(chroma_epel_vpairs[p] + 8)) << p;
    // Lanes 0..3 hold the pair (t0, t1), lanes 4..7 the pair (t2, t3).
    for (int lane = 0; lane < 8; ++lane)
      for (int j = 0; j < 2; ++j)
        EXPECT_EQ(chroma_epel_vpairs[p][2 * lane + j], chroma_epel_filter[p][2 * (lane / 4) + j])
            << "phase " << p << " lane " << lane;
  }
  EXPECT_TRUE(aligned16(chroma_half_taps));
  // Outer pair weight t0 (= t3), inner pair weight t1 (= t2) of the half phase.
  for (int k = 0; k < 8; ++k) EXPECT_EQ(chroma_half_taps[k], chroma_epel_filter[4][k % 2]);
}

// Every slot of the SIMD set holds a member of its own, distinct from every
// portable member, except the two shared copies.
TEST(ChromaSse4Catalogue, HoldsTheSimdMembers) {
  std::set<mc_chroma_fn> portable, simd;
  for (int r = 0; r < mc_chroma_class_count; ++r)
    for (int c = 0; c < mc_case_count; ++c) portable.insert(mc_chroma_kernels_c.kernel[r][c]);
  for (int r = 0; r < mc_chroma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const mc_chroma_fn k = mc_chroma_kernels_sse4.kernel[r][c];
      ASSERT_NE(k, nullptr);
      const bool shared = c == mc_copy && mc_chroma_width[r] <= 3;
      EXPECT_EQ(portable.count(k), shared ? 1u : 0u) << r << "," << c;
      if (!shared) {
        EXPECT_TRUE(simd.insert(k).second) << r << "," << c << " appears twice";
      }
    }
  }
  EXPECT_EQ(simd.size(), 43u);
  EXPECT_EQ(mc_chroma_kernels_sse4.kernel[0][mc_copy], &mc_chroma8_copy_sse4);
  EXPECT_EQ(mc_chroma_kernels_sse4.kernel[0][mc_hv], &mc_chroma8_hv_sse4);
  EXPECT_EQ(mc_chroma_kernels_sse4.kernel[1][mc_h_vhalf], &mc_chroma5_h_vhalf_sse4);
  EXPECT_EQ(mc_chroma_kernels_sse4.kernel[2][mc_v_half], &mc_chroma4_v_half_sse4);
  EXPECT_EQ(mc_chroma_kernels_sse4.kernel[3][mc_hhalf_v], &mc_chroma3_hhalf_v_sse4);
  EXPECT_EQ(mc_chroma_kernels_sse4.kernel[4][mc_h_half], &mc_chroma2_h_half_sse4);
}

// Height 0 (never passed by callers) writes nothing in either plane.
TEST(ChromaSse4Catalogue, HeightZeroWritesNothing) {
  interp_test::plane src(8, 1, 8);
  for (int r = 0; r < mc_chroma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      std::vector<int16_t> out[2] = {std::vector<int16_t>(16, 7), std::vector<int16_t>(16, 7)};
      mc_chroma_kernels_sse4.kernel[r][c](src.origin(), out[0].data(), src.origin(), out[1].data(),
                                          src.cols, 8, 3, 5, 0);
      EXPECT_EQ(out[0], std::vector<int16_t>(16, 7)) << r << "," << c;
      EXPECT_EQ(out[1], std::vector<int16_t>(16, 7)) << r << "," << c;
    }
  }
}

TEST(ChromaSse4Extents, CoverTheFilterMargin) {
  interp_test::expect_extents_cover_filter_margin(mc_chroma_read_extent_sse4, mc_chroma_width,
                                                  interp_model::chroma);
}

// Fractions as callers pass them: 0 unfiltered, 4 half-sample, else `general`.
int fraction(pass p, int general) { return p == pass::none ? 0 : (p == pass::half ? 4 : general); }

// Both planes of one call, each readable only inside a rectangle.
struct guarded_pair {
  interp_test::guarded_plane plane[2] = {interp_test::guarded_plane(16 + 3),
                                         interp_test::guarded_plane(16 + 3)};
  // Opens the block plus `e` around it in both planes (flush against the
  // left or the right guard) and returns the two block origins.
  bool open(const mc_read_extent& e, int w, int h, bool flush_right, std::mt19937& rng,
            const int16_t* (&origin)[2]) {
    for (int p = 0; p < 2; ++p) {
      const int16_t* corner =
          plane[p].open(e.above + h + e.below, e.left + w + e.right, flush_right, rng);
      if (!corner) return false;
      origin[p] = corner + ptrdiff_t(e.above) * plane[p].stride() + e.left;
    }
    return true;
  }
  int32_t stride() const { return plane[0].stride(); }
};

// Every SIMD member reads nothing outside its extent: the rectangle is all
// that is readable, with a no-access page above, below and on the left or the
// right; both planes still match the model. (The portable members read their
// filter margin, which the extent holds: see InterpReadRect.)
TEST(ChromaSse4Extents, GuardPagesAgainstEveryEdge) {
  std::mt19937 rng(19);
  guarded_pair src;
  ASSERT_TRUE(src.plane[0].ok() && src.plane[1].ok());
  for (int r = 0; r < mc_chroma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const member_ref m{true, r, c};
      const int w = mc_chroma_width[r];
      const auto cp = interp_model::case_table[c];
      const int mx = fraction(cp.h, 7), my = fraction(cp.v, 2);
      for (int h = 1; h <= 16; ++h) {
        for (bool flush_right : {false, true}) {
          const int16_t* sp[2];
          ASSERT_TRUE(src.open(mc_chroma_read_extent_sse4[r][c], w, h, flush_right, rng, sp));
          std::vector<int16_t> out[2] = {std::vector<int16_t>(size_t(w) * h),
                                         std::vector<int16_t>(size_t(w) * h)};
          int16_t* dp[2] = {out[0].data(), out[1].data()};
          interp_test::call_member(m, kernel_set::simd, sp, dp, src.stride(), w, mx, my, h);
          for (int p = 0; p < 2; ++p) {
            std::vector<int16_t> want(size_t(w) * h);
            interp_model::block(interp_model::chroma, sp[p], src.stride(), want.data(), w, w, h, c,
                                mx, my);
            EXPECT_EQ(out[p], want)
                << interp_test::name_of(m, kernel_set::simd) << " plane " << p << " height " << h;
          }
        }
      }
    }
  }
}

// In a death test's child: a fault ends the process at once with this code,
// before any sanitizer report.
constexpr int fault_exit = 77;
void exit_on_fault(int) { _exit(fault_exit); }

void call_expecting_fault(mc_chroma_fn k, const int16_t* const (&src)[2], int32_t src_stride,
                          int mx, int my, int height) {
  struct sigaction sa {};
  sa.sa_handler = exit_on_fault;
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
  std::vector<int16_t> out[2] = {std::vector<int16_t>(size_t(8) * height),
                                 std::vector<int16_t>(size_t(8) * height)};
  k(src[0], out[0].data(), src[1], out[1].data(), src_stride, 8, mx, my, height);
}

// Each extent is reached: with one side of the rectangle one sample (or row)
// short, the SIMD member runs into the guard page. Among others this shows
// the width-8 two-pass members reading column -2.
TEST(ChromaSse4ExtentsDeathTest, EverySideIsReached) {
  std::mt19937 rng(23);
  guarded_pair src;
  ASSERT_TRUE(src.plane[0].ok() && src.plane[1].ok());
  constexpr int h = 3;  // one row pair and the odd last row
  for (int r = 0; r < mc_chroma_class_count; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const mc_read_extent full = mc_chroma_read_extent_sse4[r][c];
      const int w = mc_chroma_width[r];
      const auto cp = interp_model::case_table[c];
      const int mx = fraction(cp.h, 3), my = fraction(cp.v, 5);
      const mc_chroma_fn k = mc_chroma_kernels_sse4.kernel[r][c];
      int8_t mc_read_extent::*const sides[4] = {&mc_read_extent::left, &mc_read_extent::right,
                                                &mc_read_extent::above, &mc_read_extent::below};
      for (int s = 0; s < 4; ++s) {
        if (full.*sides[s] == 0) continue;
        mc_read_extent shrunk = full;
        --(shrunk.*sides[s]);
        const int16_t* sp[2];
        // The right side needs the rectangle flush against the right guard.
        ASSERT_TRUE(src.open(shrunk, w, h, s == 1, rng, sp));
        EXPECT_EXIT(call_expecting_fault(k, sp, src.stride(), mx, my, h),
                    testing::ExitedWithCode(fault_exit), "")
            << interp_test::name_of({true, r, c}, kernel_set::simd) << " side " << s;
      }
    }
  }
}

}  // namespace
}  // namespace vuk
