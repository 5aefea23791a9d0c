// The frame analysis's records: the block inside the encoder handle, one
// context per thread slot and, in each context, one record per plane; their
// layout over the work memory, the setters through which set-up pushes the
// settings, and the accessors the frame road and the coders use.
//
// Planes are bound by position: planes[plane_luma], planes[plane_cr] (frame
// position 6) and planes[plane_cb] (position 12), in every record here and
// in every record handed to another module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/kernel_set.h"
#include "core/level_context.h"
#include "core/motion_link.h"
#include "core/stream_format.h"
#include "core/threads.h"
#include "entropy/decision_streams.h"

namespace vuk {

struct plane_analysis_context;
struct detail_energy_kernels;
struct cell_kernel_set;
struct lowband_kernels;

// The first decision pass over one macroblock of a plane.
using first_pass_fn = void (*)(plane_analysis_context* plane);

// Pyramid levels: luma 0..4 (level 4 one sample per macroblock), chroma 0..3.
constexpr int analysis_luma_levels = 5;
constexpr int analysis_chroma_levels = 4;
constexpr int sample_histogram_bins = 384;

// Where a thread continues each partition's three streams of one plane.
struct partition_cursor_set {
  int16_t* param[max_partitions];
  uint32_t* weight[max_partitions];
  uint8_t* mode[max_partitions];
};

// The write positions of one partition's three decision streams of a plane.
struct stream_cursors {
  int16_t* param;
  uint32_t* weight;
  uint8_t* mode;
};

// The macroblock in hand: its column and row and its position in the shared
// pyramids and maps the per-macroblock functions read, under the names of
// the plane context's fields (null where the plane has no such map or the
// pyramid level is not bound). The type maps and the value, difference and
// reference planes are positioned in the level context.
struct mb_positions {
  uint32_t col;
  uint32_t row;
  int16_t* source_pyramid[5];
  int16_t* residual_pyramid[5];
  uint32_t* energy_l1;
  uint32_t* energy_l2;
  uint32_t* energy_l3;
  uint32_t* energy_l4;
  uint32_t* energy_l1_at_l2;
  uint32_t* energy_l1_at_l3;
  uint32_t* energy_l2_at_l3;
  uint32_t* energy_l1_at_l4;
  uint32_t* energy_l2_at_l4;
  uint32_t* energy_l3_at_l4;
  uint32_t* energy_sum;
  uint32_t* mb_weight;
  uint32_t* residual_energy_l1;
  uint32_t* residual_energy_l2;
  uint32_t* residual_energy_l3;
  uint32_t* residual_energy_l4;
  uint32_t* residual_energy_l1_at_l2;
  uint32_t* residual_energy_l1_at_l3;
  uint32_t* residual_energy_l2_at_l3;
  uint32_t* residual_energy_l1_at_l4;
  uint32_t* residual_energy_l2_at_l4;
  uint32_t* residual_energy_l3_at_l4;
  uint32_t* residual_energy_sum;
  uint32_t* residual_weight_4x4;
  uint32_t* residual_weight_8x8;
  uint32_t* residual_weight_16x16;
  // The context's brightness maps of luma levels 2, 3 and 4 at the luma
  // macroblock (the chroma nodes read the luma grids).
  uint16_t* brightness_weight[3];
  uint16_t* brightness_weight_inv[3];
};

// One evaluated mode: the values wanted (estimated from the source), the
// values the node coder reconstructs, and what the try cost.
struct mode_candidate {
  int16_t values[4];
  int16_t params[4];
  uint32_t cost;        // distortion plus rate term (cell evaluators)
  uint32_t distortion;  // the group evaluators keep their cost here
  uint32_t bits;        // node_bits of the counting coder
  uint16_t mode;        // written by the Rest 4x4 trial only
  uint16_t rate_offset;
};

constexpr int mode_candidate_count = 20;

// The node coder the evaluators count with: encode_node, or a test double.
using analysis_node_coder = void (*)(mb_level_context* ctx, const int16_t* values, uint32_t mode);

// The planes a node's trials overwrite, saved before and restored after:
// the coarse 2x2 and the finer 4x4 of the value and difference planes.
struct node_snapshot_planes {
  int16_t value_coarse[4];
  int16_t value_fine[16];
  int16_t diff_coarse[4];
  int16_t diff_fine[16];
};

struct plane_analysis_context {
  // Geometry of luma levels 0..4 (in the chroma contexts too); the chroma
  // contexts add the pitches and bordered heights of chroma levels 0..3.
  uint32_t level_width[5];
  uint32_t level_height[5];
  uint32_t level_pitch_of[5];
  uint32_t level_bordered_height[5];
  uint32_t chroma_pitch[4];
  uint32_t chroma_bordered_height[4];
  // k rows of the plane's own levels 0..3 in samples, and k rows of its type
  // maps of levels 0, 1 and 2 in entries.
  uint32_t row_offset[4][16];
  uint32_t map_row_offset_l0[8];
  uint32_t map_row_offset_l1[4];
  uint32_t map_row_offset_l2[2];

