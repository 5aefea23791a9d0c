// Test support shared by the interpolation tests and the kernel-check
// families: one way to name and call a member of either plane kind, and
// source planes with margins.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/kernel_set.h"
#include "interp/interp.h"
#include "tests/interp/interp_model.h"

namespace vuk::interp_test {

using kernel_set = vuk::kernel_set;

// A slot of a catalogue: luma row = class 0..6, chroma row = class - 7.
struct member_ref {
  bool chroma;
  int row;
  int mc_case;
};

inline int width_of(const member_ref& m) {
  return m.chroma ? mc_chroma_width[m.row] : mc_luma_width[m.row];
}
inline const interp_model::filter& filter_of(const member_ref& m) {
  return m.chroma ? interp_model::chroma : interp_model::luma;
}
inline int planes_of(const member_ref& m) { return m.chroma ? 2 : 1; }
inline int fractions_of(const member_ref& m) { return m.chroma ? 8 : 4; }

inline std::string name_of(const member_ref& m, kernel_set set = kernel_set::portable) {
  static const char* const suffix[9] = {"copy",    "h",       "h_half",  "v", "v_half",
                                        "hv_half", "hhalf_v", "h_vhalf", "hv"};
  const int w = width_of(m);
  const bool shared = m.mc_case == mc_copy && w <= 3;
  return std::string(m.chroma ? "mc_chroma" : "mc_luma") + std::to_string(w) + "_" +
         suffix[m.mc_case] + (shared ? "" : (set == kernel_set::portable ? "_c" : "_sse4"));
}

// Every slot of both plane kinds.
inline std::vector<member_ref> all_members() {
  std::vector<member_ref> out;
  for (int r = 0; r < mc_luma_class_count; ++r)
    for (int c = 0; c < mc_case_count; ++c) out.push_back({false, r, c});
  for (int r = 0; r < mc_chroma_class_count; ++r)
    for (int c = 0; c < mc_case_count; ++c) out.push_back({true, r, c});
  return out;
}

inline void call_member(const member_ref& m, kernel_set set, const int16_t* const src[2],
                        int16_t* const dst[2], int32_t src_stride, int32_t dst_stride, int mx,
                        int my, int height) {
  if (m.chroma) {
    const auto& cat = set == kernel_set::portable ? mc_chroma_kernels_c : mc_chroma_kernels_sse4;
    cat.kernel[m.row][m.mc_case](src[0], dst[0], src[1], dst[1], src_stride, dst_stride, mx, my,
                                 height);
  } else {
    const auto& cat = set == kernel_set::portable ? mc_luma_kernels_c : mc_luma_kernels_sse4;
    cat.kernel[m.row][m.mc_case](src[0], dst[0], src_stride, dst_stride, mx, my, height);
  }
}

// A plane of `rows` x `cols` samples whose block origin lies `margin`
// samples in from the top-left corner.
struct plane {
  int rows = 0, cols = 0, margin = 0;
  std::vector<int16_t> data;
  plane(int block_w, int block_h, int m)
      : rows(block_h + 2 * m), cols(block_w + 2 * m), margin(m), data(size_t(rows) * cols) {}
  int16_t* origin() { return data.data() + ptrdiff_t(margin) * cols + margin; }
  const int16_t* origin() const { return data.data() + ptrdiff_t(margin) * cols + margin; }
  int16_t& at(int r, int c) { return origin()[ptrdiff_t(r) * cols + c]; }
};

enum class fill { full_range, extremes, moderate };

inline int16_t draw(std::mt19937& rng, fill f) {
  switch (f) {
    case fill::full_range:
      return static_cast<int16_t>(rng());
    case fill::moderate:
      return static_cast<int16_t>(int(rng() % 16384) - 8192);
    case fill::extremes: {
      static constexpr int16_t v[] = {-32768, 32767, -32768, 32767, -16384, 16384, 0};
      const uint32_t r = rng() % 8;
      return r < 7 ? v[r] : static_cast<int16_t>(rng());
    }
  }
  return 0;
}

inline void fill_plane(plane& p, std::mt19937& rng, fill f) {
  for (auto& s : p.data) s = draw(rng, f);
}

}  // namespace vuk::interp_test

namespace vuk::interp_test {

// A worked example: a source built on a zero plane (the same for Cb and Cr),
// one call of a member, and expected samples (row, column, value).
struct example {
  const char* what;
  member_ref member;
  int mx, my, height;
  void (*source)(plane&);
  std::vector<std::array<int, 3>> expect;
};

// Runs the member and the model; returns the first sample where either
// differs from the example, or "".
inline std::string run_example(const example& e, kernel_set set = kernel_set::portable) {
  const int w = width_of(e.member);
  std::vector<plane> src(2, plane(w, e.height, 8));
  for (auto& p : src) e.source(p);
  std::vector<int16_t> out[2] = {std::vector<int16_t>(size_t(w) * e.height),
                                 std::vector<int16_t>(size_t(w) * e.height)};
  const int16_t* sp[2] = {src[0].origin(), src[1].origin()};
  int16_t* dp[2] = {out[0].data(), out[1].data()};
  call_member(e.member, set, sp, dp, src[0].cols, w, e.mx, e.my, e.height);
  std::vector<int16_t> model(size_t(w) * e.height);
  interp_model::block(filter_of(e.member), sp[0], src[0].cols, model.data(), w, w, e.height,
                      e.member.mc_case, e.mx, e.my);
  for (const auto& [r, c, v] : e.expect) {
    for (int p = 0; p < planes_of(e.member); ++p) {
      const int got = out[p][size_t(r) * w + c];
      if (got != v)
        return std::string(e.what) + ": " + name_of(e.member, set) + " plane " + std::to_string(p) +
               " (" + std::to_string(r) + "," + std::to_string(c) + ") gives " +
               std::to_string(got) + ", want " + std::to_string(v);
    }
    if (model[size_t(r) * w + c] != v)
      return std::string(e.what) + ": the model gives " + std::to_string(model[size_t(r) * w + c]) +
             ", want " + std::to_string(v);
  }
  return {};
}

// The SIMD read extents of every member hold the portable members' rectangle
// (the block plus the filter margin), so one clamp serves both sets; the
// unfiltered directions read nothing beyond the block, and the copies read
// exactly the block.
template <int Classes>
void expect_extents_cover_filter_margin(const mc_read_extent (&extents)[Classes][mc_case_count],
                                        const int (&widths)[Classes],
                                        const interp_model::filter& flt) {
  for (int r = 0; r < Classes; ++r) {
    for (int c = 0; c < mc_case_count; ++c) {
      const mc_read_extent e = extents[r][c];
      const int w = widths[r];
      const auto rr = interp_model::read_rect(flt, c, w, 4);
      EXPECT_GE(e.left, -rr.left) << r << "," << c;
      EXPECT_GE(e.right, rr.right - (w - 1)) << r << "," << c;
      EXPECT_GE(e.above, -rr.top) << r << "," << c;
      EXPECT_GE(e.below, rr.bottom - 3) << r << "," << c;
      const auto cp = interp_model::case_table[c];
      if (cp.h == interp_model::pass::none) {
        EXPECT_EQ(e.left, 0) << r << "," << c;
      }
      if (cp.v == interp_model::pass::none) {
        EXPECT_TRUE(e.above == 0 && e.below == 0) << r << "," << c;
      }
      if (c == mc_copy) {
        EXPECT_EQ(e.right, 0) << r;
      }
    }
  }
}

}  // namespace vuk::interp_test
