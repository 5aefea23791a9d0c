// The context cells of node value coding, written once for the encoder's
// value coders and the decoder's node decoders: for every value layout
// (mode & 7), every neighbourhood case and the three sample forms, which
// cells of the value grid hold which neighbour samples before the node's
// first value, which cells are rewritten between values, and the order and
// cells of the values. code_node_values runs a whole node over a value step
// that the direction supplies (coding or counting, or decoding).
//
// A fill reads only the neighbours that block_neighbours marks available, so
// a node never reads a sample outside the picture or before its partition's
// first block: partitions stay independent. Masks 3 and 8 (which only whole
// blocks get) have fills of their own for that reason: mask 3 takes the
// corner cells of mask 11 and the above-right cells of mask 7, mask 8 the
// no-neighbour fill.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/level_context.h"
#include "core/sample_arith.h"
#include "entropy/node_values.h"

namespace vuk {

// Value layouts, by mode & 7.
enum node_shape : uint32_t {
  shape_rest,
  shape_rest4x4,
  shape_vert,
  shape_gor,
  shape_diag_r,
  shape_diag_l,
  shape_vert4,
  shape_gor4,
};

// Where a node's neighbour samples come from.
enum class node_form : uint8_t {
  intra,         // key and intra frames: value-plane samples
  intra_pframe,  // intra modes of inter frames: difference plus reference
  inter,         // inter modes: difference samples, gated predictions
};

// What a context cell holds when no neighbour is there.
template <node_form F>
inline constexpr int32_t no_neighbour_value = F == node_form::inter ? 0 : 2048;

// The layouts by name, in mode order, for the lists of per-mode coders and
// decoders.
#define VUK_NODE_CODER_MODES(X) \
  X(rest)                       \
  X(rest4x4)                    \
  X(vert)                       \
  X(gor)                        \
  X(diag_r)                     \
  X(diag_l)                     \
  X(vert4)                      \
  X(gor4)

constexpr uint32_t node_value_counts[8] = {1, 4, 2, 2, 2, 2, 4, 4};

// The grid cells of each layout's values, in coding order.
constexpr int32_t node_value_cells[8][4] = {
    {grid_cell(1, 1)},
    {grid_cell(1, 1), grid_cell(1, 2), grid_cell(2, 1), grid_cell(2, 2)},
    {grid_cell(1, 1), grid_cell(1, 2)},
    {grid_cell(1, 1), grid_cell(2, 1)},
    {grid_cell(1, 1), grid_cell(1, 2)},
    {grid_cell(1, 1), grid_cell(1, 2)},
    {grid_cell(1, 1), grid_cell(1, 2), grid_cell(1, 3), grid_cell(1, 4)},
    {grid_cell(1, 1), grid_cell(2, 1), grid_cell(3, 1), grid_cell(4, 1)},
};

// The neighbourhood cases a fill distinguishes, named by the neighbours
// they read.
enum class fill_case : uint8_t {
  none,               // mask 0, and mask 8
  left,               // 1
  above,              // 2
  left_above,         // 3: left and above without their corners
  no_above_right,     // 7: left, above and the corner
  left_above_right,   // 9
  above_above_right,  // 10
  no_corner,          // 11: left, above and above-right
  full,               // 4-6 and 12-15
};

constexpr fill_case fill_case_table[16] = {
    fill_case::none,
    fill_case::left,
    fill_case::above,
    fill_case::left_above,
    fill_case::full,
    fill_case::full,
    fill_case::full,
    fill_case::no_above_right,
    fill_case::none,
    fill_case::left_above_right,
    fill_case::above_above_right,
    fill_case::no_corner,
    fill_case::full,
    fill_case::full,
    fill_case::full,
    fill_case::full,
};

inline fill_case fill_case_of(uint32_t block_neighbours) {
  assert(block_neighbours < 16);
  return fill_case_table[block_neighbours & 15];
}

namespace node_fill_detail {

inline int32_t avg(int32_t x, int32_t y) { return (x + y + 1) >> 1; }
inline int32_t avg4(int32_t w, int32_t x, int32_t y, int32_t z) { return (w + x + y + z + 2) >> 2; }

// s(r, c): the sample r rows below and c columns right of the node's first
// sample, through the row windows (entries 1-3 are rows -2, 0 and +2, the
// odd rows one pitch further), r = -2..3.
template <node_form F>
struct node_samples {
  const mb_level_context* ctx;
  int32_t operator()(int32_t r, int32_t c) const {
    const int32_t k = (r + 4) >> 1;
    const ptrdiff_t odd = r & 1;
    if constexpr (F == node_form::intra) {
      return ctx->win_value[k][odd * ctx->win_pitch + c];
    } else if constexpr (F == node_form::inter) {
      return ctx->win_diff[k][odd * ctx->win_pitch + c];
    } else {
      return wrap16(ctx->win_diff[k][odd * ctx->win_pitch + c] +
                    ctx->win_ref[k][odd * ctx->win_ref_pitch + c]);
    }
  }
};

template <class... V>
inline void put_cells(int16_t* g, const int32_t (&cells)[sizeof...(V)], V... v) {
  int32_t i = 0;
  ((g[cells[i++]] = static_cast<int16_t>(v)), ...);
}

constexpr int32_t g00 = grid_cell(0, 0), g01 = grid_cell(0, 1), g02 = grid_cell(0, 2),
                  g03 = grid_cell(0, 3), g04 = grid_cell(0, 4), g05 = grid_cell(0, 5),
                  g10 = grid_cell(1, 0), g20 = grid_cell(2, 0), g30 = grid_cell(3, 0),
                  g40 = grid_cell(4, 0);

// In the comments below, "left" is s(0..1, -1), "above" s(-1, 0..1), the
// corner s(-1, -1) and above-right s(-1, 2); Vert4 and Gor4 read the two
// rows or columns next to the node at the finer level.

template <class S>
void fill_rest(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g10};
  const auto l = [&] { return avg(s(0, -1), s(1, -1)); };
  const auto a = [&] { return avg(s(-1, 0), s(-1, 1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none);
    case fill_case::left: {  // left
      const int32_t lm = l();
      return put_cells(g, cells, lm, lm, lm, lm);
    }
    case fill_case::above: {  // above
      const int32_t am = a();
      return put_cells(g, cells, am, am, am, am);
    }
    case fill_case::left_above: {  // left, above
      const int32_t lm = l(), am = a();
      return put_cells(g, cells, lm, am, am, lm);
    }
    case fill_case::no_above_right: {  // left, above, corner
      const int32_t lm = l(), am = a();
      return put_cells(g, cells, s(-1, -1), am, am, lm);
    }
    case fill_case::left_above_right: {  // left, above-right
      const int32_t lm = l();
      return put_cells(g, cells, lm, lm, s(-1, 2), lm);
    }
    case fill_case::above_above_right: {  // above, above-right
      const int32_t am = a();
      return put_cells(g, cells, am, am, s(-1, 2), am);
    }
    case fill_case::no_corner: {  // left, above, above-right
      const int32_t lm = l();
      return put_cells(g, cells, lm, a(), s(-1, 2), lm);
    }
    case fill_case::full:  // left, above, corner, above-right
      return put_cells(g, cells, s(-1, -1), a(), s(-1, 2), l());
  }
}

template <class S>
void fill_rest4x4(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g03, g10, g20};
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none, none);
    case fill_case::left: {  // left
      const int32_t l0 = s(0, -1);
      return put_cells(g, cells, l0, l0, l0, l0, l0, s(1, -1));
    }
    case fill_case::above: {  // above
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1);
      return put_cells(g, cells, a0, a0, a1, a1, a0, a0);
    }
    case fill_case::left_above: {  // left, above
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1);
      return put_cells(g, cells, a0, a0, a1, a1, s(0, -1), s(1, -1));
    }
    case fill_case::no_above_right: {  // left, above, corner
      const int32_t a1 = s(-1, 1);
      return put_cells(g, cells, s(-1, -1), s(-1, 0), a1, a1, s(0, -1), s(1, -1));
    }
    case fill_case::left_above_right: {  // left, above-right
      const int32_t l0 = s(0, -1), tr = s(-1, 2);
      return put_cells(g, cells, l0, l0, tr, tr, l0, s(1, -1));
    }
    case fill_case::above_above_right: {  // above, above-right
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, s(-1, 1), s(-1, 2), a0, a0);
    }
    case fill_case::no_corner: {  // left, above, above-right
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, s(-1, 1), s(-1, 2), s(0, -1), s(1, -1));
    }
    case fill_case::full:  // left, above, corner, above-right
      return put_cells(g, cells, s(-1, -1), s(-1, 0), s(-1, 1), s(-1, 2), s(0, -1), s(1, -1));
  }
}