  uint32_t plane_lambda;
  uint32_t brightness_norm;

  // Level 0 is the picture's plane, bound per frame; chroma uses 0..3.
  int16_t* source_pyramid[5];

  // Detail-energy maps of the source, u32 per sample of their grid (null
  // where a chroma plane has no such map), and the macroblock weights.
  uint32_t* energy_l1;
  uint32_t* energy_l2;
  uint32_t* energy_l3;
  uint32_t* energy_l4;
  uint32_t* energy_l1_at_l2;
  uint32_t* energy_l1_at_l3;
  uint32_t* energy_l2_at_l3;
  uint32_t* energy_l1_at_l4;
  uint32_t* energy_l2_at_l4;
  uint32_t* energy_l3_at_l4;
  uint32_t* energy_sum;
  uint32_t* mb_weight;

  // Level 0 is the analysis's own full-picture residual plane.
  int16_t* residual_pyramid[5];

  uint32_t* residual_energy_l1;
  uint32_t* residual_energy_l2;
  uint32_t* residual_energy_l3;
  uint32_t* residual_energy_l4;
  uint32_t* residual_energy_l1_at_l2;
  uint32_t* residual_energy_l1_at_l3;
  uint32_t* residual_energy_l2_at_l3;
  uint32_t* residual_energy_l1_at_l4;
  uint32_t* residual_energy_l2_at_l4;
  uint32_t* residual_energy_l3_at_l4;
  uint32_t* residual_energy_sum;

  // The thread's write positions in its buffers of each partition, and the
  // ends appends must stay below: a buffer's last 32 bytes are left to the
  // coder's 32-byte copies.
  partition_cursor_set partition_cursors;
  partition_cursor_set partition_ends;

  uint32_t plane_frame_kind;
  uint32_t quant_scaling;
  uint32_t min_quant_index;

  mb_level_context level_context;

  // What only the analysis keeps beside the level context: the cell-kernel
  // set its cell predictions go through (the encoder list predict_enc), the
  // current node's rate multiplier, the flags that a node below the current
  // 16x16 (l3) or 8x8 (l2) node was written intra, the stream cursors of the
  // partition of the macroblock in hand, and that macroblock's positions.
  const cell_kernel_set* cell_kernels;
  uint32_t node_lambda;
  int32_t intra_below_l3;
  int32_t intra_below_l2;
  stream_cursors active_streams;
  mb_positions at_mb;

  // The evaluation area of the mode evaluators. Bands: the source and
  // residual planes of the node's level at rows -4, 0, +4 of the cell, and
  // of the level below at rows -8, -4, 0, +4, +8 of the group; src_dc and
  // res_dc the samples one level up that cover the node. cand_pred holds four
  // 2x2 cell predictions (Vert, Gor, DiagR, DiagL; rows 2 apart) or two 4x4
  // group predictions (Vert4, Gor4; rows 4 apart); level_pred a handed-down
  // 4x4 prediction; refine_save the 8x8 value block the group refinement
  // borrows. node_position is the node's place inside the macroblock in
  // units of its own size.
  int16_t* src_band[3];
  int16_t* res_band[3];
  int16_t* group_src_band[5];
  int16_t* group_res_band[5];
  int16_t src_dc;
  int16_t res_dc;
  int32_t node_position[2];
  int32_t second_best;
  analysis_node_coder node_coder;
  mode_candidate cand[mode_candidate_count];
  alignas(16) int16_t cand_pred[32];
  alignas(16) int16_t level_pred[16];
  alignas(16) int16_t refine_save[64];
  node_snapshot_planes node_snapshot;

