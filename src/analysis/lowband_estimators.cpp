#include "analysis/lowband_estimators.h"

#include <array>
#include <cstddef>

#include "core/sample_arith.h"

namespace vuk {

namespace {

// Samples around a cell or group: bands of four rows each from first_row
// (-4 for a cell, -8 for a group), rows `pitch` apart.
struct band_view {
  int16_t* const* bands;
  int32_t first_row;
  ptrdiff_t pitch;
  int32_t at(int32_t r, int32_t c) const {
    const int32_t k = r - first_row;
    return bands[k >> 2][(k & 3) * pitch + c];
  }
};

int16_t pair(int32_t a, int32_t b) { return sat16(a + b); }

// |d| of a saturated 16-bit difference, saturated to 32767.
int16_t abs_sat(int32_t d) { return sat16(mag16(sat16(d))); }

// The correction stays unless, on either side, a quarter of the outer step
// (far to near) exceeds the inner step (near to centre) plus the margin, all
// in saturated 16-bit steps.
bool keeps_correction(int16_t far_before, int16_t near_before, int16_t centre, int16_t near_after,
                      int16_t far_after, int16_t margin) {
  const auto quarter = [](int32_t d) { return static_cast<int16_t>(abs_sat(d) >> 2); };
  const auto bound = [&](int32_t d) { return sat16(abs_sat(d) + margin); };
  return !(quarter(far_before - near_before) > bound(near_before - centre) ||
           quarter(near_after - far_after) > bound(centre - near_after));
}

// The two-to-one low band along a line, s(k) for k = -4..+5.
template <class S>
int16_t lowband_two(S s) {
  const auto P = [&](int i, int j) -> int32_t { return pair(s(i), s(j)); };
  const int32_t main = 115 * P(0, 1) + 32 * P(-1, 2) - 19 * P(-2, 3);
  int32_t corr = 6 * P(-4, 5) - 9 * P(-3, 4) + 3 * P(-1, 2);
  if (!keeps_correction(pair(s(-4), s(-3)), pair(s(-2), s(-1)), pair(s(0), s(1)), pair(s(2), s(3)),
                        pair(s(4), s(5)), 256))
    corr = 0;
  return sat16((main + corr + 128) >> 8);
}

// The four-to-one low band along a line, s(k) for k = -8..+11.
template <class S>
int16_t lowband_four(S s) {
  const auto P = [&](int i, int j) -> int32_t { return pair(s(i), s(j)); };
  const auto Q = [&](int i) { return sat16(P(i, i + 1) + P(i + 2, i + 3)); };
  const int32_t main =
      63 * P(1, 2) + 49 * P(0, 3) + 28 * P(-1, 4) + 7 * P(-2, 5) - 9 * P(-3, 6) - 10 * P(-4, 7);
  int32_t corr = 2 * P(-8, 11) + 4 * P(-7, 10) - 3 * P(-6, 9) - 6 * P(-5, 8) + 3 * P(-3, 6);
  if (!keeps_correction(Q(-8), Q(-4), Q(0), Q(4), Q(8), 512)) corr = 0;
  return sat16((main + corr + 128) >> 8);
}

band_view cell_view(plane_analysis_context* p, bool inter) {
  return {inter ? p->res_band : p->src_band, -4, p->level_context.cell_src_pitch};
}
band_view group_view(plane_analysis_context* p, bool inter) {
  return {inter ? p->group_res_band : p->group_src_band, -8, p->level_context.cell_src_pitch};
}

void estimate_vert(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  const band_view v = cell_view(p, inter);
  for (int c = 0; c < 2; ++c) cand->values[c] = lowband_two([&](int k) { return v.at(k, c); });
}

void estimate_gor(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  const band_view v = cell_view(p, inter);
  for (int r = 0; r < 2; ++r) cand->values[r] = lowband_two([&](int k) { return v.at(r, k); });
}

// The kernel as each diagonal value weighs the window: entry [i][j] weighs
// s(i - 4, j - 4). DiagR: K(r, c), K(1 - r, 1 - c); DiagL: K(1 - r, c),
// K(r, 1 - c). Constant, so that the fully unrolled sums below drop the
// zero entries (56 of 100).
enum diag_shape { diag_rc, diag_flip_both, diag_flip_rows, diag_flip_cols };
using window_weights = std::array<std::array<int16_t, 10>, 10>;

constexpr window_weights diag_weights(diag_shape shape) {
  window_weights w{};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const bool rows = shape == diag_flip_both || shape == diag_flip_rows;
      const bool cols = shape == diag_flip_both || shape == diag_flip_cols;
      w[i][j] = diag_lowband_kernel[rows ? 9 - i : i][cols ? 9 - j : j];
    }
  }
  return w;
}

