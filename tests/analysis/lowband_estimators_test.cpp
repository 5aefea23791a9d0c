#include "analysis/lowband_estimators.h"
#include "analysis/lowband_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vuk {
namespace {

// A source and a residual plane of 40 x 40 samples around a node at
// (16, 16), the plane context's bands pointed at it as the callers do: cell
// bands at rows -4, 0, +4 and group bands at rows -8 .. +8.
struct estimator_planes {
  static constexpr int pitch = 40, origin = 16;
  std::vector<int16_t> source = std::vector<int16_t>(pitch * pitch, 0);
  std::vector<int16_t> residual = std::vector<int16_t>(pitch * pitch, 0);
  std::unique_ptr<plane_analysis_context> p = std::make_unique<plane_analysis_context>();

  explicit estimator_planes(kernel_set set = kernel_set::portable) {
    p->lowband = lowband_kernels_for(set);
    p->level_context.cell_src_pitch = pitch;
    p->level_context.cell_src_pitch3 = 3 * pitch;
    for (int k = 0; k < 3; ++k) {
      p->src_band[k] = at(source, 4 * k - 4, 0);
      p->res_band[k] = at(residual, 4 * k - 4, 0);
    }
    for (int k = 0; k < 5; ++k) {
      p->group_src_band[k] = at(source, 4 * k - 8, 0);
      p->group_res_band[k] = at(residual, 4 * k - 8, 0);
    }
  }
  int16_t* at(std::vector<int16_t>& plane, int r, int c) {
    return plane.data() + (origin + r) * pitch + origin + c;
  }
  void fill(std::vector<int16_t>& plane, const std::function<int16_t(int, int)>& f) {
    for (int r = -origin; r < pitch - origin; ++r)
      for (int c = -origin; c < pitch - origin; ++c) *at(plane, r, c) = f(r, c);
  }
};

using estimator = void (*)(plane_analysis_context*, mode_candidate*);
struct estimator_case {
  const char* name;
  estimator fn;
  bool inter;
  int count;  // values it writes
};
constexpr kernel_set both_sets[] = {kernel_set::portable, kernel_set::simd};

const estimator_case estimators[] = {
    {"vert", estimate_vert_params, false, 2},
    {"gor", estimate_gor_params, false, 2},
    {"diag_r", estimate_diag_r_params, false, 2},
    {"diag_l", estimate_diag_l_params, false, 2},
    {"group_vert4", estimate_group_vert4_params, false, 4},
    {"group_gor4", estimate_group_gor4_params, false, 4},
    {"vert_inter", estimate_vert_params_inter, true, 2},
    {"gor_inter", estimate_gor_params_inter, true, 2},
    {"diag_r_inter", estimate_diag_r_params_inter, true, 2},
    {"diag_l_inter", estimate_diag_l_params_inter, true, 2},
    {"group_vert4_inter", estimate_group_vert4_params_inter, true, 4},
    {"group_gor4_inter", estimate_group_gor4_params_inter, true, 4},
};

TEST(LowbandEstimators, DiagKernelSumsTo32768AndIsSymmetric) {
  int32_t sum = 0;
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      sum += diag_lowband_kernel[r][c];
      EXPECT_EQ(diag_lowband_kernel[r][c], diag_lowband_kernel[c][r]) << r << " " << c;
    }
  }
  EXPECT_EQ(sum, 32768);
  EXPECT_EQ(diag_lowband_kernel[4][4], 7040);   // K(0, 0)
  EXPECT_EQ(diag_lowband_kernel[3][7], 0);      // K(-1, +3)
  EXPECT_EQ(diag_lowband_kernel[2][7], -1045);  // K(-2, +3)
  EXPECT_EQ(diag_lowband_kernel[9][3], 20);     // K(+5, -1)
}