template <class S>
void fill_vert(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g03, g10};
  const auto l = [&] { return avg(s(0, -1), s(1, -1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none);
    case fill_case::left: {  // left
      const int32_t lm = l();
      return put_cells(g, cells, lm, lm, lm, lm, lm);
    }
    case fill_case::above: {  // above
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1);
      return put_cells(g, cells, a0, a0, a1, a1, a0);
    }
    case fill_case::left_above: {  // left, above
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1);
      return put_cells(g, cells, a0, a0, a1, a1, l());
    }
    case fill_case::no_above_right: {  // left, above, corner
      const int32_t a1 = s(-1, 1);
      return put_cells(g, cells, s(-1, -1), s(-1, 0), a1, a1, l());
    }
    case fill_case::left_above_right: {  // left, above-right
      const int32_t lm = l(), tr = s(-1, 2);
      return put_cells(g, cells, lm, lm, tr, tr, lm);
    }
    case fill_case::above_above_right: {  // above, above-right
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, s(-1, 1), s(-1, 2), a0);
    }
    case fill_case::no_corner: {  // left, above, above-right
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, s(-1, 1), s(-1, 2), l());
    }
    case fill_case::full:  // left, above, corner, above-right
      return put_cells(g, cells, s(-1, -1), s(-1, 0), s(-1, 1), s(-1, 2), l());
  }
}

