// The one way prediction turns a rectangle, a block's vector and its
// reference into an interpolation call: window predictors and gap strips
// alike come through here, so every source position passes the clamp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "interp/interp.h"
#include "predict/chroma_col1.h"
#include "predict/pred_context.h"
#include "predict/source_clamp.h"

namespace vuk {

// Width classes by width; chroma width 1 is the one-column kernel.
constexpr int chroma_col1_class = mc_chroma_class_count;
constexpr int luma_class_of(int width) {
  for (int c = 0; c < mc_luma_class_count; ++c)
    if (mc_luma_width[c] == width) return c;
  return -1;
}
constexpr int chroma_class_of(int width) {
  if (width == 1) return chroma_col1_class;
  for (int c = 0; c < mc_chroma_class_count; ++c)
    if (mc_chroma_width[c] == width) return c;
  return -1;
}

constexpr int chroma_class_width(int c) { return c == chroma_col1_class ? 1 : mc_chroma_width[c]; }

// Vector components of a map word: x in the low half, y in the high half.
inline int32_t vector_x(uint32_t v) { return static_cast<int16_t>(v & 0xFFFF); }
inline int32_t vector_y(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// Predicts `rows` rows of the class's width whose first sample is at (row,
// col) of the luma plane, with the vector word and reference byte of a unit,
// into dst. The reference byte is masked to the 16 list entries.
template <int Class>
inline void predict_luma_region(pred_context* c, uint32_t vector, uint8_t ref, int32_t row,
                                int32_t col, int32_t rows, int16_t* dst, int32_t dst_stride) {
  static_assert(Class >= 0 && Class < mc_luma_class_count);
  const int32_t vx = vector_x(vector), vy = vector_y(vector);
  const int32_t mx = vx & 3, my = vy & 3;
  const int mcase = luma_mc_case[my][mx];
  const int32_t pitch = static_cast<int32_t>(c->luma_pitch);
  const ptrdiff_t at = clamped_source_offset(c->luma_box, row, col, mc_luma_width[Class], rows,
                                             mc_luma_read_extent_sse4[Class][mcase], vy >> 2,
                                             vx >> 2, pitch, c->clamp_count);
  c->kernels->luma->kernel[Class][mcase](c->ref_luma[ref & 15] + at, dst, pitch, dst_stride, mx, my,
                                         rows);
}

// The same for both chroma planes (dst[0] the first, dst[1] the second);
// the luma vector reads as eighth chroma samples.
template <int Class>
inline void predict_chroma_region(pred_context* c, uint32_t vector, uint8_t ref, int32_t row,
                                  int32_t col, int32_t rows, int16_t* dst0, int16_t* dst1,
                                  int32_t dst_stride) {
  static_assert(Class >= 0 && Class <= chroma_col1_class);
  constexpr bool col1 = Class == chroma_col1_class;
  const int32_t vx = vector_x(vector), vy = vector_y(vector);
  const int32_t mx = vx & 7, my = vy & 7;
  const int mcase = chroma_mc_case[my][mx];
  const int32_t pitch = static_cast<int32_t>(c->chroma_pitch);
  mc_read_extent extent;
  mc_chroma_fn kernel;
  if constexpr (col1) {
    extent = mc_chroma_col1_extent(mcase);
    kernel = c->kernels->chroma_col1;
  } else {
    extent = mc_chroma_read_extent_sse4[Class][mcase];
    kernel = c->kernels->chroma->kernel[Class][mcase];
  }
  constexpr int width = col1 ? 1 : mc_chroma_width[col1 ? 0 : Class];
  const ptrdiff_t at = clamped_source_offset(c->chroma_box, row, col, width, rows, extent, vy >> 3,
                                             vx >> 3, pitch, c->clamp_count);
  const uint8_t r = ref & 15;
  kernel(c->ref_chroma[0][r] + at, dst0, c->ref_chroma[1][r] + at, dst1, pitch, dst_stride, mx, my,
         rows);
}

}  // namespace vuk