// A flat plane estimates its level in every estimator, on the plane each
// form reads (the other holds a different level). Levels up to 16383 in
// magnitude: the pair sums saturate beyond.
TEST(LowbandEstimators, FlatPlanesGiveTheirLevel) {
  for (const kernel_set set : both_sets)
  for (int16_t level : {0, 2048, 16383, -16384, -5000, 1}) {
    SCOPED_TRACE(static_cast<int>(set));
    estimator_planes e(set);
    e.fill(e.source, [&](int, int) { return level; });
    e.fill(e.residual, [&](int, int) { return static_cast<int16_t>(level / 2 + 77); });
    for (const estimator_case& ec : estimators) {
      mode_candidate cand{};
      ec.fn(e.p.get(), &cand);
      const int16_t expected = ec.inter ? static_cast<int16_t>(level / 2 + 77) : level;
      for (int i = 0; i < ec.count; ++i) EXPECT_EQ(cand.values[i], expected) << ec.name << " " << i;
    }
  }
}

// The correction switch: a step of d between rows -3 and -2 (columns for
// Gor; rows -5 and -4 for the group forms) keeps the correction -3d up to
// 513 (512 for the four-to-one filter) and drops it from 514 (513) on, on
// either side of the cell.
TEST(LowbandEstimators, CorrectionSwitchAtTheStepThresholds) {
  const int16_t v = 1000;
  const struct {
    estimator fn;
    bool along_rows;  // the filter runs down the columns
    int count;
    int edge;  // first row (column) of the step on the far side
    int keep_up_to;
  } cases[] = {
      {estimate_vert_params, true, 2, -3, 513},
      {estimate_gor_params, false, 2, -3, 513},
      {estimate_group_vert4_params, true, 4, -5, 512},
      {estimate_group_gor4_params, false, 4, -5, 512},
  };
  for (const kernel_set set : both_sets)
  for (const auto& c : cases) {
    for (bool after : {false, true}) {
      for (int d : {c.keep_up_to - 1, c.keep_up_to, c.keep_up_to + 1, c.keep_up_to + 40}) {
        SCOPED_TRACE(static_cast<int>(set));
        estimator_planes e(set);
        // Before the cell: rows <= edge get v + d; after: the mirror image
        // (rows >= 1 - edge for a cell, 3 - edge for a group).
        const int last = c.count == 2 ? 1 : 3;
        e.fill(e.source, [&](int r, int col) {
          const int k = c.along_rows ? r : col;
          const bool stepped = after ? k >= last - c.edge : k <= c.edge;
          return static_cast<int16_t>(stepped ? v + d : v);
        });
        mode_candidate cand{};
        c.fn(e.p.get(), &cand);
        const int16_t kept = static_cast<int16_t>((256 * v - 3 * d + 128) >> 8);
        for (int i = 0; i < c.count; ++i) {
          EXPECT_EQ(cand.values[i], d <= c.keep_up_to ? kept : v)
              << c.count << " after " << after << " d " << d << " value " << i;
        }
      }
    }
  }
}

// Orientation: a ramp across the columns gives Vert its two columns and Gor
// the mean along each row; a ramp down the rows the other way round.
TEST(LowbandEstimators, VertTakesColumnsGorTakesRows) {
  for (const kernel_set set : both_sets) {
  SCOPED_TRACE(static_cast<int>(set));
  estimator_planes e(set);
  e.fill(e.source, [](int, int c) { return static_cast<int16_t>(100 * c); });
  mode_candidate vert{}, gor{};
  estimate_vert_params(e.p.get(), &vert);
  estimate_gor_params(e.p.get(), &gor);
  EXPECT_EQ(vert.values[0], 0);
  EXPECT_EQ(vert.values[1], 100);
  EXPECT_EQ(gor.values[0], 50);
  EXPECT_EQ(gor.values[1], 50);
  e.fill(e.source, [](int r, int) { return static_cast<int16_t>(100 * r); });
  mode_candidate g4{}, v4{};
  estimate_group_gor4_params(e.p.get(), &g4);
  estimate_group_vert4_params(e.p.get(), &v4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(g4.values[i], 100 * i) << i;
    EXPECT_EQ(v4.values[i], 150) << i;  // the mean of rows 0..3
  }
  }
}

