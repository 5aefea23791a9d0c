// The mode evaluators: each tries one mode on the current node as the coder
// and the transform will reconstruct it (values counted by the node coder,
// the pattern written into the node's plane, the cell kernel's prediction)
// and measures it against the source or residual. Costs are distortion plus
// a rate term in one unsigned 32-bit unit, compared by the sign of their
// 32-bit difference. All work through the plane context: its evaluation
// area, its cell-kernel set, its node coder and its level context's cursor,
// which the caller has loaded for the level each function names.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Rows by node level, columns by mode & 7.
extern const uint32_t mode_rate_offset_table[4][8];
extern const uint32_t mode_rate_weight_table[4][8];
constexpr uint16_t rest4x4_rate_offset = 96;

// ((weight x bits + rate_offset) x node_lambda + 256) >> 9 at the node's
// level, wrapping in 32 bits.
uint32_t mode_rate_term(const plane_analysis_context* p, int column, uint32_t bits,
                        uint32_t rate_offset);

// Cell evaluators (cursor at the node's level L): Rest codes src_dc (res_dc),
// the others the candidate's estimated values; prediction into cand_pred
// (Rest and Vert the first slot, Gor, DiagR, DiagL the next three).
void eval_cell_rest(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_vert(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_gor(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_diag_r(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_diag_l(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_rest_inter(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_vert_inter(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_gor_inter(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_diag_r_inter(plane_analysis_context* p, mode_candidate* cand);
void eval_cell_diag_l_inter(plane_analysis_context* p, mode_candidate* cand);

// The four directional modes into cand[0..3] (Vert, Gor, DiagR, DiagL);
// the index of the cheapest. rank_* also stores the second in second_best.
int32_t choose_cell_direction(plane_analysis_context* p);
int32_t choose_cell_direction_inter(plane_analysis_context* p);
int32_t rank_cell_directions(plane_analysis_context* p);
int32_t rank_cell_directions_inter(plane_analysis_context* p);

// Group modes (cursor one level below the node, group bands set): Vert4
// into cand[0], Gor4 into cand[1], each group cost in `distortion`; 1 when
// Gor4 is cheaper.
int32_t choose_group_mode(plane_analysis_context* p);
int32_t choose_group_mode_inter(plane_analysis_context* p);
void eval_group_gor4(plane_analysis_context* p, mode_candidate* cand);
void eval_group_gor4_inter(plane_analysis_context* p, mode_candidate* cand);

// The level type directional candidate `kind` hands down, predicted into
// cell_pred_out (the caller points it at level_pred): squared error against
// the 4x4 block `source` (rows cell_src_pitch apart), divided by 4.
uint32_t measure_handed_down_distortion(plane_analysis_context* p, const int16_t* source,
                                        int32_t kind);
uint32_t measure_handed_down_distortion_inter(plane_analysis_context* p, const int16_t* source,
                                              int32_t kind);

// Re-costs the best directional candidate one level below (cursor there);
// may switch `best` to second_best. Returns the refined cost.
uint32_t refine_cell_direction(plane_analysis_context* p, const int16_t* source, int32_t* best);
uint32_t refine_cell_direction_inter(plane_analysis_context* p, const int16_t* source,
                                     int32_t* best);

// Re-costs group mode g (0 Vert4, otherwise Gor4) two levels below the node
// (cursor there; source the 8x8 block). Leaves cursor and planes as found.
uint32_t refine_group_mode(plane_analysis_context* p, const int16_t* source, int32_t g);
uint32_t refine_group_mode_inter(plane_analysis_context* p, const int16_t* source, int32_t g);

// Codes a 2x2 node as Rest 4x4 (mode 1, inter 9) from its four samples,
// records the try and writes the node.
void code_cell_rest4x4(plane_analysis_context* p, mode_candidate* cand);
void code_cell_rest4x4_inter(plane_analysis_context* p, mode_candidate* cand);

// The planes a node's trials overwrite (coarse 2x2 and finer 4x4 of the
// value and difference planes at the current blocks): 16x16 levels 3 and 2,
// 8x8 levels 2 and 1, 4x4 levels 1 and 0. One snapshot at a time.
void save_node16_planes(plane_analysis_context* p);
void restore_node16_planes(plane_analysis_context* p);
void save_node8_planes(plane_analysis_context* p);
void restore_node8_planes(plane_analysis_context* p);
void save_node4_planes(plane_analysis_context* p);
void restore_node4_planes(plane_analysis_context* p);

}  // namespace vuk
