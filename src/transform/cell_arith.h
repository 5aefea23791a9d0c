// 16-bit sample arithmetic of the cell kernels, shared by both kernel sets.
// Where a kernel saturates and where it wraps is part of its result: the
// portable members spell every such step out with these helpers, and the SIMD
// members (cell_arith_sse4.h) reproduce them lane by lane. Internal linkage
// throughout, as in core/sample_arith.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/sample_arith.h"

namespace vuk {

// A symmetric filter: the centre tap and the taps at distances 1..N.
template <int N>
struct sym_taps {
  int32_t centre;
  int32_t dist[N];
};

template <int N>
constexpr int32_t tap_sum(const sym_taps<N>& t) {
  int32_t s = t.centre;
  for (int k = 0; k < N; ++k) s += 2 * t.dist[k];
  return s;
}

inline constexpr sym_taps<2> level_taps5{80, {32, -8}};
inline constexpr sym_taps<4> level_taps9{76, {38, -8, -6, 2}};
inline constexpr sym_taps<2> edge_taps5{88, {32, -12}};
// edge_taps5 plus the zero-gain correction 2 -6 1 6 -6 6 1 -6 2.
inline constexpr sym_taps<4> edge_taps9{82, {38, -11, -6, 2}};

// The group filters: group_taps17 is group_taps9 plus a zero-gain correction
// that reaches eight samples to each side.
inline constexpr sym_taps<4> group_taps9{40, {35, 26, -3, -14}};
inline constexpr sym_taps<8> group_taps17{40, {35, 19, 5, -5, -9, -4, 1, 2}};

static_assert(tap_sum(level_taps5) == 128 && tap_sum(level_taps9) == 128 &&
              tap_sum(edge_taps5) == 128 && tap_sum(edge_taps9) == 128 &&
              tap_sum(group_taps9) == 128 && tap_sum(group_taps17) == 128);

// One filter stage at one position of a line: the two samples at distance k
// are added with saturation first, the taps are applied exactly in 32 bits,
// `round` is added, the arithmetic shift and a final clamp give the result.
// line[0] is the centre; the sample at distance k lies k * step elements away.
template <int N>
static inline int16_t sym_filter_sat16(const int16_t* line, ptrdiff_t step, const sym_taps<N>& taps,
                                       int32_t round, int shift) {
  int32_t acc = taps.centre * line[0] + round;
  for (int k = 1; k <= N; ++k) acc += taps.dist[k - 1] * sat16(line[-k * step] + line[k * step]);
  return sat16(acc >> shift);
}

}  // namespace vuk