template <class S>
void fill_gor(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g10, g20};
  const auto a = [&] { return avg(s(-1, 0), s(-1, 1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none);
    case fill_case::left: {  // left
      const int32_t l0 = s(0, -1);
      return put_cells(g, cells, l0, l0, l0, l0, s(1, -1));
    }
    case fill_case::above: {  // above
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a(), s(-1, 1), a0, a0);
    }
    case fill_case::left_above:  // left, above
      return put_cells(g, cells, s(-1, 0), a(), s(-1, 1), s(0, -1), s(1, -1));
    case fill_case::no_above_right:  // left, above, corner
      return put_cells(g, cells, s(-1, -1), a(), s(-1, 1), s(0, -1), s(1, -1));
    case fill_case::left_above_right: {  // left, above-right
      const int32_t l0 = s(0, -1), tr = s(-1, 2);
      return put_cells(g, cells, l0, tr, tr, l0, s(1, -1));
    }
    case fill_case::above_above_right: {  // above, above-right
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a(), s(-1, 2), a0, a0);
    }
    case fill_case::no_corner:  // left, above, above-right
      return put_cells(g, cells, s(-1, 0), a(), s(-1, 2), s(0, -1), s(1, -1));
    case fill_case::full:  // left, above, corner, above-right
      return put_cells(g, cells, s(-1, -1), a(), s(-1, 2), s(0, -1), s(1, -1));
  }
}

