// The sub-sample plane kernels on the worked examples: flat planes, an edge
// along the row, the double rounding of the vertical phases, the order of the
// two passes, the band's rows and the planes each member leaves alone, and
// the drivers' choice of member. Every example runs both forms.
#include "motion/subsample_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vuk;

// A 32 x 16 source with 16 samples of border on every side and sixteen 8-bit
// planes of the same geometry, prefilled with a marker.
struct plane_rig {
  static constexpr int w = 32, h = 16, border = 16, pitch = w + 2 * border;
  uint8_t marker;
  std::vector<int16_t> source = std::vector<int16_t>((h + 2 * border) * pitch, 0);
  std::vector<std::vector<uint8_t>> planes;
  std::vector<int16_t> scratch = std::vector<int16_t>(6 * pitch + 64);

  explicit plane_rig(uint8_t m = 0xC3)
      : marker(m), planes(16, std::vector<uint8_t>((h + 2 * border) * pitch, m)) {}

  int16_t* origin() { return source.data() + border * pitch + border; }
  int16_t& s(int y, int x) { return origin()[y * pitch + x]; }
  uint8_t& at(int plane, int y, int x) { return planes[plane][(border + y) * pitch + border + x]; }
  // Every source sample, borders included, from f(y, x).
  void fill(const std::function<int16_t(int, int)>& f) {
    for (int y = -border; y < h + border; ++y)
      for (int x = -border; x < w + border; ++x) s(y, x) = f(y, x);
  }
  void run(subsample_plane_kernel k, int first_row = 0, int row_pairs = h / 2) {
    uint8_t* p[16];
    for (int i = 0; i < 16; ++i) p[i] = &at(i, 0, 0);
    k(origin(), p, w, first_row, row_pairs, pitch, scratch.data() + 8);
  }
};

struct form {
  const subsample_plane_member* member;
  bool simd;
  subsample_plane_kernel fn() const { return simd ? member->simd : member->portable; }
  std::string name() const { return std::string(member->name) + (simd ? "_sse4" : "_c"); }
};

const subsample_plane_member& member(std::string_view name) {
  for (const subsample_plane_member& m : subsample_plane_members)
    if (m.name == name) return m;
  throw std::logic_error("no member");
}

std::vector<form> all_forms() {
  std::vector<form> out;
  for (const subsample_plane_member& m : subsample_plane_members)
    for (bool simd : {false, true}) out.push_back({&m, simd});
  return out;
}

std::vector<int> planes_of(const subsample_plane_member& m) {
  if (m.chroma) return {1, 2, 3};
  if (m.half_only) return {2, 8, 10};
  return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
}

TEST(SubsamplePlanes, FlatSourcesGiveTheirValueInEveryPlane) {
  for (const form& f : all_forms())
    for (int v : {0, 1, 77, 128, 254, 255}) {
      SCOPED_TRACE(f.name() + " v " + std::to_string(v));
      plane_rig r;
      r.fill([&](int, int) { return static_cast<int16_t>(16 * v); });
      r.run(f.fn());
      for (int plane : planes_of(*f.member))
        for (int y = 0; y < plane_rig::h; ++y)
          for (int x = 0; x < plane_rig::w; ++x) ASSERT_EQ(r.at(plane, y, x), v) << plane;
    }
  for (const form& f : all_forms()) {
    plane_rig r;
    r.fill([](int, int) { return int16_t{4095}; });
    r.run(f.fn());
    for (int plane : planes_of(*f.member)) EXPECT_EQ(r.at(plane, 5, 9), 255) << f.name();
  }
}

// Rows that are 0 up to column 7 and 4095 from column 8 on.
int16_t step_at_8(int, int x) { return x < 8 ? 0 : 4095; }

