// The motion search records: the per-thread state of one block search on a
// level of the analysis pyramid (pyramid_search_context) and at full
// resolution (block_search_context), the per-block result record
// (motion_entry) and reference list (block_ref_list), the kernel pointer
// types, and the window helpers. The block motion estimation embeds both
// search records in its per-thread motion_analysis_context, fills them and
// reads the results back; the kernels and searches of src/motion work on
// nothing else.
//
// Field glossary. Several fields also go by a second, kernel-side name; the
// table joins the two (code name first) so that either can be looked up.
//
//   pyramid_search_context
//     dist                               distortion
//     src, cand                          src16, cand16
//     pitch_bytes, pitch                 pitch_bytes, pitch
//     start_x, start_y                   mv_x, mv_y
//     lvl_min_x, lvl_max_x,              win_x_lo, win_x_hi,
//     lvl_min_y, lvl_max_y               win_y_lo, win_y_hi
//     lvl_best_cost                      spiral_best_cost
//     lvl_best_x, lvl_best_y             try_best_x, try_best_y
//     child_row0                         sibling_map
//     tried, tried_last                  pyr_tried, pyr_tried_count
//     ref                                cand_base
//     eval, eval_win                     level_kernel, level_win_kernel
//     shift, shift_bias                  mv_shift, mv_bias
//     lambda, cost_shift                 mv_lambda, mv_lambda_shift
//     entry                              cand_map
//     blk_col, blk_row                   map_col, map_row
//     grid_cols_cur, grid_rows_cur       map_cols, map_rows
//     block_entry, block_grid_cols       child_map, child_stride
//     quadrant                           child_index
//     right_part, lower_part             has_right_half, has_bottom_half
//     run_col0, run_row0                 band_first_col, band_first_row
//
//   block_search_context
//     phase_planes[0..15]                phase_planes (luma)
//     phase_planes[16..19], [20..23]     chroma phase planes of the first
//                                        (Cr) and second (Cb) chroma plane
//     best_vector                        point_x, point_y
//     best_vector_cost                   point_mv_cost
//     block_origin2                      block_x, block_y
//     search_window (exclusive)          -- (converted by inclusive_window_of
//     fine_window (inclusive)            win_x_min .. win_y_max   into this)
//     block_source8[plane]               src8_luma, src8 of each chroma plane
//     ref8[plane]                        ref8_luma, ref8 of each chroma plane
//     level0_geometry.luma_pitch,        pitch8_luma,
//     level0_geometry.chroma_pitch       pitch8_chroma
//     block_source16[0], [1]             src16_luma, src16_chroma
//     source_tiles, source_tiles_chroma  src16_luma_tiles, src16_chroma_tiles
//     parent_size[0], [1]                inside_w, inside_h
//     block_size[0], [1]                 inside_w32, inside_h32
//     block_cost_kernels[0..3]           luma_sse, chroma_sse, luma_rd, chroma_rd
//     predicted_vector                   median_pred
//     rd_lambda, rd_lambda_root          rd_rate_k1, rd_rate_k2
//     quant_scaling                      cell_qidx_factor
//     rd_plane_entries[0], [1]           quant_map, quant_map_chroma
//     quarter_width                      quant_map_pitch
//     block_scale                        quant_scale
//     block_lambda                       fine_lambda
//     run_origin2                        band_origin_x, band_origin_y
//     halfpel_only, qpel                 fine_mv_shift, quarter_pel
//     prune_factor                       rd_screen
//     neighbour_cols                     field_stride
//     parent_entry                       cand_field
//     entry_grid[0], [1]                 cand_field_cols, cand_field_rows
//     search_col, search_row             cand_col, cand_row
//     own_entry                          near_field
//     child_cols                         near_field_stride
//     sibling_entries                    sibling_field
//     position_code                      quadrant
//     part_extent[0], [1]                top_right_ok, bottom_left_ok
//     run_origin[0], [1]                 avail_col, avail_row
//
//   motion_entry                         motion_field_record
//
// Readings where a pair differs in more than its name:
// - position_code is 0..3 for a quarter and 4 for a half; every candidate
//   rule of the fine search that names a quarter fails for 4, so a half takes
//   no quarter-dependent candidate.
// - part_extent holds either two flags (-1 or 0) or the width and height of
//   the part being costed; the fine search reads it only as flags: non-zero
//   first entry = the entry to the right (top-right) may be tried, non-zero
//   second entry = the entry below (bottom-left) may be tried.
// - block_lambda is the lambda the fine evaluators derive their multipliers
//   from; rd_lambda and rd_lambda_root are those multipliers.
// - parent_entry lies in the grid of the block's parent (entry_grid columns
//   and rows, the parent at search_col, search_row); own_entry in the grid of
//   the block itself, rows of child_cols entries; sibling_entries is the
//   parent's first child in that same grid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "entropy/adaptive_context.h"

