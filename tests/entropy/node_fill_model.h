// Test models of the node value fills, written independently of
// src/entropy/node_fills.h:
//  - expected_fill: per layout and neighbourhood column, the source of every
//    context cell, transcribed from the coder's tables (g[r][c] over s(r, c));
//  - decoder_notation_node: the fills and between-value writes as the decoder
//    states them (slots W(r, c) over s(x, y), x the column; partial cases as
//    changes to the full fill);
//  - window_rig: a level context whose row windows address small planes of
//    chosen samples, with different pitches for the reference plane.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/sample_arith.h"
#include "entropy/node_fills.h"
#include "tests/core/level_fixture.h"

namespace vuk::test {

inline int32_t mean2(int32_t x, int32_t y) { return (x + y + 1) >> 1; }
inline int32_t mean4(int32_t w, int32_t x, int32_t y, int32_t z) {
  return (w + x + y + z + 2) >> 2;
}

// s(r, c), r rows below and c columns right of the node's first sample.
using sample_fn = std::function<int32_t(int32_t, int32_t)>;

// The source of one context cell.
struct cell_source {
  enum kind_t : uint8_t {
    none,       // the no-neighbour value (2048, or 0 in the inter form)
    first,      // not read by value 0; holds value 0 once it is known (intra forms)
    one,        // s(p[0], p[1])
    two,        // mean of two samples
    four,       // mean of four samples
    two_three,  // mean of (the mean of the first two) and the third
  } kind = none;
  int8_t p[8] = {};

  int32_t eval(const sample_fn& s, int32_t no_neighbour) const {
    switch (kind) {
      case none:
      case first:
        return no_neighbour;
      case one:
        return s(p[0], p[1]);
      case two:
        return mean2(s(p[0], p[1]), s(p[2], p[3]));
      case four:
        return mean4(s(p[0], p[1]), s(p[2], p[3]), s(p[4], p[5]), s(p[6], p[7]));
      case two_three:
        return mean2(mean2(s(p[0], p[1]), s(p[2], p[3])), s(p[4], p[5]));
    }
    return 0;
  }
};

// Columns of the tables: masks 0, 1, 2, 3 (substituted), 7, 9, 10, 11, full.
constexpr int fill_columns = 9;
inline int column_of_mask(uint32_t mask) {
  switch (mask) {
    case 0:
    case 8:  // substituted: no neighbour
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    case 3:
      return 3;
    case 7:
      return 4;
    case 9:
      return 5;
    case 10:
      return 6;
    case 11:
      return 7;
    default:
      return 8;
  }
}

struct expected_fill {
  int ncells;
  int32_t cells[7];
  cell_source col[fill_columns][7];
};

// The decoder's notation. W is the 5 x 8 window (rows of 8, as the grid);
// run() fills it for the mask, then for every value forms the prediction,
// hands it to `value` (which returns the value's reconstruction) and applies
// the between-value writes. predictions[i] holds value i's prediction and
// windows[i] the whole window as value i saw it (prediction in its slot).
struct decoder_notation_node {
  int16_t w[64];
  std::vector<int16_t> predictions;
  std::vector<std::vector<int16_t>> windows;
  void run(uint32_t shape, uint32_t mask, bool inter_form, const sample_fn& s_xy,
           const std::function<int16_t(uint32_t, int16_t)>& value);
};

// Small planes around one node: rows -4..+7 and columns -8..+15 of the
// node's first sample in value, difference and reference planes, addressed
// through a level context's row windows.
struct window_rig {
  static constexpr int32_t rows = 12, cols = 32, origin_row = 4, origin_col = 8;
  static constexpr int32_t pitch = cols, ref_pitch = cols + 16;
  std::vector<int16_t> value = std::vector<int16_t>(rows * pitch);
  std::vector<int16_t> diff = std::vector<int16_t>(rows * pitch);
  std::vector<int16_t> ref = std::vector<int16_t>(rows * ref_pitch);
  std::unique_ptr<mb_level_context> ctx = fresh_context();

