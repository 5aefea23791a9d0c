#include "analysis/lowband_estimators.h"

#include <array>
#include <cstddef>

#include "analysis/lowband_kernels.h"
#include "core/sample_arith.h"

namespace vuk {

namespace {

// The cell's bands (rows -4..+7 around it) of the source or the residual.
int16_t* const* cell_bands(plane_analysis_context* p, bool inter) {
  return inter ? p->res_band : p->src_band;
}

void estimate_vert(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_two_cols(cell_bands(p, inter), p->level_context.cell_src_pitch, cand->values);
}

void estimate_gor(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_two_rows(cell_bands(p, inter), p->level_context.cell_src_pitch, cand->values);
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
void diag_values(int16_t* const* bands, ptrdiff_t pitch, int16_t* out) {
  uint32_t a = 16384, b = 16384;
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const int16_t* row = bands[i >> 2] + (i & 3) * pitch - 4;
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
  diag_values<diag_rc, diag_flip_both>(cell_bands(p, inter), p->level_context.cell_src_pitch,
                                       cand->values);
}

void estimate_diag_l(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  diag_values<diag_flip_rows, diag_flip_cols>(cell_bands(p, inter), p->level_context.cell_src_pitch,
                                              cand->values);
}

void estimate_group_vert4(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_four_cols(inter ? p->group_res_band : p->group_src_band,
                                p->level_context.cell_src_pitch, cand->values);
}

void estimate_group_gor4(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_four_rows(inter ? p->group_res_band : p->group_src_band,
                                p->level_context.cell_src_pitch, cand->values);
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
