// The per-thread, per-plane record of the multi-level transform's levels:
// plane pointers at three scopes (owner start, current macroblock, current
// block), row windows, the cell-kernel cursor, pitches and row-offset tables.
// Luma uses levels 0-3, chroma levels 0-2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk {

struct plane_coder;  // the entropy coder of one plane (src/entropy/plane_coder.h)
// The block-pattern writers' constant set (src/pattern); each owner of a
// context points it at the set its handle chose.
struct block_pattern_kernels;

struct mb_level_context {
  // Planes at the owner's first macroblock (the picture origin for the
  // transform).
  uint16_t* start_type_map[4];
  int16_t* start_value[6];
  int16_t* start_ref[6];
  int16_t* start_diff[6];

  // Planes at the current macroblock.
  uint16_t* mb_type_map[4];
  uint16_t* block_type_map[4];
  int16_t* mb_value[6];
  int16_t* mb_ref[6];
  int16_t* mb_diff[6];

  // Current block pointers: level 0 rows 0, 4, 8, 12; level 1 rows 0, 4;
  // one each for levels 2 and 3.
  int16_t* block_value0[4];
  int16_t* block_diff0[4];
  int16_t* block_ref0[4];
  int16_t* block_value1[2];
  int16_t* block_diff1[2];
  int16_t* block_ref1[2];
  int16_t* block_value2;
  int16_t* block_diff2;
  int16_t* block_ref2;
  int16_t* block_value3;
  int16_t* block_diff3;
  int16_t* block_ref3;

  // Row windows around the current block: rows -4, -2, 0, +2, +4, +6.
  int16_t* win_value[6];
  int16_t* win_diff[6];
  int16_t* win_ref[6];
  int32_t win_pitch;
  int32_t win_ref_pitch;

  // Where chroma's level-3 block pointers point: code written for four
  // levels stores its level-3 results here harmlessly.
  alignas(16) int16_t scratch_cell[16];

  // The cell-kernel cursor: the whole interface of every cell kernel.
  int32_t cell_src_pitch;
  int32_t cell_src_pitch3;
  int32_t cell_out_pitch;
  int32_t cell_out_pitch3;
  int32_t cell_entry_stride;         // entries, of the finer map when upsampling
  int32_t cell_coarse_entry_stride;  // entries, of the map the kernel reads
  int32_t cell_pred_pitch;
  int32_t cell_pred_pitch3;
  uint16_t* cell_finer_entry;
  uint16_t* cell_entry;
  int16_t* cell_value_rows[5];  // rows -8, -4, 0, +4, +8
  int16_t* cell_diff_rows[5];
  int16_t* cell_value_out[2];
  int16_t* cell_diff_out[2];
  int16_t* cell_second_in[2];
  int16_t* cell_pred_out;
  int16_t* cell_frame_plane;

  // Geometry.
  int32_t pitch[5];
  int32_t ref_pitch[5];
  int32_t pitch_bytes[5];
  int32_t level_width[5];
  int32_t entry_stride[4];
  int32_t entry_row_offset[4][8];
  int32_t row_offset[4][16];
  int32_t ref_row_offset[4][16];

  // Working fields of the owners.
  uint32_t block_quant;
  uint32_t block_size;        // 0..3: 2x2, 4x4, 8x8, 16x16 luma block
  uint32_t block_neighbours;  // 1 left, 2 above, 4 above-left, 8 above-right
  uint32_t mb_neighbours;
  plane_coder* active_coder;  // receives coded values; null while only costs are estimated
  int16_t* dc_plane_a[3];
  int16_t* dc_plane_b[3];
  uint32_t start_mb_x;
  uint32_t start_mb_y;
  uint32_t mbs_per_row;

  // Node value coding. The node coders read the targets, the quantiser index
  // (block_quant), the neighbour mask (block_neighbours), the node code and
  // active_coder, and leave the reconstructed values in node_params, the
  // cost estimate of a counted node in node_bits and the grid as the last
  // value saw it. value_activity runs across the nodes of a luma partition
  // or chroma band (inter values only).
  int16_t node_params[4];
  uint32_t node_bits;
  int16_t node_grid[64];  // rows of 8: cell (r, c) is entry 8r + c
  const int16_t* node_targets;
  int32_t value_activity;
  uint32_t node_code;  // level x 16 + mode

  // The set of block-pattern writers that write_block_pattern_* reach.
  const block_pattern_kernels* pattern_set;

  // The luma walk's inter-group accumulators by level (8 while every leaf
  // below is inter), from which the chroma groups of inter frames follow.
  uint32_t inter_flag_acc[4];
};

// The cursor is read by the cell kernels as one group, in this order.
static_assert(offsetof(mb_level_context, cell_src_pitch3) ==
              offsetof(mb_level_context, cell_src_pitch) + 4);