namespace vuk {

struct block_search_context;
struct pyramid_search_context;
struct motion_analysis_context;

// A vector or position of two signed 16-bit components, x first.
struct vec16 {
  int16_t x;
  int16_t y;
};

// A vector in quarter samples with its cost; 0x20000000 marks no candidate.
struct scored_vector {
  int16_t x;
  int16_t y;
  uint32_t cost;
};

// The result of one block, level and reference: the whole block, then a half
// part (kept in the child that receives it). A half cost of 0x1FFFFFFF marks
// the parent's halves as still to be searched.
struct motion_entry {
  scored_vector whole;
  scored_vector half;
};

inline constexpr uint32_t no_candidate_cost = 0x20000000;
inline constexpr uint32_t half_search_mark = 0x1FFFFFFF;

// A block's references: byte 0 the count, bytes 1..count the reference slots
// (entry 0 is always slot 0), byte 7 the chosen slot. A merge may hold seven
// entries for a moment, its seventh then standing in byte 7.
struct block_ref_list {
  uint8_t count;
  uint8_t refs[7];
};

inline uint8_t& chosen_ref(block_ref_list& l) { return l.refs[6]; }
inline uint8_t chosen_ref(const block_ref_list& l) { return l.refs[6]; }

static_assert(sizeof(vec16) == 4);
static_assert(sizeof(motion_entry) == 16);
static_assert(offsetof(motion_entry, whole) + offsetof(scored_vector, x) == 0);
static_assert(offsetof(motion_entry, whole) + offsetof(scored_vector, y) == 2);
static_assert(offsetof(motion_entry, whole) + offsetof(scored_vector, cost) == 4);
static_assert(offsetof(motion_entry, half) + offsetof(scored_vector, x) == 8);
static_assert(offsetof(motion_entry, half) + offsetof(scored_vector, y) == 10);
static_assert(offsetof(motion_entry, half) + offsetof(scored_vector, cost) == 12);
static_assert(sizeof(block_ref_list) == 8);
static_assert(offsetof(block_ref_list, refs) + 6 == 7);

// Every kernel of one record family takes that record alone and leaves its
// result in it.
using block_kernel = void (*)(block_search_context*);
using pyramid_kernel = void (*)(pyramid_search_context*);
// The fine evaluators: the cost of a position with a tag, and a try of a
// candidate vector.
using fine_point_kernel = uint32_t (*)(block_search_context*, int32_t x, int32_t y, int32_t tag);
using fine_try_kernel = uint32_t (*)(block_search_context*, const vec16* cand);
// The cost of a known vector and reference for a block of the current
// superblock; cand and out point at a vector with its cost (a whole or a
// half part of a motion_entry).
using whole_vector_evaluator = uint32_t (*)(motion_analysis_context*, int32_t bx, int32_t by,
                                            const scored_vector* cand, scored_vector* out,
                                            int32_t ref);

// Slots of block_cost_kernels.
enum block_cost_slot : int { cost_luma_sse = 0, cost_chroma_sse, cost_luma_rd, cost_chroma_rd };

struct fine_evaluator_slots {
  fine_point_kernel point_cost;
  fine_try_kernel cand_try;
  fine_try_kernel first_try;
};

// The best of one part of a pyramid block: the vector packed as
// (x & 0xFFFF) | (y << 16) and its cost.
struct part_best_entry {
  uint32_t vec;
  uint32_t cost;
};

// The reference-index contexts are the entropy coder's adaptive contexts:
// one record, one update rule, one cost table.
using ref_index_context = adaptive_context;

// Bounds of a block's top-left position in half samples, exclusive.
struct exclusive_window {
  int32_t left;
  int32_t right;
  int32_t up;
  int32_t down;
};

// The same bounds inclusive, as the fine searches test them.
struct inclusive_window {
  int32_t min_x;
  int32_t max_x;
  int32_t min_y;
  int32_t max_y;
};

// Pitches (bytes of the 8-bit planes, samples of the 16-bit ones) and
// bordered row counts of the level-0 planes.
struct level0_plane_geometry {
  int32_t luma_pitch;
  int32_t luma_rows;
  int32_t chroma_pitch;
  int32_t chroma_rows;
};

inline constexpr int tried_capacity = 32;
// Index of the first chroma phase plane of chroma plane position p (1 or 2)
// in phase_planes; each chroma plane has four half-sample phases.
constexpr int chroma_phase_plane(int plane, int phase) { return 16 + 4 * (plane - 1) + phase; }

struct pyramid_search_context {
  uint32_t dist;
  const int16_t* src;
  const int16_t* cand;
  int32_t pitch_bytes;
  int32_t pitch;  // samples
  int32_t start_x;
  int32_t start_y;
  int32_t lvl_min_x;
  int32_t lvl_max_x;
  int32_t lvl_min_y;
  int32_t lvl_max_y;
  int32_t pred_x;
  int32_t pred_y;
  uint32_t lvl_best_cost;
  int32_t lvl_best_x;
  int32_t lvl_best_y;
  // Part 0 whole, left, top or top-left; 1 right or top-right; 2 bottom or
  // bottom-left; 3 bottom-right.
  part_best_entry part_best[4];
  motion_entry* child_row0;
  uint32_t tried[tried_capacity];  // level vectors packed as in part_best
  int32_t tried_last;              // index of the newest entry of tried
  const int16_t* ref;
  int32_t blk_w;
  int32_t blk_h;
  int32_t quad_w;
  int32_t quad_h;
  pyramid_kernel eval;
  pyramid_kernel eval_win;
  uint32_t shift;  // level samples << shift = quarter samples
  int32_t shift_bias;
  uint32_t lambda;
  uint32_t cost_shift;
  motion_entry* entry;
  int32_t blk_col;
  int32_t blk_row;
  int32_t grid_cols_cur;
  int32_t grid_rows_cur;
  motion_entry* block_entry;
  int32_t block_grid_cols;
  int32_t quadrant;
  int32_t right_part;
  int32_t lower_part;
  int32_t run_col0;
  int32_t run_row0;
};

struct block_search_context {
  // The cell rate-distortion scratch: the 8x8 window around one 4x4 cell
  // (rows and columns -2..5, raster) and what its analysis leaves.
  alignas(16) int16_t cell_window[64];
  int16_t level_grid[16];
  uint32_t quad_energy[4];
  uint32_t level1_energy;
  uint32_t dir_energy[2];
  int16_t dir_coefs[4];
  int16_t dc_level;
  int32_t dc_pred;
  uint32_t cell_rate_weight;
  uint32_t cell_dist_weight;
  uint32_t cell_threshold;
  uint32_t cell_qidx;

