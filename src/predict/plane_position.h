// The current position of a plane in a prediction context, and rectangles
// predicted relative to it with one unit's motion: what the gap strips and
// the window walkers share. Plane 0 is luma, 1 the two chroma planes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "predict/mc_region.h"
#include "predict/pred_context.h"

namespace vuk {

constexpr int pred_plane_luma = 0;
constexpr int pred_plane_chroma = 1;

template <int Plane>
inline int32_t position_pitch(const pred_context* c) {
  return static_cast<int32_t>(Plane == pred_plane_luma ? c->luma_pitch : c->chroma_pitch);
}

// Puts the plane's current position at (row, col) of the picture, keeping
// the output planes the destinations point into.
template <int Plane>
inline void place_position(pred_context* c, int32_t row, int32_t col) {
  const int32_t pos = row * position_pitch<Plane>(c) + col;
  if constexpr (Plane == pred_plane_luma) {
    c->luma_dst += pos - c->luma_pos;
    c->luma_pos = pos;
    c->luma_row = row;
    c->luma_col = col;
  } else {
    c->chroma_dst[0] += pos - c->chroma_pos;
    c->chroma_dst[1] += pos - c->chroma_pos;
    c->chroma_pos = pos;
    c->chroma_row = row;
    c->chroma_col = col;
  }
}

// Moves the position by (dx, dy) luma samples (half as many in chroma).
template <int Plane>
inline void move_position(pred_context* c, int32_t dx, int32_t dy) {
  if constexpr (Plane == pred_plane_luma)
    place_position<Plane>(c, c->luma_row + dy, c->luma_col + dx);
  else
    place_position<Plane>(c, c->chroma_row + dy / 2, c->chroma_col + dx / 2);
}

// The 4x4 unit (x >> 1, y) from the cursor, as an index from it.
inline ptrdiff_t unit_from_cursor(const pred_context* c, int32_t x, int32_t y) {
  return (x >> 1) + static_cast<ptrdiff_t>(y) * c->map_stride[0];
}

namespace detail {

template <size_t... C>
inline void luma_region_by_width(std::index_sequence<C...>, pred_context* c, uint32_t v,
                                 uint8_t ref, int32_t row, int32_t col, int32_t width, int32_t rows,
                                 int16_t* dst, int32_t stride) {
  [[maybe_unused]] const bool done =
      ((mc_luma_width[C] == width
            ? (predict_luma_region<static_cast<int>(C)>(c, v, ref, row, col, rows, dst, stride),
               true)
            : false) ||
       ...);
}

template <size_t... C>
inline void chroma_region_by_width(std::index_sequence<C...>, pred_context* c, uint32_t v,
                                   uint8_t ref, int32_t row, int32_t col, int32_t width,
                                   int32_t rows, int16_t* dst0, int16_t* dst1, int32_t stride) {
  [[maybe_unused]] const bool done = ((chroma_class_width(static_cast<int>(C)) == width
                                           ? (predict_chroma_region<static_cast<int>(C)>(
                                                  c, v, ref, row, col, rows, dst0, dst1, stride),
                                              true)
                                           : false) ||
                                      ...);
}

}  // namespace detail

// A rectangle of `width` x `rows` samples at (row, col) relative to the
// current position, predicted with the motion of `unit` (an index from the
// cursor) into dst (both chroma planes: dst0, dst1) with `stride`. Widths are
// those of the plane's kernel classes (chroma 1: the one-column kernel).
template <int Plane>
inline void predict_rect_at(pred_context* c, ptrdiff_t unit, int32_t row, int32_t col,
                            int32_t width, int32_t rows, int16_t* dst0, int16_t* dst1,
                            int32_t stride) {
  const uint32_t v = c->vector_cursor[unit];
  const uint8_t ref = c->ref_cursor[unit];
  if constexpr (Plane == pred_plane_luma)
    detail::luma_region_by_width(std::make_index_sequence<mc_luma_class_count>(), c, v, ref,
                                 c->luma_row + row, c->luma_col + col, width, rows, dst0, stride);
  else
    detail::chroma_region_by_width(std::make_index_sequence<mc_chroma_class_count + 1>(), c, v, ref,
                                   c->chroma_row + row, c->chroma_col + col, width, rows, dst0,
                                   dst1, stride);
}

// The same straight into the output plane(s).
template <int Plane>
inline void predict_rect_out(pred_context* c, ptrdiff_t unit, int32_t row, int32_t col,
                             int32_t width, int32_t rows) {
  const int32_t pitch = position_pitch<Plane>(c);
  const ptrdiff_t at = static_cast<ptrdiff_t>(row) * pitch + col;
  if constexpr (Plane == pred_plane_luma)
    predict_rect_at<Plane>(c, unit, row, col, width, rows, c->luma_dst + at, nullptr, pitch);
  else
    predict_rect_at<Plane>(c, unit, row, col, width, rows, c->chroma_dst[0] + at,
                           c->chroma_dst[1] + at, pitch);
}

}  // namespace vuk
