// The arithmetic of the portable interpolation members and the one row engine
// that every portable member (copies included) is generated from.
//
// The arithmetic is the SIMD set's, step for step: a general phase applies its
// taps unfolded and saturates the rounded result to 16 bits; the half-sample
// phase adds each mirrored pair with 16-bit saturation before weighting it.
// Two-pass cases run the vertical pass first into a 16-bit intermediate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_arith.h"
#include "interp/interp.h"

namespace vuk::mc {

// A general phase: the taps applied unfolded (even the half-sample phase),
// the exact sum rounded, shifted and saturated to 16 bits.
template <int Taps, int Shift>
inline int16_t general_pass(const int16_t* w, const int16_t* t) {
  int32_t s = 0;
  for (int k = 0; k < Taps; ++k) s += t[k] * w[k];
  return static_cast<int16_t>(sat16((s + (1 << (Shift - 1))) >> Shift));
}

// Luma: 8 taps at offsets -3..+4, results (sum + 128) >> 8.
struct luma_filter {
  static constexpr int taps = 8;
  static constexpr int lead = 3;  // inputs before the output position
  // The fraction indexes the table unmasked; callers pass 0..3.
  static const int16_t* phase(int32_t p) { return luma_qpel_filter[p]; }
  static int16_t general(const int16_t* w, const int16_t* t) { return general_pass<8, 8>(w, t); }
  static int16_t half(const int16_t* w) {
    const int32_t s = -2 * sat16(w[0] + w[7]) + 11 * sat16(w[1] + w[6]) - 38 * sat16(w[2] + w[5]) +
                      157 * sat16(w[3] + w[4]);
    return static_cast<int16_t>(sat16((s + 128) >> 8));
  }
};

// Chroma: 4 taps at offsets -1..+2, results (sum + 32) >> 6.
struct chroma_filter {
  static constexpr int taps = 4;
  static constexpr int lead = 1;
  // The fraction indexes the table unmasked; callers pass 0..7.
  static const int16_t* phase(int32_t p) { return chroma_epel_filter[p]; }
  static int16_t general(const int16_t* w, const int16_t* t) { return general_pass<4, 6>(w, t); }
  static int16_t half(const int16_t* w) {
    const int32_t s = 36 * sat16(w[1] + w[2]) - 4 * sat16(w[0] + w[3]);
    return static_cast<int16_t>(sat16((s + 32) >> 6));
  }
};

template <class F, mc_pass P>
inline int16_t apply_pass(const int16_t* w, const int16_t* t) {
  if constexpr (P == mc_pass::half)
    return F::half(w);
  else
    return F::general(w, t);
}

// Produces R (1 or 2) rows of W samples. Reads exactly the block and the
// margins of the filtered directions (lead before, taps - lead - 1 after).
template <class F, int W, mc_pass H, mc_pass V, int R>
inline void filter_rows(const int16_t* src, int16_t* dst, ptrdiff_t ss, ptrdiff_t ds,
                        const int16_t* ht, const int16_t* vt) {
  constexpr int n = F::taps, lead = F::lead;
  if constexpr (V == mc_pass::none) {
    for (int r = 0; r < R; ++r) {
      const int16_t* s = src + r * ss;
      int16_t* d = dst + r * ds;
      for (int x = 0; x < W; ++x) {
        if constexpr (H == mc_pass::none)
          d[x] = s[x];
        else
          d[x] = apply_pass<F, H>(s + x - lead, ht);
      }
    }
  } else {
    // Vertical pass first, over every column the horizontal pass needs; the
    // R rows share the column's R + taps - 1 source samples.
    constexpr int first = H == mc_pass::none ? 0 : -lead;
    constexpr int cols = H == mc_pass::none ? W : W + n - 1;
    int16_t t[R][cols];
    for (int c = 0; c < cols; ++c) {
      const int16_t* s = src + (first + c) - lead * ss;
      int16_t w[n + R - 1];
      for (int k = 0; k < n + R - 1; ++k) w[k] = s[k * ss];
      for (int r = 0; r < R; ++r) t[r][c] = apply_pass<F, V>(w + r, vt);
    }
    for (int r = 0; r < R; ++r) {
      int16_t* d = dst + r * ds;
      for (int x = 0; x < W; ++x) {
        if constexpr (H == mc_pass::none)
          d[x] = t[r][x];
        else
          d[x] = apply_pass<F, H>(&t[r][x], ht);
      }
    }
  }
}

// One member: rows in pairs, then the odd last row; every plane's pair before
// the next pair. Any height >= 1 gives exactly `height` rows.
template <class F, int W, int Case, int Planes>
inline void run_block(const int16_t* const (&src)[Planes], int16_t* const (&dst)[Planes],
                      int32_t src_stride, int32_t dst_stride, int32_t mx, int32_t my,
                      int32_t height) {
  constexpr mc_pass h = mc_case_passes(Case).horizontal, v = mc_case_passes(Case).vertical;
  const int16_t* ht = h == mc_pass::general ? F::phase(mx) : nullptr;
  const int16_t* vt = v == mc_pass::general ? F::phase(my) : nullptr;
  const ptrdiff_t ss = src_stride, ds = dst_stride;
  int32_t y = 0;
  for (int32_t pairs = height >> 1; pairs > 0; --pairs, y += 2)
    for (int p = 0; p < Planes; ++p)
      filter_rows<F, W, h, v, 2>(src[p] + y * ss, dst[p] + y * ds, ss, ds, ht, vt);
  if (height > 0 && (height & 1))
    for (int p = 0; p < Planes; ++p)
      filter_rows<F, W, h, v, 1>(src[p] + y * ss, dst[p] + y * ds, ss, ds, ht, vt);
}

template <int W, int Case>
void luma_member(const int16_t* src, int16_t* dst, int32_t src_stride, int32_t dst_stride,
                 int32_t mx, int32_t my, int32_t height) {
  run_block<luma_filter, W, Case, 1>({src}, {dst}, src_stride, dst_stride, mx, my, height);
}

template <int W, int Case>
void chroma_member(const int16_t* src_cr, int16_t* dst_cr, const int16_t* src_cb, int16_t* dst_cb,
                   int32_t src_stride, int32_t dst_stride, int32_t mx, int32_t my, int32_t height) {
  run_block<chroma_filter, W, Case, 2>({src_cr, src_cb}, {dst_cr, dst_cb}, src_stride, dst_stride,
                                       mx, my, height);
}

}  // namespace vuk::mc
