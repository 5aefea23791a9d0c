/*
 * Estimates the values of a mode candidate by low-pass filtering the samples around a node, taken
 * from the source or, in the inter forms, from the residual. Each public estimator fixes that
 * choice and passes band pointers, the cursor's row step and the candidate's values to a kernel
 * called through the plane context's lowband table. The group estimators read bands that a
 * set_group_bands call must have pointed at the same node beforehand.
 */
#include "analysis/lowband_estimators.h"

#include <cstddef>

#include "analysis/lowband_kernels.h"

namespace vuk {

namespace {

// The cell's bands (rows -4..+7 around it) of the source or the residual.
int16_t* const* cell_bands(plane_analysis_context* p, bool inter) {
  return inter ? p->res_band : p->src_band;
}

// Value i comes from column i of the cell, filtered down rows -4 to +5.
void estimate_vert(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_two_cols(cell_bands(p, inter), p->level_context.cell_src_pitch, cand->values);
}

// Value i comes from row i, filtered across columns -4 to +5, so samples on both sides of the cell
// must be readable.
void estimate_gor(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_two_rows(cell_bands(p, inter), p->level_context.cell_src_pitch, cand->values);
}

// Both values are weighted sums over one 10x10 window that starts four rows above and four columns
// left of the cell.
void estimate_diag_r(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_diag_r(cell_bands(p, inter), p->level_context.cell_src_pitch, cand->values);
}

void estimate_diag_l(plane_analysis_context* p, mode_candidate* cand, bool inter) {
  p->lowband->lowband_diag_l(cell_bands(p, inter), p->level_context.cell_src_pitch, cand->values);
}

// Filters rows -8 to +11, which the five bands of four rows just cover. The cursor's pitch must
// belong to the level the group bands were set on.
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
  // Positions count blocks of 4 samples: with rows 64 apart, node (2, 1) gives 4 * 64 + 8 = 264.
  const ptrdiff_t origin = static_cast<ptrdiff_t>(rows[4 * y]) + 4 * x;
  for (int k = 0; k < 5; ++k) {
    // The table holds unsigned offsets from row 0 down, so rows above the node are reached by
    // negating a positive entry. The cast comes first because negating in 32 unsigned bits would
    // wrap to a large forward step. The steps are rows -8, -4, 0, +4 and +8.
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
