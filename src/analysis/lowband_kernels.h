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

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kernel_set.h"

namespace vuk {

using lowband_fn = void (*)(int16_t* const* bands, ptrdiff_t pitch, int16_t* values);

// name: line direction (cols: down each column, rows: along each row) and
// the number of values.
#define VUK_LOWBAND_KERNELS(X) \
  X(lowband_two_cols)          \
  X(lowband_two_rows)          \
  X(lowband_four_cols)         \
  X(lowband_four_rows)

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

}  // namespace vuk
