// Low-band estimates of the values a mode is to carry, from the source (or
// for the inter forms the residual) around the node: Vert and Gor per column
// or row of the cell, DiagR and DiagL per triangle half, Vert4 and Gor4 per
// stripe of the group one level down. They read the plane context's bands
// with the cursor's row step and write the candidate's values.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"
#include "analysis/lowband_kernels.h"

namespace vuk {


// Cell estimators (cursor loaded for the node's level): values 0 and 1.
void estimate_vert_params(plane_analysis_context* p, mode_candidate* cand);
void estimate_gor_params(plane_analysis_context* p, mode_candidate* cand);
void estimate_diag_r_params(plane_analysis_context* p, mode_candidate* cand);
void estimate_diag_l_params(plane_analysis_context* p, mode_candidate* cand);
void estimate_vert_params_inter(plane_analysis_context* p, mode_candidate* cand);
void estimate_gor_params_inter(plane_analysis_context* p, mode_candidate* cand);
void estimate_diag_r_params_inter(plane_analysis_context* p, mode_candidate* cand);
void estimate_diag_l_params_inter(plane_analysis_context* p, mode_candidate* cand);

// Group estimators (cursor loaded one level below the node, group bands
// set): values 0..3, the group's columns (Vert4) or rows (Gor4).
void estimate_group_vert4_params(plane_analysis_context* p, mode_candidate* cand);
void estimate_group_gor4_params(plane_analysis_context* p, mode_candidate* cand);
void estimate_group_vert4_params_inter(plane_analysis_context* p, mode_candidate* cand);
void estimate_group_gor4_params_inter(plane_analysis_context* p, mode_candidate* cand);

// Point group_src_band and group_res_band (rows -8, -4, 0, +4, +8) at the
// group of the node at node_position: a luma 8x8 node on the level-1
// planes, a luma 4x4 node and a chroma 4x4 node on the level-0 planes of the
// macroblock in hand (at_mb).
void set_group_bands_luma8(plane_analysis_context* p);
void set_group_bands_luma4(plane_analysis_context* p);
void set_group_bands_chroma4(plane_analysis_context* p);

}  // namespace vuk
