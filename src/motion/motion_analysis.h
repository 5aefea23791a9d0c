// The motion analysis of the encoder: one motion_analysis_context per thread
// (32 in the encoder handle), its set-up over the work memory, the split of
// the picture among the threads, the constant kernel tables of the pyramid
// searches and the operations the frame pipeline calls between frames.
//
// Every picture-sized buffer lives in the caller's work memory, laid out once
// by motion_analysis_init: the current picture's pyramid levels 1-3, the two
// motion fields with their maps, entries and reference lists, the 32x32 and
// superblock weight and scale maps, and each thread's source tiles and plane
// scratch. Context 0 is filled first and copied to the other contexts, so
// all of them share the pyramid, the fields and the maps; each then gets its
// own buffers and its share of the picture.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "core/motion_link.h"
#include "core/threads.h"
#include "motion/motion_field.h"
#include "motion/search_context.h"

namespace vuk {

struct pred_context;

// The kernels of the pyramid searches by block size (w, h in samples of the
// level searched). Slots that no block size reaches hold empty_kernel_slot.
struct motion_kernel_tables {
  pyramid_kernel sse16_small_table[4];  // me_sse16, w, h in {4, 8}
  pyramid_kernel sse16_mid_table[4];    // me_sse16, w, h in {8, 16}
  pyramid_kernel sse16_by4_table[16];   // me_sse16, w, h in {4, 8, 12, 16}
  pyramid_kernel sse16_by8_table[16];   // me_sse16, w, h in {8, 16, 24, 32}
  pyramid_kernel pyr_cand_table[16];    // evaluators, w, h in {4, 8, 12, 16}
  pyramid_kernel pyr_cand_win_table[16];
  pyramid_kernel pyr_cand_small_table[4];  // sides of 8 split into 4, w, h in {4, 8}
  pyramid_kernel pyr_cand_small_win_table[4];
};

// Slot indices of the tables.
constexpr int small_table_index(int w, int h) { return (h / 4 - 1) * 2 + (w / 4 - 1); }
constexpr int mid_table_index(int w, int h) { return (h / 8 - 1) * 2 + (w / 8 - 1); }
constexpr int by4_table_index(int w, int h) { return (w / 4 - 1) * 4 + (h / 4 - 1); }
constexpr int by8_table_index(int w, int h) { return (w / 8 - 1) * 4 + (h / 8 - 1); }

// The one set: the motion-search kernels exist in SIMD form only.
extern const motion_kernel_tables motion_kernels;

// What an unused slot holds: a kernel that asserts in debug builds and does
// nothing otherwise.
void empty_kernel_slot(pyramid_search_context* c);

struct motion_analysis_context {
  // Filled by the frame analysis's link, except source_pyramid (set-up).
  motion_analysis_link link;
  uint16_t* weight32_map;  // per 32x32 block, rows of grid_cols[3]
  uint16_t* weight64_map;  // per superblock, rows of grid_cols[4]

  block_search_context block_search;
  pyramid_search_context pyramid_search;

  int16_t* plane_scratch;  // this thread's: 8 rows of 16-bit samples at luma_pitch[0]
  uint32_t band_inter_cost;
  uint32_t band_intra_cost;

  int32_t level_width[4];  // pyramid levels 0..3
  int32_t level_height[4];
  int32_t luma_pitch[4];  // samples
  int32_t luma_rows[4];   // rows of the bordered plane
  int32_t chroma_pitch[4];
  int32_t chroma_rows[4];
  int32_t grid_cols[block_grid_count];
  int32_t grid_rows[block_grid_count];

  const uint8_t* source8[3];  // the input's 8-bit planes, by position
  int16_t* source_levels[4];  // source_pyramid again; the searches read this copy
  reference_list* ref_list;
  int16_t* const (*ref_levels)[max_levels];  // [plane][level] of the reference searched
  int32_t loaded_ref;

  int32_t walk_cols;
  int32_t walk_rows;
  int32_t walk_col;
  int32_t walk_row;
  int32_t win_max_x;
  int32_t win_max_y;
  int32_t win_min_x;
  int32_t win_min_y;

  const motion_kernel_tables* kernels;

  int32_t map_cols[4];  // map_width_units of levels 0..3
  int32_t map_rows[4];
  block_maps store_maps;              // the write-out's cursor
  block_maps_layout* layout_pair[2];  // current, previous
  block_maps_layout layouts[2];
  motion_field* field_pair[2];  // current, previous
  motion_field fields[2];