  // The loaded reference's 8-bit planes: 16 luma phases (4 x vertical +
  // horizontal quarter phase), then four half-sample phases (2 x vertical +
  // horizontal) of each chroma plane by position.
  const uint8_t* phase_planes[24];
  uint32_t best_vector_cost;
  const uint8_t* block_source8[3];  // by plane position: luma, Cr, Cb
  level0_plane_geometry level0_geometry;
  int32_t best_vector[2];  // quarter samples
  exclusive_window search_window;
  int32_t block_origin2[2];  // half samples
  uint32_t best_cost;
  uint32_t prune_factor;
  vec16 predicted_vector;
  uint32_t rd_lambda;
  uint32_t rd_lambda_root;
  uint32_t quant_scaling;
  int32_t parent_size[2];
  int32_t block_size[2];
  block_kernel block_cost_kernels[4];
  whole_vector_evaluator whole_evaluator;
  int16_t* source_tiles;
  int16_t* source_tiles_chroma;
  int16_t* block_source16[2];  // luma, chroma
  motion_entry* parent_entry;
  int32_t entry_grid[2];
  int32_t search_col;
  int32_t search_row;
  motion_entry* own_entry;
  int32_t child_cols;
  int32_t neighbour_cols;
  motion_entry* sibling_entries;
  int32_t position_code;
  int32_t part_extent[2];
  int32_t run_origin[2];
  int32_t run_origin2[2];
  const uint16_t* rd_plane_entries[2];  // luma 4x4 cells, chroma 4x4 cells
  int32_t quarter_width;
  uint32_t block_scale;
  int32_t halfpel_only;
  int32_t qpel;
  uint32_t block_lambda;
  int32_t ref_count;
  ref_index_context ref_index_contexts[16];

  // Working fields of the kernels and the fine searches.
  const uint8_t* ref8[3];  // candidate block in each plane, by position
  uint32_t block_cost;     // result of the distortion and rate-distortion kernels
  inclusive_window fine_window;
  int32_t pred_x;
  int32_t pred_y;
  uint32_t chroma_cache_cost;
  int32_t chroma_cache_key;
  uint32_t best_luma_cost;
  uint32_t best_rd_cost;
  int32_t best_record[4];  // predictor x, y; position x, y
  int32_t point_tag;
  uint32_t mv_lambda_fine;
  fine_evaluator_slots fine_evaluators;
  const motion_entry* field_cursor;
  const motion_entry* field_other;
  vec16 tried[tried_capacity];
  int32_t tried_count;
};

static_assert(offsetof(block_search_context, cell_window) % 16 == 0);

// The fine searches' inclusive window from a block's exclusive bounds. A
// block touching the picture edge may thus reach 10 whole samples beyond it,
// never 10.5: the prediction's clamp box is sized for that.
static inline inclusive_window inclusive_window_of(const exclusive_window& w) {
  return {w.left + 1, w.right - 1, w.up + 1, w.down - 1};
}

static inline bool inside_fine_window(const inclusive_window& w, int32_t x, int32_t y) {
  return x >= w.min_x && x <= w.max_x && y >= w.min_y && y <= w.max_y;
}

// The two readings of a pyramid level's window. The windowed evaluators and
// the spiral searches take a vector only strictly between the bounds; the
// pattern searches and the candidate clamp of the strategies take the bounds
// themselves too.
static inline bool strictly_inside_level_window(const pyramid_search_context& c, int32_t x,
                                                int32_t y) {
  return x > c.lvl_min_x && x < c.lvl_max_x && y > c.lvl_min_y && y < c.lvl_max_y;
}

static inline bool inside_level_window(const pyramid_search_context& c, int32_t x, int32_t y) {
  return x >= c.lvl_min_x && x <= c.lvl_max_x && y >= c.lvl_min_y && y <= c.lvl_max_y;
}

}  // namespace vuk