static_assert(offsetof(mb_level_context, cell_finer_entry) ==
              offsetof(mb_level_context, cell_src_pitch) + 32);
static_assert(offsetof(mb_level_context, cell_frame_plane) ==
              offsetof(mb_level_context, cell_pred_out) + sizeof(int16_t*));
static_assert(alignof(mb_level_context) >= 16);

constexpr int luma_levels = 4;
constexpr int chroma_levels = 3;

// Sets a context up on the whole-picture level planes: bases hold row 0,
// column 0 of each level's plane (luma levels 0-3, chroma 0-2); width is the
// coded luma width; the start pointers address macroblock (start_mb_x,
// start_mb_y). Pitches, type-map strides and the row-offset tables are
// filled; the current-macroblock pointers are left to the owner.
void init_luma_level_context(mb_level_context* ctx, int16_t* const diff_bases[4], int32_t width,
                             int16_t* const value_bases[4], int16_t* const ref_bases[4],
                             uint16_t* const type_map_bases[4], uint32_t start_mb_x,
                             uint32_t start_mb_y, uint32_t mbs_per_row);
void init_chroma_level_context(mb_level_context* ctx, int16_t* const diff_bases[3], int32_t width,
                               int16_t* const value_bases[3], int16_t* const ref_bases[3],
                               uint16_t* const type_map_bases[3], uint32_t start_mb_x,
                               uint32_t start_mb_y, uint32_t mbs_per_row);

// Clears the owners' working fields: block_quant, the node coding fields
// (node_params, node_bits, node_grid, node_targets, value_activity,
// node_code) and active_coder, so that the node coders only count.
void clear_level_context_work(mb_level_context* ctx);

// Points the reference planes of every level whose base is not null at the
// context's own first macroblock, as the initialiser placed them (bases at
// row 0, column 0, the context's pitches); the other levels keep theirs. The
// reference planes often arrive after set-up: the picture at level 0 with
// each frame, the coarser levels from their owner.
void repoint_luma_reference_planes(mb_level_context* ctx, int16_t* const ref_bases[4]);
void repoint_chroma_reference_planes(mb_level_context* ctx, int16_t* const ref_bases[3]);
// Points the current-macroblock pointers (type maps, value, reference and
// difference planes of every level) at macroblock (mb_x, mb_y) of the
// picture, counted from the start pointers at (start_mb_x, start_mb_y).
void point_luma_mb_planes(mb_level_context* ctx, int32_t mb_x, int32_t mb_y);
void point_chroma_mb_planes(mb_level_context* ctx, int32_t mb_x, int32_t mb_y);

// The geometry alone, for a plane of a picture whose luma levels 0-4 are
// level_widths[0..4] wide: pitches (value, difference and reference planes
// alike), pitches in bytes, level widths, type-map strides and the row-offset
// tables. Chroma level k takes luma level k + 1's geometry.
void set_luma_plane_geometry(mb_level_context* ctx, const int32_t level_widths[5]);
void set_chroma_plane_geometry(mb_level_context* ctx, const int32_t level_widths[5]);

// Row windows at `level` around the current block: rows -2, 0, +2. Levels
// outside the plane's range do nothing.
void set_luma_level_row_windows(mb_level_context* ctx, int32_t level);
void set_chroma_level_row_windows(mb_level_context* ctx, int32_t level);
// All six rows (-4, -2, 0, +2, +4, +6) at level n - 1, for n = 1..3 (luma)
// or 1..2 (chroma); any other n does nothing.
void set_luma_level_row_windows_wide(mb_level_context* ctx, int32_t n);
void set_chroma_level_row_windows_wide(mb_level_context* ctx, int32_t n);

// The cell-kernel cursor for the encoder's same-level prediction at the
// current block of level 0..3: source pitches, value and difference rows
// -8..+8 (level 3: -4..+4 only), the reference as second input, prediction
// pitch 2. The caller sets the prediction output and whatever else its
// kernel reads.
void load_kernel_cursor_l0(mb_level_context* ctx);
void load_kernel_cursor_l1(mb_level_context* ctx);
void load_kernel_cursor_l2(mb_level_context* ctx);
void load_kernel_cursor_l3(mb_level_context* ctx);

// The encoder analysis' flat marks: v goes into both per-cell planes
// (dc_plane_a and dc_plane_b, levels 1-3 at the current macroblock). x, y
// are level-0 entry positions inside the macroblock (0..7).
void put_flat_2x2_node(mb_level_context* ctx, int32_t x, int32_t y, int16_t v);
void put_flat_4x4_block(mb_level_context* ctx, int16_t v);
void put_flat_node_l1(mb_level_context* ctx, int32_t x, int32_t y, int16_t v);
void put_flat_node_l2(mb_level_context* ctx, int32_t x, int32_t y, int16_t v);
void put_flat_top_dc(mb_level_context* ctx, int16_t v);

}  // namespace vuk
