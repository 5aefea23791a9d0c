// The reconstruction passes of the multi-level transform, each written once
// as a step over a range of rows of one component. A chroma plane runs the
// luma steps one level further up (chroma level k has the geometry of luma
// level k + 1). The banded driver runs each pass over a thread's band; the
// single-thread form drives the same steps line by line.
//
// Levels are the component's own (luma 0-3, chroma 0-2). Row arguments count
// rows of the level named; the planes are those bound in the component's
// mb_level_context (start_* pointers at the picture origin, start_ref[0] the
// picture plane) and the cursor is loaded for every dispatch.
#pragma once

#include <cstdint>

#include "core/level_context.h"
#include "transform/cell_kernels.h"

namespace vuk {

// One component as the passes see it.
struct pass_plane {
  mb_level_context* ctx;
  const cell_kernel_set* set;
  const uint32_t* heights;  // rows of luma levels 0-4 of the coded picture
  int32_t chroma;           // 1 for a chroma plane
  void* work;               // the thread's decimation scratch
};

inline int32_t coarsest_level(const pass_plane& p) { return p.chroma ? 2 : 3; }
// Rows of the component's level L that one macroblock row covers.
inline int32_t rows_per_mb_row(const pass_plane& p, int32_t level) {
  return 16 >> (level + p.chroma);
}
inline int32_t level_rows(const pass_plane& p, int32_t level) {
  return static_cast<int32_t>(p.heights[level + p.chroma]);
}

// Which planes a pass works on: the value planes alone (key and intra
// frames) or the value and difference planes (inter frames).
enum pass_kind : int32_t { pass_intra = 0, pass_inter = 1 };

// Mirrors `depth` (4 or 8) rows above the component's level plane (rows
// -depth .. -1 take rows depth - 1 .. 0), or below row `level_rows` when
// `below`, over columns 0 .. w - 1, or -8 .. w + 7 when `wide`.
void mirror_plane_edge(const pass_plane& p, int16_t* origin, int32_t level, int32_t depth,
                       bool below, bool wide);

// Masked 2:1 decimation of the four-row groups g = first, first + 4, ..,
// end - 4 of level s into level s + 1. Intra: value s -> value s + 1, with
// the row ends of the output rows mirrored when s + 1 is the coarsest level.
// Inter: difference s -> difference s + 1, and when s + 1 is the coarsest
// level also value s + 1 = reference + difference, both with their row ends.
void decimate_step(const pass_plane& p, int32_t s, pass_kind kind, int32_t first, int32_t end);

// Upsampling of the coarsest level into the next finer one, macroblock rows
// first_mb .. end_mb - 1: one top-cell dispatch per macroblock, then the row
// ends of the four output rows (value, and difference for inter frames).
void upsample_coarsest_step(const pass_plane& p, pass_kind kind, int32_t first_mb, int32_t end_mb);

// Upsampling of level s into s - 1 over the four-row windows of level s
// starting at rows first, first + 4, .., end - 4: intra frames by cells (top
// then bottom cell of every cell column), inter frames by 2x2-cell groups;
// after each window the row ends of its eight output rows.
void upsample_step(const pass_plane& p, int32_t s, pass_kind kind, int32_t first, int32_t end);

// Same-level prediction of level 0 into the picture plane over the four-row
// windows at rows first, first + 4, .., end - 4, one group dispatch per 2x2
// cells. The picture plane is the second input; no border is written.
void predict_step(const pass_plane& p, pass_kind kind, int32_t first, int32_t end);

// The stages of a component's reconstruction, in the order the passes run.
// Chroma has no decimation from level 2 and no upsampling from level 2: its
// decimation from level 1 and its upsampling from level 2 are the coarsest
// ones.
enum pass_stage : int32_t {
  stage_decimate_l1,        // level 1 -> 2
  stage_decimate_l2,        // level 2 -> 3 (luma only)
  stage_upsample_coarsest,  // luma 3 -> 2, chroma 2 -> 1
  stage_upsample_l2,        // level 2 -> 1 (luma only)
  stage_upsample_l1,        // level 1 -> 0
  stage_predict,            // level 0 -> the picture plane
  pass_stage_count
};

inline constexpr pass_stage pass_stages_in_order[] = {stage_decimate_l1,       stage_decimate_l2,
                                                      stage_upsample_coarsest, stage_upsample_l2,
                                                      stage_upsample_l1,       stage_predict};

inline bool stage_applies(const pass_plane& p, pass_stage s) {
  return !p.chroma || (s != stage_decimate_l2 && s != stage_upsample_l2);
}

// The level a stage reads its windows from.
int32_t stage_source_level(const pass_plane& p, pass_stage s);

// Rows of the source level one step of the stage covers: a macroblock row
// for the decimations and the coarsest upsampling, a four-row window for the
// other upsamplings and the prediction.
int32_t stage_unit_rows(const pass_plane& p, pass_stage s);

// The stage's step over rows first .. end - 1 of its source level, whole
// units.
void stage_rows(const pass_plane& p, pass_stage s, pass_kind kind, int32_t first, int32_t end);

// The stage's mirror of the rows beyond the picture's top edge (or bottom
// edge when `below`) of the planes it reads: 4 rows of the source (values,
// or differences for inter frames) over columns 0 .. w - 1 for a
// decimation; for the others the values, and for inter frames the
// differences, over columns -8 .. w + 7, 4 rows at the coarsest level and 8
// elsewhere.
void mirror_stage_edge(const pass_plane& p, pass_stage s, pass_kind kind, bool below);

// A banded pass: the edge mirrors the band's position asks for (bit 1 clear:
// the rows above the picture; bit 0 clear: the rows below), then the stage's
// step over the band's rows. A band is macroblock rows first_mb ..
// first_mb + mb_rows - 1.
struct pass_band {
  int32_t first_mb;
  int32_t mb_rows;
  int32_t position;
};
void run_pass(const pass_plane& p, pass_stage s, pass_kind kind, const pass_band& band);

}  // namespace vuk