  int32_t band_row16;  // the thread's band, in rows of 16 luma samples
  int32_t band_rows16;
  int32_t run_start_col;  // the thread's run on the 16x16 grid; the end is exclusive
  int32_t run_start_row;
  int32_t run_end_col;
  int32_t run_end_row;
  int32_t band_flag;  // a band_position
  int32_t thread_count;

  int32_t me_mode;
  int32_t sub_me_mode;
  int32_t quarter_pel;
  int32_t chroma_me;

  uint32_t* scale16_map;
  uint32_t* scale32_map;
  uint32_t* scale64_map;

  // The intra/inter decision; read and written in context 0 only.
  int32_t intra_countdown;
  int32_t key_interval;
  uint32_t avg_inter_cost;
  uint32_t avg_intra_cost;

  int32_t simd_plane_kernels;  // 1: SIMD forms of the plane builders

  // The encoder's prediction contexts (thread t's is entry t), given by its
  // set-up; the type stays opaque here, and nothing of the motion analysis
  // reads it.
  pred_context* prediction_contexts;
};

// --- Set-up -------------------------------------------------------------------

// Bytes that motion_analysis_init takes from a 64-aligned base. Writes nothing.
int64_t motion_analysis_mem_size(motion_analysis_context* contexts, int32_t width, int32_t height,
                                 int32_t threads, int32_t ref_num);

// Lays the buffers out from `next`, zeroes them, fills context 0 and copies it
// to contexts 1..T-1 with their own buffers and shares. width and height are
// the coded size (multiples of 16), threads is clamped to 1..32 and ref_num
// to 1..16. Returns the address after the last buffer.
uint8_t* motion_analysis_init(motion_analysis_context* contexts, uint8_t* next, int32_t width,
                              int32_t height, int32_t threads, int32_t ref_num,
                              zero_spans* deferred = nullptr);

motion_analysis_context* get_motion_analysis(motion_analysis_context* ctx);

// Copies the link and the 32x32 and superblock weight maps of context 0 into
// contexts 1..thread_count-1.
void replicate_motion_settings(motion_analysis_context* ctx0);
void set_motion_quant_scaling(motion_analysis_context* ctx0, int32_t value);
void link_prediction_contexts(motion_analysis_context* ctx0, pred_context* pred0);

// The countdown of the intra/inter decision restarts at the key-frame
// interval; the running cost averages stay.
void set_keyint_countdown(motion_analysis_context* ctx0, int32_t interval);
int32_t read_intra_countdown(const motion_analysis_context* ctx0);

// --- The motion fields ------------------------------------------------------

// The current field's block_maps_layout, which the write-out fills and the
// prediction reads.
const block_maps_layout* get_prediction_motion_field(motion_analysis_context* ctx);
// The address of field_pair (current, previous).
motion_field* const* get_coding_motion_field(motion_analysis_context* ctx);
// After an inter frame, on every thread's own context: the field just coded
// becomes the previous one.
void swap_analysis_motion_fields(motion_analysis_context* ctx);

// --- The thread's share -----------------------------------------------------

// Blocks [first, end) of a grid in raster order.
struct block_run {
  int32_t first;
  int32_t end;
};

// The thread's run on the 16x16 grid, or converted to the 32x32 or 64x64
// grid from the linear 16x16 index, or on the 8x8 grid from the top-left 8x8
// block of the run's first 16x16 block to that of its end: the runs of the
// threads are contiguous and disjoint on every grid, and the last (or only)
// thread's continues to the end of the grid. A run may be empty.
block_run thread_run_blocks(const motion_analysis_context& ctx, int grid);

// A block's place in its grid.
struct grid_position {
  int32_t col;
  int32_t row;
};

// The first block of the thread's run on a grid: the run start of the
// neighbour rule of every walk over that grid.
inline grid_position run_origin_of(const motion_analysis_context& ctx, int grid) {
  const int32_t first = thread_run_blocks(ctx, grid).first, cols = ctx.grid_cols[grid];
  return {first % cols, first / cols};
}

// Walks the thread's run of a grid (grid8 to grid64) in raster order:
// walk_cols, walk_rows = the grid and walk_col, walk_row = the block in hand
// while f(column, row, index) runs; returns the run.
template <class F>
block_run walk_run_blocks(motion_analysis_context& ctx, int grid, F&& f) {
  const block_run run = thread_run_blocks(ctx, grid);
  const int32_t cols = ctx.grid_cols[grid];
  ctx.walk_cols = cols;
  ctx.walk_rows = ctx.grid_rows[grid];
  for (int32_t i = run.first; i < run.end; ++i) {
    ctx.walk_col = i % cols;
    ctx.walk_row = i / cols;
    f(ctx.walk_col, ctx.walk_row, i);
  }
  return run;
}

}  // namespace vuk
