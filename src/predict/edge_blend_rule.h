// The edge blend rule that hides a block edge inside a prediction window: two
// region predictions, each made one sample past the edge, are mixed across it
// by corrections that the edge differences, the brightness next to the edge
// and the smoothness of each side decide. This header states the rule once,
// line by line, for every window size, and places a line's samples around
// the pointers a blend receives. The portable and shared blends are this code;
// the SIMD blends compute the same rule on eight lines at once.
//
// Terms. Along a line, P0, P1, ... count away from the edge on the first side
// (above a horizontal edge, left of a vertical one) and Q0, Q1, ... on the
// second. The reach R is half the window size. The first prediction p holds
// P0..P(R-1) and its extension sample at Q0; the second prediction q holds
// Q0..Q(R-1) and its extension sample at P0. A line is handed over by
// position: f[j] is sample j of the first prediction along the line
// (f[R-1-k] = P(k), f[R] = p(Q0)), g[j] sample j of the second
// (g[0] = q(P0), g[1+k] = Q(k)), and the output o[j] is window position j
// (o[R-1-k] = P(k)', o[R+k] = Q(k)').
//
// Everything here has internal linkage: a SIMD translation unit that blends a
// single line with this code never supplies the copy the portable set runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "core/sample_arith.h"
#include "predict/blend_family.h"