  // The node weights' values kept between levels: the macroblock's block
  // factor, the current node's scale w and residual weight m, the factor a
  // luma 8x8 or chroma 4x4 node hands to its children, and the own product
  // of the node at each node level (luma p16, p8, p4, p2 at 3..0; chroma
  // root, 4x4 and 2x2 at 2..0), which its children's tries start from.
  uint32_t block_factor;
  uint32_t node_scale;
  uint32_t node_residual_weight;
  uint32_t child_weight_factor;
  uint32_t node_product[4];

  // What the level context is built on: the shared node-type maps of
  // levels 0..3 (chroma 0..2; one row into each buffer), the thread's own
  // difference and value planes covering its run (row 0 = the run's first
  // macroblock row), and the prediction pyramid (level 0 the current frame
  // buffer's plane, bound per frame; levels 1..4, chroma 1..3, shared).
  uint16_t* type_map[4];
  int16_t* own_diff[4];
  int16_t* own_value[4];
  int16_t* prediction_pyramid[5];

  // The full-picture plane the analysis prediction pass writes.
  int16_t* analysis_prediction_plane;

  // u32 per block; chroma has no 16x16 map.
  uint32_t* residual_weight_4x4;
  uint32_t* residual_weight_8x8;
  uint32_t* residual_weight_16x16;

  uint32_t residual_shift;
  uint32_t tr_mode;
  first_pass_fn first_pass_function;
  // The mode estimators' low-band kernels of the handle's set (last: it
  // takes the record's tail padding, so the handle keeps its size).
  const lowband_kernels* lowband;
};

// The four words the motion analysis writes for every picture that is not a
// key frame; each starts at 100.
struct frame_motion_cost_words {
  uint32_t inter_cost_avg;
  uint32_t inter_cost;
  uint32_t intra_cost_avg;
  uint32_t intra_cost;
};

struct frame_analysis_context {
  uint32_t sample_histogram[sample_histogram_bins];
  uint32_t ref_brightness;
  uint32_t brightness_scale;
  uint32_t visual_weight;
  uint32_t color_scaling;
  // Shared maps on the grids of luma levels 2, 3 and 4.
  uint16_t* brightness_weight[3];
  uint16_t* brightness_weight_inv[3];
  // The thread's own scratch.
  int16_t* upsample_ring[3];
  uint32_t upsample_ring_order[3];
  uint8_t* decimation_work;

  uint32_t frames_since_intra;
  uint32_t stats_state;
  uint32_t inter_frame_index;
  uint32_t ref_num;
  uint32_t no_ref_modul;
  uint32_t frame_ref_level;

  // N bytes shared by all threads: the partition of each macroblock.
  uint8_t* mb_partition_map;

  plane_analysis_context planes[3];

  // Prediction pyramid levels 0..3 of each plane as set-up leaves them
  // (level 0 null: it is bound per frame), for the partition coders.
  frame_planes coder_planes;

  analysis_slice_table* slice_table;

  // Band (macroblock rows) and run (macroblocks in raster order; the end is
  // the macroblock after the run).
  uint32_t band_start_row;
  uint32_t band_rows;
  uint32_t run_start_col;
  uint32_t run_start_row;
  uint32_t run_end_col;
  uint32_t run_end_row;
  uint32_t run_mb_count;
  uint32_t thread_index;
  frame_analysis_context* prev_context;
  frame_analysis_context* next_context;
  uint32_t band_position;  // band_whole, band_top, band_middle, band_bottom
  uint32_t thread_count;

  uint32_t frame_kind;  // analysis_key, analysis_intra, analysis_inter, analysis_pre
  // The link record of motion-analysis context 0.
  motion_analysis_link* motion_analysis;

  uint64_t energy_totals[4];
  uint64_t residual_energy_totals[4];