template <class S>
void fill_diag_r(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g03, g10};
  const auto l = [&] { return avg(s(0, -1), s(1, -1)); };
  const auto a = [&] { return avg(s(-1, 0), s(-1, 1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none);
    case fill_case::left: {  // left
      const int32_t lm = l();
      return put_cells(g, cells, lm, lm, lm, lm, lm);
    }
    case fill_case::above: {  // above
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1);
      return put_cells(g, cells, a0, avg(a0, a1), a1, a1, a0);
    }
    case fill_case::left_above: {  // left, above
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1);
      return put_cells(g, cells, a0, avg(a0, a1), a1, a1, l());
    }
    case fill_case::no_above_right: {  // left, above, corner
      const int32_t a1 = s(-1, 1);
      return put_cells(g, cells, s(-1, -1), a(), a1, a1, l());
    }
    case fill_case::left_above_right: {  // left, above-right
      const int32_t lm = l(), tr = s(-1, 2);
      return put_cells(g, cells, lm, avg(lm, tr), tr, tr, lm);
    }
    case fill_case::above_above_right: {  // above, above-right
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1), tr = s(-1, 2);
      return put_cells(g, cells, a0, avg(a0, a1), avg(a1, tr), tr, a0);
    }
    case fill_case::no_corner: {  // left, above, above-right
      const int32_t a0 = s(-1, 0), a1 = s(-1, 1), tr = s(-1, 2);
      return put_cells(g, cells, a0, avg(a0, a1), avg(a1, tr), tr, l());
    }
    case fill_case::full: {  // left, above, corner, above-right
      const int32_t tr = s(-1, 2);
      return put_cells(g, cells, s(-1, -1), a(), avg(s(-1, 1), tr), tr, l());
    }
  }
}

template <class S>
void fill_diag_l(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g03, g10};
  const auto l = [&] { return avg(s(0, -1), s(1, -1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none);
    case fill_case::left: {  // left
      const int32_t lm = l();
      return put_cells(g, cells, lm, lm, lm, lm, lm);
    }
    case fill_case::above: {  // above
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, a0, s(-1, 1), a0);
    }
    case fill_case::left_above: {  // left, above
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, a0, s(-1, 1), l());
    }
    case fill_case::no_above_right: {  // left, above, corner
      const int32_t tl = s(-1, -1);
      return put_cells(g, cells, tl, tl, s(-1, 0), s(-1, 1), l());
    }
    case fill_case::left_above_right: {  // left, above-right
      const int32_t lm = l();
      return put_cells(g, cells, lm, lm, lm, s(-1, 2), lm);
    }
    case fill_case::above_above_right: {  // above (the above-right sample is not used)
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, a0, s(-1, 1), a0);
    }
    case fill_case::no_corner: {  // left, above (not above-right)
      const int32_t a0 = s(-1, 0);
      return put_cells(g, cells, a0, a0, a0, s(-1, 1), l());
    }
    case fill_case::full: {  // left, above, corner (not above-right)
      const int32_t tl = s(-1, -1);
      return put_cells(g, cells, tl, tl, s(-1, 0), s(-1, 1), l());
    }
  }
}