// An impulse at each window position weighs in with the kernel entry the
// shape names: DiagR a K(r, c), b K(1 - r, 1 - c); DiagL a K(1 - r, c),
// b K(r, 1 - c). Samples outside the window weigh nothing.
TEST(LowbandEstimators, DiagonalWeightsByPosition) {
  const auto K = [](int r, int c) -> int32_t {
    if (r < -4 || r > 5 || c < -4 || c > 5) return 0;
    return diag_lowband_kernel[r + 4][c + 4];
  };
  const int16_t x = 4096;
  for (int r = -6; r <= 7; ++r) {
    for (int c = -6; c <= 7; ++c) {
      estimator_planes e;
      *e.at(e.source, r, c) = x;
      mode_candidate dr{}, dl{};
      estimate_diag_r_params(e.p.get(), &dr);
      estimate_diag_l_params(e.p.get(), &dl);
      const auto w = [&](int32_t k) { return static_cast<int16_t>((k * x + 16384) >> 15); };
      EXPECT_EQ(dr.values[0], w(K(r, c))) << r << " " << c;
      EXPECT_EQ(dr.values[1], w(K(1 - r, 1 - c))) << r << " " << c;
      EXPECT_EQ(dl.values[0], w(K(1 - r, c))) << r << " " << c;
      EXPECT_EQ(dl.values[1], w(K(r, 1 - c))) << r << " " << c;
    }
  }
}

// Diagonal results saturate: extreme samples aligned with the kernel's signs
// (the one-dimensional filters stay within range on saturated pairs).
TEST(LowbandEstimators, ResultsSaturate) {
  estimator_planes e;
  e.fill(e.source, [](int r, int c) {
    const int32_t k =
        (r >= -4 && r <= 5 && c >= -4 && c <= 5) ? diag_lowband_kernel[r + 4][c + 4] : 0;
    return static_cast<int16_t>(k > 0 ? 32767 : -32768);
  });
  mode_candidate dr{};
  estimate_diag_r_params(e.p.get(), &dr);
  EXPECT_EQ(dr.values[0], 32767);
  // The negative half saturates too.
  e.fill(e.source, [](int r, int c) {
    const int32_t k =
        (r >= -4 && r <= 5 && c >= -4 && c <= 5) ? diag_lowband_kernel[r + 4][c + 4] : 0;
    return static_cast<int16_t>(k > 0 ? -32768 : 32767);
  });
  estimate_diag_r_params(e.p.get(), &dr);
  EXPECT_EQ(dr.values[0], -32768);
}

// The group bands: five rows 4 apart around the node's group of the
// macroblock's source and residual blocks, by node position.
TEST(LowbandEstimators, GroupBandsFollowTheNodePosition) {
  auto p = std::make_unique<plane_analysis_context>();
  std::vector<int16_t> src(4096), res(4096);
  for (int level = 0; level < 2; ++level) {
    const uint32_t pitch = level == 0 ? 96 : 64;
    for (int r = 0; r < 16; ++r) p->row_offset[level][r] = r * pitch;
  }
  p->at_mb.source_pyramid[0] = src.data() + 1000;
  p->at_mb.residual_pyramid[0] = res.data() + 1000;
  p->at_mb.source_pyramid[1] = src.data() + 2000;
  p->at_mb.residual_pyramid[1] = res.data() + 2000;
  const struct {
    void (*set)(plane_analysis_context*);
    int level, x, y;
  } cases[] = {{set_group_bands_luma8, 1, 1, 0},
               {set_group_bands_luma8, 1, 0, 1},
               {set_group_bands_luma4, 0, 3, 2},
               {set_group_bands_chroma4, 0, 1, 1}};
  for (const auto& c : cases) {
    p->node_position[0] = c.x;
    p->node_position[1] = c.y;
    c.set(p.get());
    const ptrdiff_t pitch = c.level == 0 ? 96 : 64, base = c.level == 0 ? 1000 : 2000;
    for (int k = 0; k < 5; ++k) {
      const ptrdiff_t at = base + (4 * c.y + 4 * k - 8) * pitch + 4 * c.x;
      EXPECT_EQ(p->group_src_band[k], src.data() + at) << c.level << " " << k;
      EXPECT_EQ(p->group_res_band[k], res.data() + at) << c.level << " " << k;
    }
  }
}

}  // namespace
}  // namespace vuk