  uint32_t residual_mean;
  uint32_t mean_energy_sum;
  uint32_t mean_energy_upper;
  uint32_t residual_mid_avg;
  uint32_t energy_upper_avg;
  uint32_t residual_mean_avg;
  uint32_t mean_energy_sum_avg;
  uint32_t residual_mean_slow_avg;
  uint32_t residual_mean_pair_avg;

  // inter_cost_avg, inter_cost, intra_cost_avg, intra_cost of the block.
  uint32_t* motion_cost_slots[4];
  uint32_t mb_weight_scale;

  // The set the handle's selector chose, for the kernels that have two.
  kernel_set kernel_choice;
  // The detail-energy kernels of that set.
  const detail_energy_kernels* energy_kernels;
};

struct frame_analysis_block {
  frame_analysis_context contexts[max_threads];
  analysis_slice_table slice_table;
  // Level 0 of context 0's residual pyramids: source minus prediction of the
  // picture just analysed, all zero after a key frame.
  frame_planes residual_picture;
  reference_list residual_ref_list;  // one entry: residual_picture
  // Context 0's analysis prediction planes.
  frame_planes prediction_picture;
  frame_motion_cost_words frame_motion_costs;
};

static_assert(offsetof(frame_analysis_block, contexts) == 0);
static_assert(offsetof(frame_analysis_context, sample_histogram) == 0);
static_assert(alignof(plane_analysis_context) >= alignof(mb_level_context));

// Work-memory bytes frame_analysis_init takes from a 64-aligned address for
// a coded picture of width x height (multiples of 16, within the coded
// limits), T threads and 2^log2_partitions partitions. Writes only the
// block's fields, never memory outside the block.
int64_t frame_analysis_mem_size(frame_analysis_block* block, int32_t width, int32_t height,
                                int32_t threads, int32_t log2_partitions, kernel_set kernels);

// Lays the analysis out from `next` (rounded up to 64) and sets up the block
// and contexts 0..T-1 (T = threads clamped to 1..32); returns the next free
// address. A real layout zeroes everything it lays out; with size_only set
// it writes nothing outside the block and leaves every address null.
uint8_t* frame_analysis_init(frame_analysis_block* block, uint8_t* next, int32_t width,
                             int32_t height, int32_t threads, int32_t log2_partitions,
                             int32_t size_only, kernel_set kernels,
                             zero_spans* deferred = nullptr);

// Setters: each stores into contexts 0..T-1 (or their three planes).
void set_visual_weight(frame_analysis_block* block, int32_t quality);
void set_ref_num(frame_analysis_block* block, int32_t value);
void set_no_ref_modulation(frame_analysis_block* block, int32_t flag);
void set_color_scaling(frame_analysis_block* block, int32_t value);
void set_quant_scaling(frame_analysis_block* block, int32_t value);
void set_bit_depth_value(frame_analysis_block* block, int32_t value);
void set_transform_mode(frame_analysis_block* block, int32_t mode);

// Fills the link record with context 0's map, plane and cost-word addresses
// and stores the record's address in every context.
void link_motion_analysis(frame_analysis_block* block, motion_analysis_link* link);

const analysis_slice_table* get_analysis_slice_data(frame_analysis_block* block);
const frame_planes* get_coder_parameters(frame_analysis_block* block);
// Binds the frame's level-0 planes as level 0 of the context's prediction
// pyramids, by position, and as the level-0 reference planes of the three
// level contexts (from the run's first macroblock; a null plane keeps the
// level's binding).
void set_frame_buffer_planes(frame_analysis_context* ctx, const frame_planes* frame);
frame_planes* get_residual_picture(frame_analysis_block* block);
reference_list* get_residual_ref_list(frame_analysis_block* block);
frame_planes* get_prediction_picture(frame_analysis_block* block);
int32_t get_frame_ref_level(frame_analysis_block* block);

// The first decision pass a transform work mode selects for a plane
// position: 1 and 2 the recursive form, every other value the fast form.
first_pass_fn select_first_pass(int32_t tr_mode, int plane);

// The two forms of the first decision pass for luma and chroma.
void first_pass_fast_luma(plane_analysis_context* plane);
void first_pass_fast_chroma(plane_analysis_context* plane);
void block_quant_recursive_luma(plane_analysis_context* plane);
void block_quant_recursive_chroma(plane_analysis_context* plane);

}  // namespace vuk