// Vert4: A(k) is the mean of rows -2 and -1 in column k, Lm the mean of the
// four samples left of the node.
template <class S>
void fill_vert4(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g03, g04, g05, g10};
  const auto col = [&](int32_t k) { return avg(s(-2, k), s(-1, k)); };
  const auto lm = [&] { return avg4(s(0, -1), s(1, -1), s(2, -1), s(3, -1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none, none, none);
    case fill_case::left: {  // column -1 of rows 0..3
      const int32_t l = lm();
      return put_cells(g, cells, l, l, l, l, l, l, l);
    }
    case fill_case::above: {  // rows -2..-1 of columns 0..3
      const int32_t a0 = col(0), a3 = col(3);
      return put_cells(g, cells, a0, a0, col(1), col(2), a3, a3, a0);
    }
    case fill_case::left_above: {  // column -1 of rows 0..3, rows -2..-1 of columns 0..3
      const int32_t a0 = col(0), a3 = col(3);
      return put_cells(g, cells, a0, a0, col(1), col(2), a3, a3, lm());
    }
    case fill_case::no_above_right: {  // as left_above, and the corner column -1
      const int32_t a3 = col(3);
      return put_cells(g, cells, col(-1), col(0), col(1), col(2), a3, a3, lm());
    }
    case fill_case::left_above_right: {  // column -1 of rows 0..3, rows -2..-1 of column 4
      const int32_t l = lm(), a4 = col(4);
      return put_cells(g, cells, l, l, l, a4, a4, a4, l);
    }
    case fill_case::above_above_right: {  // rows -2..-1 of columns 0..4
      const int32_t a0 = col(0);
      return put_cells(g, cells, a0, a0, col(1), col(2), col(3), col(4), a0);
    }
    case fill_case::no_corner: {  // column -1 of rows 0..3, rows -2..-1 of columns 0..4
      const int32_t a0 = col(0);
      return put_cells(g, cells, a0, a0, col(1), col(2), col(3), col(4), lm());
    }
    case fill_case::full:  // column -1 of rows 0..3, rows -2..-1 of columns -1..4
      return put_cells(g, cells, col(-1), col(0), col(1), col(2), col(3), col(4), lm());
  }
}

// Gor4: L(k) is the mean of columns -2 and -1 in row k, Am the mean of the
// four samples above the node; above-right cells pair row -1's samples.
template <class S>
void fill_gor4(int16_t* g, const S& s, fill_case c, int32_t none) {
  static constexpr int32_t cells[] = {g00, g01, g02, g10, g20, g30, g40};
  const auto row = [&](int32_t k) { return avg(s(k, -2), s(k, -1)); };
  const auto am = [&] { return avg4(s(-1, 0), s(-1, 1), s(-1, 2), s(-1, 3)); };
  const auto pair = [&](int32_t k) { return avg(s(-1, k), s(-1, k + 1)); };
  switch (c) {
    case fill_case::none:  // nothing
      return put_cells(g, cells, none, none, none, none, none, none, none);
    case fill_case::left: {  // columns -2..-1 of rows 0..3
      const int32_t l0 = row(0);
      return put_cells(g, cells, l0, l0, l0, l0, row(1), row(2), row(3));
    }
    case fill_case::above: {  // row -1 of columns 0..3
      const int32_t b = pair(0), a = am();
      return put_cells(g, cells, b, a, a, b, b, b, b);
    }
    case fill_case::left_above: {  // columns -2..-1 of rows 0..3, row -1 of columns 0..3
      const int32_t l0 = row(0);
      return put_cells(g, cells, l0, am(), pair(2), l0, row(1), row(2), row(3));
    }
    case fill_case::no_above_right:  // as left_above, and columns -2..-1 of row -1
      return put_cells(g, cells, row(-1), am(), pair(2), row(0), row(1), row(2), row(3));
    case fill_case::left_above_right: {  // columns -2..-1 of rows 0..3, row -1 of columns 4..5
      const int32_t l0 = row(0), b = pair(4);
      return put_cells(g, cells, l0, b, b, l0, row(1), row(2), row(3));
    }
    case fill_case::above_above_right: {  // row -1 of columns 0..5
      const int32_t b = pair(0);
      return put_cells(g, cells, b, am(), pair(4), b, b, b, b);
    }
    case fill_case::no_corner: {  // columns -2..-1 of rows 0..3, row -1 of columns 0..5
      const int32_t l0 = row(0);
      return put_cells(g, cells, l0, am(), pair(4), l0, row(1), row(2), row(3));
    }
    case fill_case::full:  // columns -2..-1 of rows -1..3, row -1 of columns 0..5
      return put_cells(g, cells, row(-1), am(), pair(4), row(0), row(1), row(2), row(3));
  }
}