  window_rig() {
    for (int k = 0; k < 6; ++k) {
      const int32_t r = origin_row + 2 * k - 4;
      ctx->win_value[k] = value.data() + r * pitch + origin_col;
      ctx->win_diff[k] = diff.data() + r * pitch + origin_col;
      ctx->win_ref[k] = ref.data() + r * ref_pitch + origin_col;
    }
    ctx->win_pitch = pitch;
    ctx->win_ref_pitch = ref_pitch;
  }
  int16_t& v(int32_t r, int32_t c) { return value[(origin_row + r) * pitch + origin_col + c]; }
  int16_t& d(int32_t r, int32_t c) { return diff[(origin_row + r) * pitch + origin_col + c]; }
  int16_t& f(int32_t r, int32_t c) { return ref[(origin_row + r) * ref_pitch + origin_col + c]; }

  // Fills the three planes with values drawn in [lo, hi].
  void randomise(std::mt19937& rng, int32_t lo, int32_t hi) {
    std::uniform_int_distribution<int32_t> dist(lo, hi);
    for (auto* p : {&value, &diff, &ref})
      for (int16_t& x : *p) x = static_cast<int16_t>(dist(rng));
  }
  // The sample a form reads at (r, c).
  int32_t sample(node_form form, int32_t r, int32_t c) {
    switch (form) {
      case node_form::intra:
        return v(r, c);
      case node_form::intra_pframe:
        return wrap16(d(r, c) + f(r, c));
      default:
        return d(r, c);
    }
  }
  sample_fn samples(node_form form) {
    return [this, form](int32_t r, int32_t c) { return sample(form, r, c); };
  }
};

namespace detail {

using src = cell_source;

constexpr src D{src::none, {}};
constexpr src R0{src::first, {}};
constexpr src S(int8_t r, int8_t c) { return {src::one, {r, c}}; }
constexpr src M(int8_t r0, int8_t c0, int8_t r1, int8_t c1) { return {src::two, {r0, c0, r1, c1}}; }

// Normal windows: the corner, the two above, above-right, the two left and
// their means.
constexpr src tl = S(-1, -1), a0 = S(-1, 0), a1 = S(-1, 1), tr = S(-1, 2);
constexpr src l0 = S(0, -1), l1 = S(1, -1);
constexpr src L = M(0, -1, 1, -1), A = M(-1, 0, -1, 1);
constexpr src a1tr = M(-1, 1, -1, 2);
constexpr src Ltr = {src::two_three, {0, -1, 1, -1, -1, 2}};

// Wide windows.
constexpr src Av(int8_t k) { return M(-2, k, -1, k); }  // mean of the two rows above column k
constexpr src Lg(int8_t k) { return M(k, -2, k, -1); }  // mean of the two columns left of row k
constexpr src Bp(int8_t k) { return M(-1, k, -1, static_cast<int8_t>(k + 1)); }
constexpr src Lm = {src::four, {0, -1, 1, -1, 2, -1, 3, -1}};
constexpr src Am = {src::four, {-1, 0, -1, 1, -1, 2, -1, 3}};

constexpr int32_t g(int32_t r, int32_t c) { return grid_cell(r, c); }

// Columns: 0, 1, 2, 3, 7, 9, 10, 11, full.
inline const std::array<expected_fill, 8> tables = {{
    // Rest
    {4,
     {g(0, 0), g(0, 1), g(0, 2), g(1, 0)},
     {{D, D, D, D},
      {L, L, L, L},
      {A, A, A, A},
      {L, A, A, L},
      {tl, A, A, L},
      {L, L, tr, L},
      {A, A, tr, A},
      {L, A, tr, L},
      {tl, A, tr, L}}},
    // Rest 4x4
    {6,
     {g(0, 0), g(0, 1), g(0, 2), g(0, 3), g(1, 0), g(2, 0)},
     {{D, D, D, R0, D, R0},
      {l0, l0, l0, l0, l0, l1},
      {a0, a0, a1, a1, a0, a0},
      {a0, a0, a1, a1, l0, l1},
      {tl, a0, a1, a1, l0, l1},
      {l0, l0, tr, tr, l0, l1},
      {a0, a0, a1, tr, a0, a0},
      {a0, a0, a1, tr, l0, l1},
      {tl, a0, a1, tr, l0, l1}}},
    // Vert
    {5,
     {g(0, 0), g(0, 1), g(0, 2), g(0, 3), g(1, 0)},
     {{D, D, D, R0, D},
      {L, L, L, L, L},
      {a0, a0, a1, a1, a0},
      {a0, a0, a1, a1, L},
      {tl, a0, a1, a1, L},
      {L, L, tr, tr, L},
      {a0, a0, a1, tr, a0},
      {a0, a0, a1, tr, L},
      {tl, a0, a1, tr, L}}},
    // Gor
    {5,
     {g(0, 0), g(0, 1), g(0, 2), g(1, 0), g(2, 0)},
     {{D, D, D, D, R0},
      {l0, l0, l0, l0, l1},
      {a0, A, a1, a0, a0},
      {a0, A, a1, l0, l1},
      {tl, A, a1, l0, l1},
      {l0, tr, tr, l0, l1},
      {a0, A, tr, a0, a0},
      {a0, A, tr, l0, l1},
      {tl, A, tr, l0, l1}}},
    // DiagR
    {5,
     {g(0, 0), g(0, 1), g(0, 2), g(0, 3), g(1, 0)},
     {{D, D, D, R0, D},
      {L, L, L, L, L},
      {a0, A, a1, a1, a0},
      {a0, A, a1, a1, L},
      {tl, A, a1, a1, L},
      {L, Ltr, tr, tr, L},
      {a0, A, a1tr, tr, a0},
      {a0, A, a1tr, tr, L},
      {tl, A, a1tr, tr, L}}},
    // DiagL
    {5,
     {g(0, 0), g(0, 1), g(0, 2), g(0, 3), g(1, 0)},
     {{D, D, D, R0, D},
      {L, L, L, L, L},
      {a0, a0, a0, a1, a0},
      {a0, a0, a0, a1, L},
      {tl, tl, a0, a1, L},
      {L, L, L, tr, L},
      {a0, a0, a0, a1, a0},
      {a0, a0, a0, a1, L},
      {tl, tl, a0, a1, L}}},
    // Vert4
    {7,
     {g(0, 0), g(0, 1), g(0, 2), g(0, 3), g(0, 4), g(0, 5), g(1, 0)},
     {{D, D, D, R0, R0, R0, D},
      {Lm, Lm, Lm, Lm, Lm, Lm, Lm},
      {Av(0), Av(0), Av(1), Av(2), Av(3), Av(3), Av(0)},
      {Av(0), Av(0), Av(1), Av(2), Av(3), Av(3), Lm},
      {Av(-1), Av(0), Av(1), Av(2), Av(3), Av(3), Lm},
      {Lm, Lm, Lm, Av(4), Av(4), Av(4), Lm},
      {Av(0), Av(0), Av(1), Av(2), Av(3), Av(4), Av(0)},
      {Av(0), Av(0), Av(1), Av(2), Av(3), Av(4), Lm},
      {Av(-1), Av(0), Av(1), Av(2), Av(3), Av(4), Lm}}},
    // Gor4
    {7,
     {g(0, 0), g(0, 1), g(0, 2), g(1, 0), g(2, 0), g(3, 0), g(4, 0)},
     {{D, D, D, D, R0, R0, R0},
      {Lg(0), Lg(0), Lg(0), Lg(0), Lg(1), Lg(2), Lg(3)},
      {Bp(0), Am, Am, Bp(0), Bp(0), Bp(0), Bp(0)},
      {Lg(0), Am, Bp(2), Lg(0), Lg(1), Lg(2), Lg(3)},
      {Lg(-1), Am, Bp(2), Lg(0), Lg(1), Lg(2), Lg(3)},
      {Lg(0), Bp(4), Bp(4), Lg(0), Lg(1), Lg(2), Lg(3)},
      {Bp(0), Am, Bp(4), Bp(0), Bp(0), Bp(0), Bp(0)},
      {Lg(0), Am, Bp(4), Lg(0), Lg(1), Lg(2), Lg(3)},
      {Lg(-1), Am, Bp(4), Lg(0), Lg(1), Lg(2), Lg(3)}}},
}};

// ---- The decoder's notation ----------------------------------------------

struct slot_ref {
  int16_t* w;
  int16_t& operator()(int r, int c) const { return w[8 * r + c]; }
};

// Samples of the normal window in the decoder's names.
struct normal_window {
  int32_t tl, a0, a1, tr, l0, l1, L;
  explicit normal_window(const sample_fn& s)
      : tl(s(-1, -1)),
        a0(s(0, -1)),
        a1(s(1, -1)),
        tr(s(2, -1)),
        l0(s(-1, 0)),
        l1(s(-1, 1)),
        L(mean2(s(-1, 0), s(-1, 1))) {}
};

// The partial cases 3, 7, 9, 10, 11, 2, 1 as changes to the full fill; case 3
// takes case 11's and case 7's changes.
inline void fill_decoder_notation(uint32_t shape, int c, const sample_fn& s, int32_t D,
                                  int16_t* w) {
  const slot_ref W{w};
  auto set = [&](std::initializer_list<std::pair<int, int>> slots, int32_t v) {
    for (auto [r, col] : slots) W(r, col) = static_cast<int16_t>(v);
  };
  if (c == 0) {
    static const int counts[8] = {4, 6, 5, 5, 5, 5, 7, 7};
    static const std::pair<int, int> slots[8][7] = {
        {{0, 0}, {0, 1}, {0, 2}, {1, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}},
        {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
    };
    for (int k = 0; k < counts[shape]; ++k)
      W(slots[shape][k].first, slots[shape][k].second) = static_cast<int16_t>(D);
    return;
  }
  const bool c3 = c == 3, c7 = c == 7 || c3, c11 = c == 11 || c3;
  switch (shape) {
    case 0: {  // Rest
      if (c == 1 || c == 2) {
        const normal_window n(s);
        const int32_t v = c == 1 ? n.L : mean2(n.a0, n.a1);
        set({{0, 0}, {0, 1}, {0, 2}, {1, 0}}, v);
        return;
      }
      const normal_window n(s);
      const int32_t A = mean2(n.a0, n.a1);
      set({{0, 0}}, n.tl);
      set({{0, 1}}, A);
      set({{0, 2}}, n.tr);
      set({{1, 0}}, n.L);
      if (c7) set({{0, 2}}, A);
      if (c11) set({{0, 0}}, n.L);
      if (c == 9) set({{0, 0}, {0, 1}}, n.L);
      if (c == 10) set({{1, 0}, {0, 0}, {0, 1}}, A);
      return;
    }
    case 1: {  // Rest 4x4
      const normal_window n(s);
      if (c == 1) {
        set({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, n.l0);
        set({{2, 0}}, n.l1);
        return;
      }
      set({{0, 0}}, n.tl);
      set({{0, 1}}, n.a0);
      set({{0, 2}}, n.a1);
      set({{0, 3}}, n.tr);
      set({{1, 0}}, n.l0);
      set({{2, 0}}, n.l1);
      if (c7) set({{0, 3}}, n.a1);
      if (c11) set({{0, 0}}, n.a0);
      if (c == 9) {
        set({{0, 0}, {0, 1}}, n.l0);
        set({{0, 2}, {0, 3}}, n.tr);
      }
      if (c == 10 || c == 2) set({{0, 0}, {0, 1}, {1, 0}, {2, 0}}, n.a0);
      if (c == 2) set({{0, 3}}, n.a1);
      return;
    }
    case 2: {  // Vert
      const normal_window n(s);
      if (c == 1) {
        set({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, n.L);
        return;
      }
      set({{0, 0}}, n.tl);
      set({{0, 1}}, n.a0);
      set({{0, 2}}, n.a1);
      set({{0, 3}}, n.tr);
      set({{1, 0}}, n.L);
      if (c7) set({{0, 3}}, n.a1);
      if (c11) set({{0, 0}}, n.a0);
      if (c == 9) {
        set({{0, 0}, {0, 1}}, n.L);
        set({{0, 2}, {0, 3}}, n.tr);
      }
      if (c == 10 || c == 2) set({{0, 0}, {0, 1}, {1, 0}}, n.a0);
      if (c == 2) set({{0, 3}}, n.a1);
      return;
    }
    case 3: {  // Gor
      const normal_window n(s);
      set({{0, 0}}, n.tl);
      set({{0, 1}}, mean2(n.a0, n.a1));
      set({{0, 2}}, n.tr);
      set({{1, 0}}, n.l0);
      set({{2, 0}}, n.l1);
      if (c7) set({{0, 2}}, n.a1);
      if (c11) set({{0, 0}}, n.a0);
      if (c == 9) {
        set({{0, 1}}, n.tr);
        set({{0, 0}}, n.l0);
      }
      if (c == 10 || c == 2) set({{0, 0}, {1, 0}, {2, 0}}, n.a0);
      if (c == 2) set({{0, 2}}, n.a1);
      if (c == 1) set({{0, 0}, {0, 1}, {0, 2}}, n.l0);
      return;
    }
    case 4: {  // DiagR: partial cases replace samples, then form the same slots
      const normal_window n(s);
      if (c == 1) {
        set({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, n.L);
        return;
      }
      int32_t tl = n.tl, a0 = n.a0, a1 = n.a1, tr = n.tr, L = n.L;
      if (c7) tr = a1;
      if (c11) tl = a0;
      if (c == 9) {
        tl = a0 = L;
        a1 = tr;
      }
      if (c == 10 || c == 2) tl = L = a0;
      if (c == 2) tr = a1;
      set({{0, 0}}, tl);
      set({{0, 1}}, mean2(a0, a1));
      set({{0, 2}}, mean2(a1, tr));
      set({{0, 3}}, tr);
      set({{1, 0}}, L);
      return;
    }
    case 5: {  // DiagL
      const normal_window n(s);
      if (c == 1) {
        set({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}}, n.L);
      } else if (c11) {
        set({{0, 0}, {0, 1}, {0, 2}}, n.a0);
        set({{0, 3}}, n.a1);
        set({{1, 0}}, n.L);
      } else if (c == 9) {
        set({{0, 0}, {0, 1}, {0, 2}, {1, 0}}, n.L);
        set({{0, 3}}, n.tr);
      } else if (c == 2 || c == 10) {
        set({{0, 0}, {0, 1}, {0, 2}, {1, 0}}, n.a0);
        set({{0, 3}}, n.a1);
      } else {  // full, and 7
        set({{0, 0}, {0, 1}}, n.tl);
        set({{0, 2}}, n.a0);
        set({{0, 3}}, n.a1);
        set({{1, 0}}, n.L);
      }
      return;
    }
    case 6: {  // Vert4
      const int32_t L4 = mean4(s(-1, 0), s(-1, 1), s(-1, 2), s(-1, 3));
      if (c == 1) {
        set({{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}}, L4);
        return;
      }
      for (int k = 0; k < 6; ++k) set({{0, k}}, mean2(s(k - 1, -1), s(k - 1, -2)));
      set({{1, 0}}, L4);
      if (c7) W(0, 5) = W(0, 4);
      if (c11) W(0, 0) = W(0, 1);
      if (c == 9) {
        set({{0, 0}, {0, 1}, {0, 2}}, L4);
        set({{0, 3}, {0, 4}, {0, 5}}, mean2(s(4, -1), s(4, -2)));
      }
      if (c == 10 || c == 2) W(0, 0) = W(1, 0) = W(0, 1);
      if (c == 2) W(0, 5) = W(0, 4);
      return;
    }
    default: {  // Gor4
      set({{0, 0}}, mean2(s(-1, -1), s(-2, -1)));
      set({{0, 1}}, mean4(s(0, -1), s(1, -1), s(2, -1), s(3, -1)));
      set({{0, 2}}, mean2(s(4, -1), s(5, -1)));
      for (int k = 0; k < 4; ++k) set({{k + 1, 0}}, mean2(s(-1, k), s(-2, k)));
      if (c7) set({{0, 2}}, mean2(s(2, -1), s(3, -1)));
      if (c11) W(0, 0) = W(1, 0);
      if (c == 9) {
        W(0, 1) = W(0, 2);
        W(0, 0) = W(1, 0);
      }
      if (c == 10 || c == 2)
        set({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, mean2(s(0, -1), s(1, -1)));
      if (c == 2) W(0, 2) = W(0, 1);
      if (c == 1) W(0, 0) = W(0, 1) = W(0, 2) = W(1, 0);
      return;
    }
  }
}

inline int case_of_mask(uint32_t mask) {
  switch (mask) {
    case 0:
    case 8:
      return 0;
    case 1:
    case 2:
    case 3:
    case 7:
    case 9:
    case 10:
    case 11:
      return static_cast<int>(mask);
    default:
      return 15;
  }
}

template <node_shape Shape, node_form F>
void fill_one(mb_level_context* ctx, fill_case c) {
  fill_node_context<Shape, F>(ctx, c);
}

template <node_form F>
constexpr std::array<void (*)(mb_level_context*, fill_case), 8> fills_of_form = {
    fill_one<shape_rest, F>,  fill_one<shape_rest4x4, F>, fill_one<shape_vert, F>,
    fill_one<shape_gor, F>,   fill_one<shape_diag_r, F>,  fill_one<shape_diag_l, F>,
    fill_one<shape_vert4, F>, fill_one<shape_gor4, F>};

}  // namespace detail

// The expected tables of the eight layouts (mode & 7).
inline const expected_fill& expected_fill_of(uint32_t shape) { return detail::tables.at(shape); }

// Context cells that a value after the first reads (left, above, above-left,
// above-right of each later value's cell).
inline std::vector<int32_t> cells_read_after_first(uint32_t shape) {
  const expected_fill& t = detail::tables.at(shape);
  std::vector<int32_t> out;
  for (int k = 0; k < t.ncells; ++k) {
    for (uint32_t i = 1; i < node_value_counts[shape]; ++i) {
      const int32_t v = node_value_cells[shape][i];
      const int32_t cell = t.cells[k];
      if (cell == v - 1 || cell == v - 8 || cell == v - 9 || cell == v - 7) {
        out.push_back(cell);
        break;
      }
    }
  }
  return out;
}

inline void decoder_notation_node::run(uint32_t shape, uint32_t mask, bool inter_form,
                                       const sample_fn& s_rc,
                                       const std::function<int16_t(uint32_t, int16_t)>& value) {
  // The decoder's s(x, y) is s(r = y, c = x).
  const sample_fn s_xy = [&](int32_t x, int32_t y) { return s_rc(y, x); };
  const int c = detail::case_of_mask(mask);
  const int32_t D = inter_form ? 0 : 2048;
  detail::fill_decoder_notation(shape, c, s_xy, D, w);
  const detail::slot_ref W{w};
  // Value slots, in order.
  static const std::pair<int, int> slots[8][4] = {
      {{1, 1}},
      {{1, 1}, {1, 2}, {2, 1}, {2, 2}},
      {{1, 1}, {1, 2}},
      {{1, 1}, {2, 1}},
      {{1, 1}, {1, 2}},
      {{1, 1}, {1, 2}},
      {{1, 1}, {1, 2}, {1, 3}, {1, 4}},
      {{1, 1}, {2, 1}, {3, 1}, {4, 1}},
  };
  static const int counts[8] = {1, 4, 2, 2, 2, 2, 4, 4};
  predictions.clear();
  windows.clear();
  std::vector<int16_t> u;
  for (int i = 0; i < counts[shape]; ++i) {
    // Writes due before this value.
    if (shape == 1 && i == 3) W(1, 3) = u[1];
    if (shape == 7 && i >= 1) W(i, 2) = u[i - 1];
    const auto [r, col] = slots[shape][i];
    const int16_t p = wrap16(
        (2 * W(r, col - 1) + 2 * W(r - 1, col) + W(r - 1, col + 1) - W(r - 1, col - 1) + 2) >> 2);
    W(r, col) = p;
    predictions.push_back(p);
    windows.emplace_back(w, w + 64);
    const int16_t v = value(static_cast<uint32_t>(i), p);
    W(r, col) = v;
    u.push_back(v);
    if (i == 0) {
      if (c == 0 && !inter_form) {
        // Every slot a later value uses that still holds D.
        static const std::vector<std::pair<int, int>> later[8] = {
            {},
            {{0, 1}, {0, 2}, {0, 3}, {1, 0}, {2, 0}},
            {{0, 1}, {0, 2}, {0, 3}},
            {{1, 0}, {2, 0}},
            {{0, 1}, {0, 2}, {0, 3}},
            {{0, 1}, {0, 2}, {0, 3}},
            {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}},
            {{1, 0}, {2, 0}, {3, 0}, {4, 0}},
        };
        for (auto [rr, cc] : later[shape]) {
          if (W(rr, cc) == D) W(rr, cc) = v;
        }
      }
      if (shape == 3) W(1, 2) = v;
    }
  }
}

// The fill of a layout and form, chosen at run time.
inline void fill_for(uint32_t shape, node_form form, mb_level_context* ctx, fill_case c) {
  switch (form) {
    case node_form::intra:
      return detail::fills_of_form<node_form::intra>.at(shape)(ctx, c);
    case node_form::intra_pframe:
      return detail::fills_of_form<node_form::intra_pframe>.at(shape)(ctx, c);
    default:
      return detail::fills_of_form<node_form::inter>.at(shape)(ctx, c);
  }
}

}  // namespace vuk::test
