#include "predict/gap_strips.h"

#include <cstring>

#include "predict/plane_position.h"

namespace vuk {

namespace {

// A rectangle relative to the strip's origin (X, Y), in the plane's samples.
struct strip_rect {
  int8_t col, row, width, rows;
};

// A one-vector strip: one or two rectangles, in its short and its flag form.
struct one_strip_desc {
  int8_t count[2];
  strip_rect part[2][2];
};

constexpr one_strip_desc one1(strip_rect r) { return {{1, 1}, {{r, {}}, {r, {}}}}; }
constexpr one_strip_desc one2(strip_rect r, strip_rect flagged) {
  return {{1, 1}, {{r, {}}, {flagged, {}}}};
}

// [one_strip] in enum order.
constexpr one_strip_desc luma_one_strips[8] = {
    one1({0, -4, 16, 4}),                                             // strip16x4
    one2({8, -4, 8, 4}, {8, -6, 8, 6}),                               // strip8
    one2({-4, 0, 4, 12}, {-4, -4, 4, 16}),                            // strip4
    {{1, 2}, {{{-4, 8, 4, 8}, {}}, {{-4, 8, 4, 8}, {-6, 8, 2, 8}}}},  // col4x8
    one1({0, -2, 8, 2}),                                              // strip8x2
    one1({4, -2, 4, 2}),                                              // strip4x2
    one2({-2, 0, 2, 6}, {-2, -2, 2, 8}),                              // strip2
    one1({-2, 4, 2, 4}),                                              // strip2x4
};
// The flag form of strip_2_4 is one 3-column call, so that it writes only
// the strip's own samples.
constexpr one_strip_desc chroma_one_strips[8] = {
    one1({0, -2, 8, 2}),                  // strip8
    one2({4, -2, 4, 2}, {4, -3, 4, 3}),   // strip4
    one2({-2, 0, 2, 6}, {-2, -2, 2, 8}),  // strip2
    one2({-2, 4, 2, 4}, {-3, 4, 3, 4}),   // strip_2_4
    one1({0, -1, 4, 1}),                  // row4
    one1({2, -1, 2, 1}),                  // row2
    one2({-1, 0, 1, 3}, {-1, -1, 1, 4}),  // col1
    one1({-1, 2, 1, 2}),                  // col1_first_band
};

// A two-vector strip: the first side (short and flag form) with the strip's
// unit, the second side with the unit `right` units to the right and `down`
// unit rows below. Sides side by side are blended whole; stacked sides from
// row `blend_row` on, the first side's rows above it copied.
struct pair_strip_desc {
  strip_rect first[2];
  strip_rect second;
  int8_t right, down;
  int8_t stride;  // scratch row stride of both sides
  bool stacked;
  int8_t blend_row;
  // The second prediction is passed one row above its first row (the blend
  // skips that row).
  bool q_row_above;
};

constexpr pair_strip_desc luma_pair_strips[4] = {
    {{{0, -4, 9, 4}, {0, -4, 9, 4}}, {7, -4, 9, 4}, 4, 0, 16, false, 0, false},  // e9
    {{{-4, 0, 4, 9}, {-4, -4, 4, 13}}, {-4, 7, 4, 5}, 0, 4, 4, true, 4, true},   // e4
    {{{0, -2, 5, 2}, {0, -2, 5, 2}}, {3, -2, 5, 2}, 2, 0, 8, false, 0, false},   // e2
    {{{-2, 0, 2, 5}, {-2, -2, 2, 7}}, {-2, 3, 2, 3}, 0, 2, 4, true, 2, false},   // e2x3
};
constexpr pair_strip_desc chroma_pair_strips[4] = {
    {{{0, -2, 5, 2}, {0, -2, 5, 2}}, {3, -2, 5, 2}, 4, 0, 8, false, 0, false},  // edge_strips5
    {{{-2, 0, 2, 6}, {-2, -2, 2, 8}}, {-2, 3, 2, 3}, 0, 4, 4, true, 2, false},  // edge_strips2
    {{{0, -1, 3, 1}, {0, -1, 3, 1}}, {1, -1, 3, 1}, 2, 0, 4, false, 0, false},  // edge_strips3
    {{{-1, 0, 1, 3}, {-1, -1, 1, 4}}, {-1, 1, 1, 2}, 0, 2, 2, true, 1, false},  // col1_blend
};

// Scratch places of the two sides; the second plane of chroma lies
// chroma_gap samples after the first. The second side leaves room for the
// row above it.
constexpr ptrdiff_t first_side_at = 0;
constexpr ptrdiff_t second_side_at = 256;
constexpr ptrdiff_t chroma_gap = 512;

// The strip's origin (X, Y) in the plane's samples.
template <int Plane>
constexpr int32_t origin_x(int32_t x) {
  return Plane == pred_plane_luma ? 2 * x : x;
}
template <int Plane>
constexpr int32_t origin_y(int32_t y) {
  return Plane == pred_plane_luma ? 4 * y : 2 * y;
}

}  // namespace

template <int Plane>
void predict_one_strip(pred_context* c, one_strip kind, int32_t x, int32_t y, int32_t flag) {
  const one_strip_desc& d =
      (Plane == pred_plane_luma ? luma_one_strips : chroma_one_strips)[static_cast<int>(kind)];
  const int f = flag ? 1 : 0;
  const ptrdiff_t unit = unit_from_cursor(c, x, y);
  const int32_t ox = origin_x<Plane>(x), oy = origin_y<Plane>(y);
  for (int i = 0; i < d.count[f]; ++i) {
    const strip_rect& r = d.part[f][i];
    predict_rect_out<Plane>(c, unit, oy + r.row, ox + r.col, r.width, r.rows);
  }
}

template <int Plane>
void predict_pair_strip(pred_context* c, pair_strip kind, int32_t x, int32_t y, int32_t flag) {
  const int k = static_cast<int>(kind);
  const pair_strip_desc& d = (Plane == pred_plane_luma ? luma_pair_strips : chroma_pair_strips)[k];
  const strip_rect& a = d.first[flag ? 1 : 0];
  const strip_rect& b = d.second;
  const ptrdiff_t unit = unit_from_cursor(c, x, y);
  const ptrdiff_t other = unit + d.right + static_cast<ptrdiff_t>(d.down) * c->map_stride[0];
  const int32_t ox = origin_x<Plane>(x), oy = origin_y<Plane>(y);
  const int32_t s = d.stride;
  int16_t* p = c->scratch + first_side_at;
  int16_t* q = c->scratch + second_side_at;
  predict_rect_at<Plane>(c, unit, oy + a.row, ox + a.col, a.width, a.rows, p, p + chroma_gap, s);
  predict_rect_at<Plane>(c, other, oy + b.row, ox + b.col, b.width, b.rows, q, q + chroma_gap, s);

  // Where the blend starts: the first side's blended line, the output.
  const int32_t pitch = position_pitch<Plane>(c);
  const int32_t copied = d.stacked ? d.blend_row - a.row : 0;
  const ptrdiff_t out =
      static_cast<ptrdiff_t>(oy + a.row) * pitch + ox + a.col;  // first side's first sample
  const ptrdiff_t p_at = static_cast<ptrdiff_t>(copied) * s;
  const ptrdiff_t q_at = d.q_row_above ? -s : 0;
  const ptrdiff_t dst_at = out + static_cast<ptrdiff_t>(copied) * pitch;
  const int planes = Plane == pred_plane_luma ? 1 : 2;
  for (int pl = 0; pl < planes; ++pl) {
    int16_t* dst = (Plane == pred_plane_luma ? c->luma_dst : c->chroma_dst[pl]) + out;
    const int16_t* src = p + pl * chroma_gap;
    for (int32_t r = 0; r < copied; ++r)
      std::memcpy(dst + static_cast<ptrdiff_t>(r) * pitch, src + static_cast<ptrdiff_t>(r) * s,
                  sizeof(int16_t) * static_cast<size_t>(a.width));
  }
  if constexpr (Plane == pred_plane_luma)
    c->kernels->luma_strip_blends[k](p + p_at, q + q_at, c->luma_dst + dst_at, s, s, pitch);
  else
    c->kernels->chroma_strip_blends[k](p + p_at, q + q_at, p + chroma_gap + p_at,
                                       q + chroma_gap + q_at, c->chroma_dst[0] + dst_at,
                                       c->chroma_dst[1] + dst_at, s, s, pitch);
}

template void predict_one_strip<pred_plane_luma>(pred_context*, one_strip, int32_t, int32_t,
                                                 int32_t);
template void predict_one_strip<pred_plane_chroma>(pred_context*, one_strip, int32_t, int32_t,
                                                   int32_t);
template void predict_pair_strip<pred_plane_luma>(pred_context*, pair_strip, int32_t, int32_t,
                                                  int32_t);
template void predict_pair_strip<pred_plane_chroma>(pred_context*, pair_strip, int32_t, int32_t,
                                                    int32_t);

// The named strips.
constexpr int L = pred_plane_luma, C = pred_plane_chroma;

void pred_luma_strip16x4(pred_context* c) { predict_one_strip<L>(c, one_strip::s16x4, 0, 0, 0); }
void pred_luma_strip8(pred_context* c, int32_t flag) {
  predict_one_strip<L>(c, one_strip::s8, 0, 0, flag);
}
void pred_luma_strip4(pred_context* c, int32_t flag) {
  predict_one_strip<L>(c, one_strip::s4, 0, 0, flag);
}
void pred_luma_col4x8(pred_context* c, int32_t flag) {
  predict_one_strip<L>(c, one_strip::col4x8, 0, 0, flag);
}
void pred_luma_strip8x2(pred_context* c, int32_t x, int32_t y) {
  predict_one_strip<L>(c, one_strip::s8x2, x, y, 0);
}
void pred_luma_strip4x2(pred_context* c, int32_t x, int32_t y) {
  predict_one_strip<L>(c, one_strip::s4x2, x, y, 0);
}
void pred_luma_strip2(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  predict_one_strip<L>(c, one_strip::s2, x, y, flag);
}
void pred_luma_strip2x4(pred_context* c, int32_t x, int32_t y) {
  predict_one_strip<L>(c, one_strip::s2x4, x, y, 0);
}
void pred_luma_edge_strips9(pred_context* c) { predict_pair_strip<L>(c, pair_strip::e9, 0, 0, 0); }
void pred_luma_edge_strips4(pred_context* c, int32_t flag) {
  predict_pair_strip<L>(c, pair_strip::e4, 0, 0, flag);
}
void pred_luma_edge_strips2(pred_context* c, int32_t x, int32_t y) {
  predict_pair_strip<L>(c, pair_strip::e2, x, y, 0);
}
void pred_luma_edge_strips2x3(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  predict_pair_strip<L>(c, pair_strip::e2x3, x, y, flag);
}

void pred_chroma_strip8(pred_context* c) { predict_one_strip<C>(c, one_strip::s16x4, 0, 0, 0); }
void pred_chroma_strip4(pred_context* c, int32_t flag) {
  predict_one_strip<C>(c, one_strip::s8, 0, 0, flag);
}
void pred_chroma_strip2(pred_context* c, int32_t flag) {
  predict_one_strip<C>(c, one_strip::s4, 0, 0, flag);
}
void pred_chroma_strip_2_4(pred_context* c, int32_t flag) {
  predict_one_strip<C>(c, one_strip::col4x8, 0, 0, flag);
}
void pred_chroma_row4(pred_context* c, int32_t x, int32_t y) {
  predict_one_strip<C>(c, one_strip::s8x2, x, y, 0);
}
void pred_chroma_row2(pred_context* c, int32_t x, int32_t y) {
  predict_one_strip<C>(c, one_strip::s4x2, x, y, 0);
}
void pred_chroma_col1(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  predict_one_strip<C>(c, one_strip::s2, x, y, flag);
}
void pred_chroma_col1_first_band(pred_context* c, int32_t x, int32_t y) {
  predict_one_strip<C>(c, one_strip::s2x4, x, y, 0);
}
void pred_chroma_edge_strips5(pred_context* c) {
  predict_pair_strip<C>(c, pair_strip::e9, 0, 0, 0);
}
void pred_chroma_edge_strips2(pred_context* c, int32_t flag) {
  predict_pair_strip<C>(c, pair_strip::e4, 0, 0, flag);
}
void pred_chroma_edge_strips3(pred_context* c, int32_t x, int32_t y) {
  predict_pair_strip<C>(c, pair_strip::e2, x, y, 0);
}
void pred_chroma_col1_blend(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  predict_pair_strip<C>(c, pair_strip::e2x3, x, y, flag);
}

}  // namespace vuk