namespace vuk {

// saturating: the arithmetic of the SIMD blends, which their portable twins
// repeat step for step so that both sets predict the same pictures. wide:
// 32-bit arithmetic, each output keeping the low 16 bits; the shared blends
// use it in both sets.
//
// The saturating steps, in this order (windows 16, 8 and 4):
//  - the edge differences p(P0) - q(P0) and p(Q0) - q(Q0) saturate before
//    they are clipped to [-T, T], which hides the saturation;
//  - a second difference is sat(sat(prev + next) - sat(centre + centre)), and
//    its magnitude is read unsigned (-32768 counts as 32768);
//  - the outputs are sat(p(P(k)) - cP(k)) and sat(q(Q(k)) + cQ(k)).
// The edge limit, the edge sum, the bounds and every correction are exact in
// 16 bits, since the clip keeps |dP| and |dQ| within 1023 (asserted below).
// Windows of 2 follow their own fixed sequence (blend_line<2, ...>). Both
// arithmetics agree while every sample lies within [-8192, 8191], except at
// windows of 2.
enum class blend_arith : uint8_t { saturating, wide };

// Levels a side can reach: 0..3 at 16x16 windows, 0..2 at 8x8, 0..1 at 4x4.
constexpr int blend_levels(int size) { return size == 16 ? 4 : (size == 8 ? 3 : 2); }

// Lines a blend takes by the saturating rule: none for a shared blend; all
// lines of the others except the ninth line of a 16x16 half blend, which the
// SIMD blend takes alone with the 32-bit rule, and its portable twin likewise.
constexpr int saturating_lines(blend_kind k, int size, int lines) {
  return k == blend_kind::shared ? 0 : (size == 16 ? lines / 8 * 8 : lines);
}

// One correction: (own * w_own + (own >> 1) * w_own_half + other * w_other +
// s * w_sum + (s >> 2) * w_sum_quarter + round) >> shift, where own and other
// are the side's own and the opposite edge difference and s their sum. All
// shifts are arithmetic. A zero term leaves the sample as predicted.
struct blend_term {
  int16_t own, own_half, other, sum, sum_quarter, round;
  int8_t shift;
};

// [level][distance k]. The 8x8 and 4x4 windows use the rows of their levels
// up to their reach: (8 own + 32) >> 6 equals (own + 4) >> 3, (16 own + 32) >>
// 6 equals (8 own + 16) >> 5, and (6 own + (own >> 1) + 32) >> 6 equals
// (13 own + 64) >> 7 for every integer own; at level 0 the distance-0 term
// 7 own + 4 other is 3 own + 4 s.
inline constexpr blend_term blend_terms[4][8] = {
    {{7, 0, 4, 0, 0, 16, 5}},
    {{7, 0, 5, 0, 0, 16, 5}, {8, 0, 0, 0, 0, 32, 6}},
    {{0, 0, 0, 6, 0, 16, 5},
     {16, 0, 0, 0, 0, 32, 6},
     {6, 1, 0, 0, 0, 32, 6},
     {7, 0, 0, 0, 0, 64, 7}},
    {{0, 0, 0, 7, 1, 16, 5},
     {21, 0, 0, 0, 0, 32, 6},
     {16, 1, 0, 0, 0, 32, 6},
     {23, 1, 0, 0, 0, 64, 7},
     {29, 0, 0, 0, 0, 128, 8},
     {15, 0, 0, 0, 0, 128, 8},
     {3, 0, 0, 0, 0, 64, 7},
     {1, 0, 0, 0, 0, 128, 8}},
};

inline constexpr int blend_edge_limit_cap = 1023;

// The largest partial sum a correction can reach: within 16 bits, so the SIMD
// blends form every correction exactly.
// (std::abs is not constexpr in every standard library.)
constexpr bool blend_terms_fit_16_bits() {
  const int32_t d = blend_edge_limit_cap, s = 2 * d;
  auto mag = [](int32_t v) { return v < 0 ? -v : v; };
  for (const auto& level : blend_terms)
    for (const blend_term& t : level) {
      const int32_t m = mag(t.own) * d + mag(t.own_half) * (d / 2 + 1) + mag(t.other) * d +
                        mag(t.sum) * s + mag(t.sum_quarter) * (s / 4 + 1) + t.round;
      if (m > 32767) return false;
    }
  return true;
}
static_assert(blend_terms_fit_16_bits());

template <int Level, int K>
static inline int32_t blend_correction(int32_t own, int32_t other, int32_t s) {
  constexpr blend_term t = blend_terms[Level][K];
  return (own * t.own + (own >> 1) * t.own_half + other * t.other + s * t.sum +
          (s >> 2) * t.sum_quarter + t.round) >>
         t.shift;
}

// All ones where c holds: the levels select their terms without a branch.
static inline int32_t blend_mask(bool c) { return -static_cast<int32_t>(c); }
static inline int32_t blend_pick(int32_t mask, int32_t yes, int32_t no) {
  return (yes & mask) | (no & ~mask);
}

// The correction of one side at distance K: the term of the highest level
// whose mask is set (masks[1..] as the side's level tests gave them).
template <int Size, int K>
static inline int32_t blend_level_term(const int32_t* masks, int32_t own, int32_t other,
                                       int32_t s) {
  int32_t c = blend_correction<0, K>(own, other, s);
  [&]<int... L>(std::integer_sequence<int, L...>) {
    ((c = blend_pick(masks[L + 1], blend_correction<L + 1, K>(own, other, s), c)), ...);
  }
  (std::make_integer_sequence<int, blend_levels(Size) - 1>{});
  return c;
}

// Blends one line (see the terms above).
template <int Size, blend_arith A>
static inline void blend_line(const int16_t* f, const int16_t* g, int16_t* o) {
  constexpr int R = blend_reach(Size);
  constexpr bool sat = A == blend_arith::saturating;
  if constexpr (Size == 2) {
    if constexpr (sat) {
      // The SIMD sequence: no edge limit, no level test, each correction
      // limited by the saturating steps.
      const int16_t u = sat16(g[0] - f[0]);  // the first edge difference, negated
      const int16_t w = sat16(f[1] - g[1]);
      const int16_t s4 = wrap16(sat16(w - u) * 4);
      const int16_t u3 = sat16(u + sat16(u + u)), w3 = sat16(w + sat16(w + w));
      const int32_t mp = sat16(sat16(s4 - u3) + 16) >> 5;
      const int32_t mq = sat16(sat16(w3 + s4) + 16) >> 5;
      o[0] = sat16(f[0] - mp);
      o[1] = sat16(g[1] + mq);
    } else {
      const int32_t dp = f[0] - g[0], dq = f[1] - g[1];
      o[0] = wrap16(f[0] - ((7 * dp + 4 * dq + 16) >> 5));
      o[1] = wrap16(g[1] + ((7 * dq + 4 * dp + 16) >> 5));
    }
    return;
  } else {
    const int32_t pp0 = f[R - 1], pq0 = f[R], qp0 = g[0], qq0 = g[1];
    // 1. The edge limit, from the predictions' own samples next to the edge.
    const int32_t t = std::min(blend_edge_limit_cap, std::max(0, std::max(pp0, qq0)) >> 1);
    // 2. The edge differences, first prediction minus second, clipped.
    auto edge_difference = [t](int32_t a, int32_t b) {
      return std::clamp(sat ? sat16(a - b) : a - b, -t, t);
    };
    const int32_t dp = edge_difference(pp0, qp0), dq = edge_difference(pq0, qq0);
    // 3.-5. The edge sum and the bounds the smoothness tests use.
    const int32_t s = dp + dq, a = std::abs(s);
    const int32_t near = 3 * a, mid = (3 * a + 8) >> 4, far = (9 * a + 32) >> 6;
    auto second_difference = [](int32_t prev, int32_t centre, int32_t next) -> int32_t {
      if constexpr (sat)
        return mag16(sat16(sat16(prev + next) - sat16(centre + centre)));
      else
        return std::abs(prev + next - 2 * centre);
    };
    // 6. Each side's level from its own second differences at distance k.
    auto level_masks = [&](auto d2, int32_t* m) {
      if constexpr (Size == 16) {
        m[1] = blend_mask(d2(0) <= near);
        m[2] = blend_mask(d2(0) <= mid && d2(2) <= mid);
        m[3] = m[2] & blend_mask(d2(4) <= far && d2(6) <= far);
      } else if constexpr (Size == 8) {
        m[1] = blend_mask(d2(0) <= near);
        m[2] = blend_mask(d2(0) <= far && d2(2) <= far);
      } else {
        m[1] = blend_mask(d2(0) <= near);
      }
    };
    int32_t mp[4] = {}, mq[4] = {};
    level_masks([&](int k) { return second_difference(f[R - k], f[R - 1 - k], f[R - 2 - k]); }, mp);
    level_masks([&](int k) { return second_difference(g[k], g[k + 1], g[k + 2]); }, mq);
    // 7. The corrections of each distance, the highest level's term winning.
    auto out = [](int32_t v) { return sat ? sat16(v) : wrap16(v); };
    [&]<int... K>(std::integer_sequence<int, K...>) {
      ((o[R - 1 - K] = out(f[R - 1 - K] - blend_level_term<Size, K>(mp, dp, dq, s)),
        o[R + K] = out(g[1 + K] + blend_level_term<Size, K>(mq, dq, dp, s))),
       ...);
    }
    (std::make_integer_sequence<int, R>{});
  }
}

// Where sample j along line i lies, counted from a pointer with this stride:
// a horizontal edge's lines are columns, a vertical edge's lines rows.
template <edge_dir D>
static inline ptrdiff_t blend_offset(int line, int j, int32_t stride) {
  return D == edge_dir::horizontal ? ptrdiff_t(j) * stride + line : ptrdiff_t(line) * stride + j;
}

// Blends lines first..end-1 of one plane.
template <int Size, edge_dir D, blend_arith A>
static inline void blend_lines(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride,
                               int32_t q_stride, int32_t dst_stride, int first, int end) {
  constexpr int R = blend_reach(Size), lead = second_lead(Size, D);
  for (int i = first; i < end; ++i) {
    int16_t f[R + 1], g[R + 1], o[2 * R];
    for (int j = 0; j <= R; ++j) {
      f[j] = p[blend_offset<D>(i, j, p_stride)];
      g[j] = q[blend_offset<D>(i, lead + j, q_stride)];
    }
    blend_line<Size, A>(f, g, o);
    for (int j = 0; j < 2 * R; ++j) dst[blend_offset<D>(i, j, dst_stride)] = o[j];
  }
}

// One plane of a portable or shared blend: Lines lines, the first Saturating
// of them by the saturating rule and the rest by the 32-bit rule.
template <int Size, edge_dir D, int Lines, int Saturating>
static inline void blend_plane(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride,
                               int32_t q_stride, int32_t dst_stride) {
  blend_lines<Size, D, blend_arith::saturating>(p, q, dst, p_stride, q_stride, dst_stride, 0,
                                                Saturating);
  blend_lines<Size, D, blend_arith::wide>(p, q, dst, p_stride, q_stride, dst_stride, Saturating,
                                          Lines);
}

}  // namespace vuk
