// The per-thread prediction context that both libraries' handles embed, the
// constant kernel sets a context points at, and the set-up of the contexts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/interp.h"
#include "predict/chroma_blends.h"
#include "predict/luma_blends.h"
#include "predict/source_clamp.h"

namespace vuk {

struct pred_context;

// Every window predictor takes the context, the window's position relative to
// the current position (x in steps of two luma samples or one chroma sample,
// y in unit rows; the 16x16 luma and 8x8 chroma windows ignore both) and the
// window flag.
using window_pred_fn = void (*)(pred_context* ctx, int32_t x, int32_t y, int32_t window_flag);

// Window groups of the predictor table: luma 16, 8, 4, chroma 8, 4, 2.
constexpr int window_groups = 6;
constexpr int edge_codes = 16;
constexpr int group_luma16 = 0;
constexpr int group_chroma8 = 3;

// The edge codes block outlines can produce. The table's other codes hold
// that group's code-15 member; a walker never reaches them.
constexpr bool edge_code_in_use(int code) {
  return code == 0 || code == 5 || code == 7 || code == 10 || code == 11 || code == 13 ||
         code == 14 || code == 15;
}

// One kernel set of prediction: the interpolation catalogues, the one-column
// chroma kernel, the blend role tables and the window predictors, all of one
// set. A context reaches every kernel through its pointer to one of these.
struct pred_kernel_set {
  int32_t simd;  // 1 for the SIMD set
  const mc_luma_catalogue* luma;
  const mc_chroma_catalogue* chroma;
  mc_chroma_fn chroma_col1;
  const luma_blend_table* luma_blends;
  const chroma_blend_table* chroma_blends;
  window_pred_fn window[window_groups][edge_codes];
  // The blends of the two-vector gap strips, in pair_strip order
  // (gap_strips.h); both sets share them.
  luma_blend_fn luma_strip_blends[4];
  chroma_blend_fn chroma_strip_blends[4];
};

extern const pred_kernel_set pred_kernels_c;
extern const pred_kernel_set pred_kernels_sse4;

constexpr int pred_scratch_samples = 2048;

struct pred_context {
  // Regions of a window or strip before they are blended. Zeroed at set-up:
  // SIMD blends load a few samples no region wrote.
  alignas(16) int16_t scratch[pred_scratch_samples];
  const pred_kernel_set* kernels;
  uint32_t luma_row_offsets[16];    // k x 4 x luma_pitch
  uint32_t chroma_row_offsets[16];  // k x 2 x chroma_pitch
  uint32_t map4_row_offsets[16];    // k x map_stride[0]
  uint32_t map8_row_offsets[8];
  uint32_t map16_row_offsets[4];
  // The references in list order; the chroma planes by position, entry 0 the
  // first chroma plane (planes[plane_cr]), entry 1 the second.
  const int16_t* ref_luma[16];
  const int16_t* ref_chroma[2][16];
  int32_t luma_pos;    // row x luma_pitch + column of the current luma window
  int32_t chroma_pos;  // the same for the current chroma window
  // The current windows' positions, which bound their source reads.
  int32_t luma_row, luma_col;
  int32_t chroma_row, chroma_col;
  uint32_t luma_diag2;     // 2 x luma_pitch + 2
  uint32_t chroma_diag1;   // chroma_pitch + 1
  int16_t* luma_dst;       // output luma plane origin + luma_pos
  int16_t* chroma_dst[2];  // output chroma planes (by position) + chroma_pos
  uint8_t* flag4_cursor;
  uint8_t* flag8_cursor;
  uint8_t* flag16_cursor;
  uint8_t* ref_cursor;
  uint32_t* vector_cursor;
  uint32_t* vector_map;
  int32_t level_width[5];   // width at scales 1 .. 1/16, each (previous + 1) >> 1
  int32_t level_height[5];  // entry 4: macroblock rows
  int32_t chroma_width;
  int32_t map_stride[3];  // 4x4, 8x8 and 16x16 unit maps
  uint8_t* flag4_map;
  uint8_t* flag8_map;
  uint8_t* flag16_map;
  uint8_t* ref_map;
  uint32_t luma_pitch;
  uint32_t chroma_pitch;
  uint32_t windows_per_row;
  uint32_t first_mb_row;
  uint32_t mb_rows;
  uint32_t band_flag;  // band_position of src/core/border.h
  int32_t kernel_set;  // 1 the SIMD set, any other value the portable set
  // Where the source reads of this picture must stay (source_clamp.h).
  pred_box luma_box;
  pred_box chroma_box;
  // Kernel calls whose source position the box moved: only hostile vectors.
  uint32_t clamp_count;
};

static_assert(offsetof(pred_context, scratch) == 0);
static_assert(sizeof(pred_context) % 16 == 0);

// Sets up the records of every thread: ctx is record 0 of 32; width and
// height are the coded size (multiples of 16); threads is the handle's
// thread count, already limited so that each band has two macroblock rows;
// selector 1 installs the SIMD kernels, any other value the portable ones.
void init_pred_context(pred_context* ctx, int32_t width, int32_t height, int32_t threads,
                       int32_t selector);

// Points one record at the kernel set its kernel_set field names.
void init_pred_kernel_tables(pred_context* ctx);

}  // namespace vuk