TEST(SubsamplePlanes, AnEdgeAlongTheRow) {
  struct edge_case {
    std::string_view member;
    int plane, first_col;
    std::vector<int> values;
  };
  const edge_case cases[] = {
      {"me_luma_qpel_planes", 1, 4, {0, 5, 0, 56, 255, 248, 255}},
      {"me_luma_qpel_planes_4tap", 1, 6, {0, 56, 255}},
      {"me_luma_halfpel_planes", 2, 4, {0, 9, 0, 128, 255, 247, 255}},
      {"me_luma_halfpel_planes_4tap", 2, 6, {0, 128, 255}},
      {"me_luma_qpel_planes", 2, 4, {0, 9, 0, 128, 255, 247, 255}},
      {"me_chroma_halfpel_planes", 1, 6, {0, 128, 255}},
      // The vertical filter leaves the edge as it is; the two-dimensional
      // planes then filter the intermediate along the row.
      {"me_luma_qpel_planes", 4, 6, {0, 0, 255, 255}},
      {"me_luma_qpel_planes", 9, 4, {0, 5, 0, 56, 255, 248, 255}},
      {"me_luma_halfpel_planes_4tap", 10, 6, {0, 128, 255}},
  };
  for (const edge_case& c : cases)
    for (bool simd : {false, true}) {
      const form f{&member(c.member), simd};
      SCOPED_TRACE(f.name() + " plane " + std::to_string(c.plane));
      plane_rig r;
      r.fill(step_at_8);
      r.run(f.fn());
      for (int y : {0, 7, 15})
        for (size_t i = 0; i < c.values.size(); ++i)
          EXPECT_EQ(r.at(c.plane, y, c.first_col + static_cast<int>(i)), c.values[i])
              << "row " << y << " column " << c.first_col + i;
    }
}

// The vertical phases round twice: to the 16x scale, then to 8 bits.
TEST(SubsamplePlanes, VerticalPhasesRoundTheIntermediate) {
  struct column_case {
    std::string_view member;
    int plane;
    int16_t upper, lower;  // rows 4 and 5; every other row 0
    int expected;          // at row 4
  };
  const column_case cases[] = {
      {"me_luma_halfpel_planes_4tap", 8, 7, 7, 1},  // t = 8; one rounding of 504 gives 0
      {"me_chroma_halfpel_planes", 2, 7, 7, 1},
      {"me_luma_halfpel_planes", 8, 150, 150, 12},  // t = 184; one rounding gives 11
      {"me_luma_qpel_planes", 8, 150, 150, 12},
      {"me_luma_qpel_planes", 4, 16, 34, 2},  // one rounding of 6062 gives 1
  };
  for (const column_case& c : cases)
    for (bool simd : {false, true}) {
      const form f{&member(c.member), simd};
      SCOPED_TRACE(f.name());
      plane_rig r;
      r.fill([&](int y, int) -> int16_t { return y == 4 ? c.upper : y == 5 ? c.lower : 0; });
      r.run(f.fn());
      EXPECT_EQ(r.at(c.plane, 4, 11), c.expected);
    }
}

// Vertical first: four samples whose horizontal-first filtering gives 122.
TEST(SubsamplePlanes, TheTwoDimensionalPhaseFiltersTheVerticalIntermediate) {
  for (bool simd : {false, true}) {
    const form f{&member("me_luma_qpel_planes"), simd};
    plane_rig r;
    r.s(6, 10) = 912;
    r.s(6, 11) = 1232;
    r.s(7, 10) = 2208;
    r.s(7, 11) = 816;
    r.run(f.fn());
    EXPECT_EQ(r.at(10, 6, 10), 121) << f.name();
  }
}

// A band writes its own rows of its own planes: nothing above or below it,
// no other plane, and nothing left of column 0 or right of the picture but
// the SIMD form's eight columns of the vertical-only planes.
TEST(SubsamplePlanes, ABandWritesItsRowsOfItsPlanesOnly) {
  for (const form& f : all_forms())
    for (int first_row : {0, 6, 14}) {
      SCOPED_TRACE(f.name() + " first row " + std::to_string(first_row));
      // Two runs over planes holding different markers: a byte the member
      // writes is equal in both, a byte it leaves holds its marker.
      plane_rig a(0xC3), b(0x3C);
      for (plane_rig* r : {&a, &b}) {
        r->fill([](int y, int x) { return static_cast<int16_t>(37 * x + 101 * y + 300); });
        r->run(f.fn(), first_row, 1);
      }
      const std::vector<int> written = planes_of(*f.member);
      const auto vertical_only = [&](int plane) {
        return f.member->chroma ? plane == 2 : plane % 4 == 0;
      };
      for (int plane = 0; plane < 16; ++plane) {
        const bool listed = std::find(written.begin(), written.end(), plane) != written.end();
        for (int y = -plane_rig::border; y < plane_rig::h + plane_rig::border; ++y)
          for (int x = -plane_rig::border; x < plane_rig::w + plane_rig::border; ++x) {
            const bool in_band = listed && y >= first_row && y < first_row + 2;
            const int right =
                in_band && f.simd && vertical_only(plane) ? plane_rig::w + 8 : plane_rig::w;
            if (in_band && x >= 0 && x < right) {
              ASSERT_EQ(a.at(plane, y, x), b.at(plane, y, x)) << plane << " " << y << "," << x;
            } else {
              ASSERT_EQ(a.at(plane, y, x), a.marker) << plane << " " << y << "," << x;
              ASSERT_EQ(b.at(plane, y, x), b.marker) << plane << " " << y << "," << x;
            }
          }
      }
    }
}

