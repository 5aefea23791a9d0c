// The low-band kernels of the mode estimators: the two-to-one low band of a
// cell's two columns or rows, and the four-to-one low band of a group's four
// columns or rows, each with its edge-aware correction (see
// lowband_estimators.h for who calls them).
//
// `bands` are the rows of four 16-bit samples each, rows `pitch` apart,
// around the node: three bands from row -4 for a cell (the line runs over
// rows or columns -4..+5), five from row -8 for a group (-8..+11). The
// column members read columns 0..1 (cell) or 0..3 (group) of rows -4..+5 or
// -8..+11; the row members read only the band of rows 0..3, columns -4..+5
// (cell) or -8..+11 (group). None reads beyond those samples. Every member
// has a portable (_c) and a SIMD (_sse4) form that store the same values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kernel_set.h"

namespace vuk {

using lowband_fn = void (*)(int16_t* const* bands, ptrdiff_t pitch, int16_t* values);

// name: line direction (cols: down each column, rows: along each row) and
// the number of values; the diagonal members weigh the cell's 10x10 window
// (rows and columns -4..+5) for the two values of DiagR or DiagL.
#define VUK_LOWBAND_KERNELS(X) \
  X(lowband_two_cols)          \
  X(lowband_two_rows)          \
  X(lowband_four_cols)         \
  X(lowband_four_rows)         \
  X(lowband_diag_r)            \
  X(lowband_diag_l)

struct lowband_kernels {
#define VUK_LOWBAND_SLOT(name) lowband_fn name;
  VUK_LOWBAND_KERNELS(VUK_LOWBAND_SLOT)
#undef VUK_LOWBAND_SLOT
};

#define VUK_LOWBAND_DECLARE(name) std::remove_pointer_t<lowband_fn> name##_c, name##_sse4;
VUK_LOWBAND_KERNELS(VUK_LOWBAND_DECLARE)
#undef VUK_LOWBAND_DECLARE

constexpr lowband_kernels fill_lowband_kernels(bool simd) {
  lowband_kernels s{};
#define VUK_LOWBAND_FILL(name) s.name = simd ? &name##_sse4 : &name##_c;
  VUK_LOWBAND_KERNELS(VUK_LOWBAND_FILL)
#undef VUK_LOWBAND_FILL
  return s;
}

extern const lowband_kernels simd_lowband_kernels;
extern const lowband_kernels portable_lowband_kernels;

const lowband_kernels* lowband_kernels_for(kernel_set set);

// The filters, shared by both forms: taps of the pair sums P(i, j) =
// sat16(s(i) + s(j)) of the main low band and of its correction.
// Two-to-one over s(-4..5): main 115 P(0,1) + 32 P(-1,2) - 19 P(-2,3),
// correction 6 P(-4,5) - 9 P(-3,4) + 3 P(-1,2), margin 256.
// Four-to-one over s(-8..11): main 63 P(1,2) + 49 P(0,3) + 28 P(-1,4) +
// 7 P(-2,5) - 9 P(-3,6) - 10 P(-4,7), correction 2 P(-8,11) + 4 P(-7,10) -
// 3 P(-6,9) - 6 P(-5,8) + 3 P(-3,6), margin 512.
inline constexpr int16_t lowband_two_margin = 256;
inline constexpr int16_t lowband_four_margin = 512;

// Weights of the first DiagR value over rows and columns -4..+5 around the
// cell (sum 32768, symmetric about the diagonal).
inline constexpr int16_t diag_lowband_kernel[10][10] = {
    {0, 0, 0, 0, 0, 38, 50, 0, 0, 0},
    {0, 0, 0, 0, -62, 0, -304, -550, 0, 0},
    {0, 0, 0, -232, -370, 496, 0, -1045, -160, 0},
    {0, 0, -232, -640, 1856, 4070, 1705, 0, 95, 20},
    {0, -62, -370, 1856, 7040, 6380, 1184, -155, 0, 0},
    {38, 0, 496, 4070, 6380, 2048, -580, -148, 0, 0},
    {50, -304, 0, 1705, 1184, -580, -256, 0, 0, 0},
    {0, -550, -1045, 0, -155, -148, 0, 0, 0, 0},
    {0, 0, -160, 95, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 20, 0, 0, 0, 0, 0, 0},
};

// The kernel as each diagonal value weighs the window: entry [i][j] weighs
// s(i - 4, j - 4). DiagR: K(r, c), K(1 - r, 1 - c); DiagL: K(1 - r, c),
// K(r, 1 - c). Each value is the sum of weight x sample plus 16384, wrapping
// in 32 bits, shifted down by 15 and saturated.
enum diag_shape { diag_rc, diag_flip_both, diag_flip_rows, diag_flip_cols };
using window_weights = std::array<std::array<int16_t, 10>, 10>;

constexpr window_weights diag_weights(diag_shape shape) {
  window_weights w{};
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const bool rows = shape == diag_flip_both || shape == diag_flip_rows;
      const bool cols = shape == diag_flip_both || shape == diag_flip_cols;
      w[i][j] = diag_lowband_kernel[rows ? 9 - i : i][cols ? 9 - j : j];
    }
  }
  return w;
}

inline constexpr window_weights diag_window[4] = {
    diag_weights(diag_rc), diag_weights(diag_flip_both), diag_weights(diag_flip_rows),
    diag_weights(diag_flip_cols)};

}  // namespace vuk
