// Portable members of the low-band kernels, one template per line length.
#include "analysis/lowband_kernels.h"

#include "core/sample_arith.h"

namespace vuk {

namespace {

int16_t pair(int32_t a, int32_t b) { return sat16(a + b); }

// |d| of a saturated 16-bit difference, saturated to 32767.
int16_t abs_sat(int32_t d) { return sat16(mag16(sat16(d))); }

// The correction stays unless, on either side, a quarter of the outer step
// (far to near) exceeds the inner step (near to centre) plus the margin, all
// in saturated 16-bit steps.
bool keeps_correction(int16_t far_before, int16_t near_before, int16_t centre, int16_t near_after,
                      int16_t far_after, int16_t margin) {
  const auto quarter = [](int32_t d) { return static_cast<int16_t>(abs_sat(d) >> 2); };
  const auto bound = [&](int32_t d) { return sat16(abs_sat(d) + margin); };
  return !(quarter(far_before - near_before) > bound(near_before - centre) ||
           quarter(near_after - far_after) > bound(centre - near_after));
}

// The two-to-one low band along a line, s(k) for k = -4..+5.
template <class S>
int16_t lowband_two(S s) {
  const auto P = [&](int i, int j) -> int32_t { return pair(s(i), s(j)); };
  const int32_t main = 115 * P(0, 1) + 32 * P(-1, 2) - 19 * P(-2, 3);
  int32_t corr = 6 * P(-4, 5) - 9 * P(-3, 4) + 3 * P(-1, 2);
  if (!keeps_correction(pair(s(-4), s(-3)), pair(s(-2), s(-1)), pair(s(0), s(1)), pair(s(2), s(3)),
                        pair(s(4), s(5)), lowband_two_margin))
    corr = 0;
  return sat16((main + corr + 128) >> 8);
}

// The four-to-one low band along a line, s(k) for k = -8..+11.
template <class S>
int16_t lowband_four(S s) {
  const auto P = [&](int i, int j) -> int32_t { return pair(s(i), s(j)); };
  const auto Q = [&](int i) { return sat16(P(i, i + 1) + P(i + 2, i + 3)); };
  const int32_t main =
      63 * P(1, 2) + 49 * P(0, 3) + 28 * P(-1, 4) + 7 * P(-2, 5) - 9 * P(-3, 6) - 10 * P(-4, 7);
  int32_t corr = 2 * P(-8, 11) + 4 * P(-7, 10) - 3 * P(-6, 9) - 6 * P(-5, 8) + 3 * P(-3, 6);
  if (!keeps_correction(Q(-8), Q(-4), Q(0), Q(4), Q(8), lowband_four_margin)) corr = 0;
  return sat16((main + corr + 128) >> 8);
}

// Sample (r, c) of the bands that start at first_row.
struct band_view {
  int16_t* const* bands;
  int32_t first_row;
  ptrdiff_t pitch;
  int32_t at(int32_t r, int32_t c) const {
    const int32_t k = r - first_row;
    return bands[k >> 2][(k & 3) * pitch + c];
  }
};

// One value per column (Columns) or per row; a cell's line is the two-to-one
// filter's (N 2), a group's the four-to-one filter's (N 4).
template <int N, bool Columns>
void lowband_lines(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  const band_view v{bands, N == 2 ? -4 : -8, pitch};
  for (int i = 0; i < N; ++i) {
    const auto s = [&](int k) { return Columns ? v.at(k, i) : v.at(i, k); };
    if constexpr (N == 2) {
      values[i] = lowband_two(s);
    } else {
      values[i] = lowband_four(s);
    }
  }
}

// The two values of a diagonal estimator in one pass over the window, with
// the row pointers taken once per row and the weights constant in the fully
// unrolled sums, so that the kernel's zero entries (56 of 100) cost nothing.
template <diag_shape A, diag_shape B>
void diag_values(int16_t* const* bands, ptrdiff_t pitch, int16_t* out) {
  uint32_t a = 16384, b = 16384;
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const int16_t* row = bands[i >> 2] + (i & 3) * pitch - 4;
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      a += static_cast<uint32_t>(diag_window[A][i][j] * row[j]);
      b += static_cast<uint32_t>(diag_window[B][i][j] * row[j]);
    }
  }
  out[0] = sat16(static_cast<int32_t>(a) >> 15);
  out[1] = sat16(static_cast<int32_t>(b) >> 15);
}

}  // namespace

void lowband_two_cols_c(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  lowband_lines<2, true>(bands, pitch, values);
}
void lowband_two_rows_c(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  lowband_lines<2, false>(bands, pitch, values);
}
void lowband_four_cols_c(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  lowband_lines<4, true>(bands, pitch, values);
}
void lowband_four_rows_c(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  lowband_lines<4, false>(bands, pitch, values);
}

void lowband_diag_r_c(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  diag_values<diag_rc, diag_flip_both>(bands, pitch, values);
}
void lowband_diag_l_c(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  diag_values<diag_flip_rows, diag_flip_cols>(bands, pitch, values);
}

constinit const lowband_kernels simd_lowband_kernels = fill_lowband_kernels(true);
constinit const lowband_kernels portable_lowband_kernels = fill_lowband_kernels(false);

const lowband_kernels* lowband_kernels_for(kernel_set set) {
  return set == kernel_set::simd ? &simd_lowband_kernels : &portable_lowband_kernels;
}

}  // namespace vuk