// Cells that a later value reads and value 0 does not (or reads as the
// no-neighbour value): they take value 0's reconstruction when the node has
// no neighbour, in the intra forms.
constexpr int32_t copy_cells[8][5] = {
    {},
    {g01, g02, g03, g10, g20},
    {g01, g02, g03},
    {g10, g20},
    {g01, g02, g03},
    {g01, g02, g03},
    {g01, g02, g03, g04, g05},
    {g10, g20, g30, g40},
};
constexpr uint32_t copy_cell_counts[8] = {0, 5, 3, 2, 3, 3, 5, 4};

}  // namespace node_fill_detail

// Fills the context cells that the node's first value sees, from the
// samples around the node (through the row windows the caller set: the wide
// ones for Vert4 and Gor4).
template <node_shape Shape, node_form F>
inline void fill_node_context(mb_level_context* ctx, fill_case c) {
  using namespace node_fill_detail;
  const node_samples<F> s{ctx};
  int16_t* g = ctx->node_grid;
  constexpr int32_t none = no_neighbour_value<F>;
  if constexpr (Shape == shape_rest) fill_rest(g, s, c, none);
  if constexpr (Shape == shape_rest4x4) fill_rest4x4(g, s, c, none);
  if constexpr (Shape == shape_vert) fill_vert(g, s, c, none);
  if constexpr (Shape == shape_gor) fill_gor(g, s, c, none);
  if constexpr (Shape == shape_diag_r) fill_diag_r(g, s, c, none);
  if constexpr (Shape == shape_diag_l) fill_diag_l(g, s, c, none);
  if constexpr (Shape == shape_vert4) fill_vert4(g, s, c, none);
  if constexpr (Shape == shape_gor4) fill_gor4(g, s, c, none);
}

// What changes in the grid once value i holds its reconstruction: with no
// neighbour, the intra forms hand value 0 to the cells later values read;
// Rest 4x4, Gor and Gor4 copy a value into the above-right cell of the next
// one in every case and form.
template <node_shape Shape, node_form F>
inline void after_node_value(int16_t* g, fill_case c, uint32_t i) {
  using namespace node_fill_detail;
  const int16_t r = g[node_value_cells[Shape][i]];
  if constexpr (F != node_form::inter && copy_cell_counts[Shape] != 0) {
    if (i == 0 && c == fill_case::none) {
      for (uint32_t k = 0; k < copy_cell_counts[Shape]; ++k) g[copy_cells[Shape][k]] = r;
    }
  }
  if constexpr (Shape == shape_rest4x4) {
    if (i == 1) g[grid_cell(1, 3)] = r;
  } else if constexpr (Shape == shape_gor) {
    if (i == 0) g[grid_cell(1, 2)] = r;
  } else if constexpr (Shape == shape_gor4) {
    if (i < 3) g[grid_cell(static_cast<int32_t>(i) + 1, 2)] = r;
  }
}

// One node's values: the fill, then per value the spatial prediction written
// into its cell and step(ctx, i, cell), which codes (or decodes) value i and
// leaves its reconstruction in the cell and in node_params[i]; the grid
// changes between values follow.
template <node_shape Shape, node_form F, class value_step>
inline void code_node_values(mb_level_context* ctx, value_step&& step) {
  const fill_case c = fill_case_of(ctx->block_neighbours);
  int16_t* g = ctx->node_grid;
  fill_node_context<Shape, F>(ctx, c);
  for (uint32_t i = 0; i < node_value_counts[Shape]; ++i) {
    const int32_t cell = node_value_cells[Shape][i];
    g[cell] = predict_value(g + cell);
    step(ctx, i, cell);
    after_node_value<Shape, F>(g, c, i);
  }
}

}  // namespace vuk