// The band reads the source rows beyond the picture from its border: a
// band at the top sees rows -3..-1 (4-tap: -1), one at the bottom rows up to
// 4 (4-tap: 2) below the last row.
TEST(SubsamplePlanes, EdgeBandsReadTheSourceBorder) {
  for (const form& f : all_forms()) {
    SCOPED_TRACE(f.name());
    const int above = subsample_rows_above(f.member->taps);
    const int below = subsample_rows_below(f.member->taps);
    const int vertical = f.member->chroma ? 2 : 8;
    for (int far_row : {-above, plane_rig::h - 1 + below}) {
      const int first = far_row < 0 ? 0 : plane_rig::h - 2;
      const int beyond_row = far_row < 0 ? far_row - 1 : far_row + 1;
      plane_rig quiet, loud, beyond;
      loud.fill([&](int y, int) -> int16_t { return y == far_row ? -4000 : 0; });
      beyond.fill([&](int y, int) -> int16_t { return y == beyond_row ? -4000 : 0; });
      for (plane_rig* r : {&quiet, &loud, &beyond}) r->run(f.fn(), first, 1);
      const int edge_row = far_row < 0 ? 0 : plane_rig::h - 1;
      EXPECT_NE(quiet.at(vertical, edge_row, 3), loud.at(vertical, edge_row, 3)) << far_row;
      // One row further out is never read.
      for (int plane : planes_of(*f.member))
        for (int y = first; y < first + 2; ++y)
          EXPECT_EQ(beyond.at(plane, y, 3), quiet.at(plane, y, 3)) << plane << " " << y;
    }
  }
}

TEST(SubsamplePlanes, DriversChooseTheirMemberByModeAndKernelSet) {
  struct choice_case {
    plane_driver driver;
    int32_t mode;
    std::string_view member;
  };
  const choice_case cases[] = {
      {plane_driver::luma_qpel, 0, "me_luma_qpel_planes_4tap"},
      {plane_driver::luma_qpel, 2, "me_luma_qpel_planes_4tap"},
      {plane_driver::luma_qpel, 3, "me_luma_qpel_planes"},
      {plane_driver::luma_qpel, 7, "me_luma_qpel_planes"},
      {plane_driver::luma_qpel, -1, "me_luma_qpel_planes"},
      {plane_driver::luma_hpel, 0, "me_luma_halfpel_planes_4tap"},
      {plane_driver::luma_hpel, 3, "me_luma_halfpel_planes_4tap"},
      {plane_driver::luma_hpel, 4, "me_luma_halfpel_planes"},
      {plane_driver::luma_hpel, 7, "me_luma_halfpel_planes"},
      {plane_driver::luma_hpel, -3, "me_luma_halfpel_planes"},
      {plane_driver::chroma, 0, "me_chroma_halfpel_planes"},
      {plane_driver::chroma, 7, "me_chroma_halfpel_planes"},
  };
  for (const choice_case& c : cases) {
    const subsample_plane_member& m = member(c.member);
    EXPECT_EQ(subsample_kernel_for(c.driver, c.mode, kernel_set::simd), m.simd) << c.mode;
    EXPECT_EQ(subsample_kernel_for(c.driver, c.mode, kernel_set::portable), m.portable) << c.mode;
  }
}

}  // namespace
