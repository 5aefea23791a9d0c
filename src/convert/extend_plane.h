// Extension of converted pictures to the coded size (smoothed continuation of
// the right column and the top row) and the reduced planes of a fast first
// pass. Every 16-bit sample written gets its 8-bit twin min(255, (v + 8) >> 4)
// at the same position (8-bit planes use the same pitch value, in bytes).
#pragma once

#include <cstdint>

namespace vuk {

struct input_stage_context;

// Extra column from the column to its left over one band of `rows` rows
// ([1 1 1 2 1 1 1]/8 down the column, the band's last sample unread).
void extend_column_smoothed(const int16_t* prev, int16_t* next, uint8_t* next8, int32_t pitch,
                            int32_t rows);

// Extends the thread's band of the three planes to the coded width.
void extend_band_columns(const input_stage_context& ctx);

// Fills the extra rows above the picture (top band only) in luma, Cr, Cb.
void extend_rows_above_c(const input_stage_context& ctx);
void extend_rows_above_sse4(const input_stage_context& ctx);

// The first extra row: a vertical blend of the five rows from `first` down,
// written to the row above `first` (16-bit only).
void first_extension_row_c(const int16_t* first, int16_t* above, int32_t width, int32_t pitch);

// One row smoothed horizontally into another (edges replicated); width is a
// multiple of 8 for the SIMD member. Samples are non-negative.
using smooth_row_fn = void (*)(const int16_t* src, int16_t* dst, uint8_t* dst8, int32_t width);
void smooth_row_c(const int16_t* src, int16_t* dst, uint8_t* dst8, int32_t width);
void smooth_row_sse4(const int16_t* src, int16_t* dst, uint8_t* dst8, int32_t width);

using first_row_fn = void (*)(const int16_t* first, int16_t* above, int32_t width, int32_t pitch);
// The row steps shared by both sets.
void extend_rows_above_with(const input_stage_context& ctx, first_row_fn first,
                            smooth_row_fn smooth);

// One thread's share of one reduced plane: out_rows rows (even) of out_width
// samples (a multiple of 8 for the SIMD member), centred on the source rows
// 0, 2, 4, ... of `src`. The scratch holds two rows of 2 * out_width + 16
// samples. Source samples are 0..4096 (the SIMD member saturates at 16 bits).
using reduce_plane_fn = void (*)(const int16_t* src, int16_t* out16, uint8_t* out8,
                                 int32_t out_width, int32_t out_rows, int32_t src_pitch,
                                 int32_t out_pitch, int16_t* scratch, int32_t band_position);
void reduce_plane_c(const int16_t* src, int16_t* out16, uint8_t* out8, int32_t out_width,
                    int32_t out_rows, int32_t src_pitch, int32_t out_pitch, int16_t* scratch,
                    int32_t band_position);
void reduce_plane_sse4(const int16_t* src, int16_t* out16, uint8_t* out8, int32_t out_width,
                       int32_t out_rows, int32_t src_pitch, int32_t out_pitch, int16_t* scratch,
                       int32_t band_position);

// Samples of one scratch row (plus the margins the SIMD member loads).
static inline int32_t reduce_scratch_row(int32_t out_width) { return 2 * out_width + 16; }

// Source rows of a reduced output row's vertical filter, after the mirrors at
// the picture's top and bottom: band-relative rows m-3, m-1, m, m+1, m+3.
struct reduce_taps {
  int32_t r[5];
};
reduce_taps reduce_source_rows(int32_t out_row, int32_t out_rows, int32_t band_position);

// Reduces the thread's share of luma, Cr and Cb (fast first pass).
void reduce_band(const input_stage_context& ctx, reduce_plane_fn reduce);

// 8-bit analysis twin of a non-negative 16-bit sample.
static inline uint8_t analysis_sample(int32_t v) {
  const int32_t a = (v + 8) >> 4;
  return static_cast<uint8_t>(a > 255 ? 255 : (a < 0 ? 0 : a));
}

}  // namespace vuk