constexpr window_weights diag_window[4] = {diag_weights(diag_rc), diag_weights(diag_flip_both),
                                           diag_weights(diag_flip_rows),
                                           diag_weights(diag_flip_cols)};

// The two values of a diagonal estimator in one pass over the window: sums
// of weight x sample, rounded and saturated; each sum wraps in 32 bits.
template <diag_shape A, diag_shape B>
void diag_values(const band_view& v, int16_t* out) {
  uint32_t a = 16384, b = 16384;
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const int32_t k = i - 4 - v.first_row;
    const int16_t* row = v.bands[k >> 2] + (k & 3) * v.pitch - 4;
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      a += static_cast<uint32_t>(diag_window[A][i][j] * row[j]);
      b += static_cast<uint32_t>(diag_window[B][i][j] * row[j]);
    }
  }
  out[0] = sat16(static_cast<int32_t>(a) >> 15);
  out[1] = sat16(static_cast<int32_t>(b) >> 15);
}

void estimate_diag_r(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  diag_values<diag_rc, diag_flip_both>(cell_view(p, inter), cand->values);
}

void estimate_diag_l(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  diag_values<diag_flip_rows, diag_flip_cols>(cell_view(p, inter), cand->values);
}

void estimate_group_vert4(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  const band_view v = group_view(p, inter);
  for (int c = 0; c < 4; ++c) cand->values[c] = lowband_four([&](int k) { return v.at(k, c); });
}

void estimate_group_gor4(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  const band_view v = group_view(p, inter);
  for (int r = 0; r < 4; ++r) cand->values[r] = lowband_four([&](int k) { return v.at(r, k); });
}

// The five group rows -8 .. +8 at (x, y) of a level whose rows are
// row_offset apart, in the source and residual planes.
void set_group_bands(plane_analysis_context* p, int16_t* source, int16_t* residual, int level,
                     int32_t x, int32_t y) {
  const uint32_t* rows = p->row_offset[level];
  const ptrdiff_t origin = static_cast<ptrdiff_t>(rows[4 * y]) + 4 * x;
  for (int k = 0; k < 5; ++k) {
    const ptrdiff_t step = k < 2 ? -static_cast<ptrdiff_t>(rows[8 - 4 * k]) : rows[4 * k - 8];
    p->group_src_band[k] = source + origin + step;
    p->group_res_band[k] = residual + origin + step;
  }
}

}  // namespace

void estimate_vert_params(plane_analysis_context* p, mode_candidate* c) {
  estimate_vert(p, c, false);
}
void estimate_gor_params(plane_analysis_context* p, mode_candidate* c) {
  estimate_gor(p, c, false);
}
void estimate_diag_r_params(plane_analysis_context* p, mode_candidate* c) {
  estimate_diag_r(p, c, false);
}
void estimate_diag_l_params(plane_analysis_context* p, mode_candidate* c) {
  estimate_diag_l(p, c, false);
}
void estimate_vert_params_inter(plane_analysis_context* p, mode_candidate* c) {
  estimate_vert(p, c, true);
}
void estimate_gor_params_inter(plane_analysis_context* p, mode_candidate* c) {
  estimate_gor(p, c, true);
}
void estimate_diag_r_params_inter(plane_analysis_context* p, mode_candidate* c) {
  estimate_diag_r(p, c, true);
}
void estimate_diag_l_params_inter(plane_analysis_context* p, mode_candidate* c) {
  estimate_diag_l(p, c, true);
}
void estimate_group_vert4_params(plane_analysis_context* p, mode_candidate* c) {
  estimate_group_vert4(p, c, false);
}
void estimate_group_gor4_params(plane_analysis_context* p, mode_candidate* c) {
  estimate_group_gor4(p, c, false);
}
void estimate_group_vert4_params_inter(plane_analysis_context* p, mode_candidate* c) {
  estimate_group_vert4(p, c, true);
}
void estimate_group_gor4_params_inter(plane_analysis_context* p, mode_candidate* c) {
  estimate_group_gor4(p, c, true);
}

void set_group_bands_luma8(plane_analysis_context* p) {
  set_group_bands(p, p->at_mb.source_pyramid[1], p->at_mb.residual_pyramid[1], 1,
                  p->node_position[0], p->node_position[1]);
}
void set_group_bands_luma4(plane_analysis_context* p) {
  set_group_bands(p, p->at_mb.source_pyramid[0], p->at_mb.residual_pyramid[0], 0,
                  p->node_position[0], p->node_position[1]);
}
void set_group_bands_chroma4(plane_analysis_context* p) {
  set_group_bands(p, p->at_mb.source_pyramid[0], p->at_mb.residual_pyramid[0], 0,
                  p->node_position[0], p->node_position[1]);
}

}  // namespace vuk
