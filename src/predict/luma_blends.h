// Edge blends of luma windows: after the regions of a 16x16, 8x8 or 4x4 luma
// window are predicted, each with its own block's vector and one sample past
// the internal edge, a blend merges two of them across one horizontal or
// vertical edge, into the picture or into scratch for the blend across the
// perpendicular edge. The rule is in edge_blend_rule.h.
//
// Every blend takes (first prediction, second prediction, destination, first
// stride, second stride, destination stride), strides in samples; loads and
// stores need no alignment. Where the samples lie from the pointers
// (R = window size / 2, line i, k = 0..R-1):
//   horizontal edge, column i: P(k) row R-1-k of p and dst, p(Q0) row R of p;
//     q(P0) row L of q, Q(k) row L+1+k of q and row R+k of dst, where L is 1
//     in 16x16 and 8x8 windows (row 0 of q is never read) and 0 in 4x4;
//   vertical edge, row i: P(k) column R-1-k of p and dst, p(Q0) column R of
//     p; q(P0) column 0 of q, Q(k) column 1+k of q and column R+k of dst.
// A blend writes exactly the destination samples of the lines it blends; the
// destination never overlaps a prediction.
#pragma once

#include <cstdint>

#include "predict/blend_family.h"

namespace vuk {

using luma_blend_fn = void (*)(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride,
                               int32_t q_stride, int32_t dst_stride);

// Every luma blend: its name, set, window size, edge, lines blended and the
// roles it fills in its set's role table. The 16x16 half blends take their
// ninth line (the one across the perpendicular edge) by the 32-bit rule,
// the shared blends all lines. blend_luma8_hedge_right_c is the portable twin
// of blend_luma8_hedge_right_sse4; the shared blend_luma8_hedge_right keeps
// serving the band-edge strips.
#define VUK_LUMA_BLENDS(X)                                                             \
  X(blend_luma16_hedge_full_c, portable, 16, horizontal, 16, role_hedge_full)          \
  X(blend_luma16_hedge_full_sse4, simd, 16, horizontal, 16, role_hedge_full)           \
  X(blend_luma16_hedge_half_c, portable, 16, horizontal, 9, role_hedge_half)           \
  X(blend_luma16_hedge_half_sse4, simd, 16, horizontal, 9, role_hedge_half)            \
  X(blend_luma16_hedge_right_c, portable, 16, horizontal, 8, role_hedge_right)         \
  X(blend_luma16_hedge_right_sse4, simd, 16, horizontal, 8, role_hedge_right)          \
  X(blend_luma16_vedge_full_c, portable, 16, vertical, 16, role_vedge_full)            \
  X(blend_luma16_vedge_full_sse4, simd, 16, vertical, 16, role_vedge_full)             \
  X(blend_luma16_vedge_half_c, portable, 16, vertical, 9, role_vedge_half)             \
  X(blend_luma16_vedge_half_sse4, simd, 16, vertical, 9, role_vedge_half)              \
  X(blend_luma16_vedge_bottom_c, portable, 16, vertical, 8, role_vedge_bottom)         \
  X(blend_luma16_vedge_bottom_sse4, simd, 16, vertical, 8, role_vedge_bottom)          \
  X(blend_luma_strips9, shared, 16, vertical, 4, no_role)                              \
  X(blend_luma8_hedge_full_c, portable, 8, horizontal, 8, role_hedge_full)             \
  X(blend_luma8_hedge_half_c, portable, 8, horizontal, 5, role_hedge_half)             \
  X(blend_luma8_hedge_sse4, simd, 8, horizontal, 8, role_hedge_full | role_hedge_half) \
  X(blend_luma8_hedge_right_c, portable, 8, horizontal, 4, role_hedge_right)           \
  X(blend_luma8_hedge_right_sse4, simd, 8, horizontal, 4, role_hedge_right)            \
  X(blend_luma8_hedge_right, shared, 8, horizontal, 4, no_role)                        \
  X(blend_luma8_vedge_full_c, portable, 8, vertical, 8, role_vedge_full)               \
  X(blend_luma8_vedge_full_sse4, simd, 8, vertical, 8, role_vedge_full)                \
  X(blend_luma8_vedge_half_c, portable, 8, vertical, 5, role_vedge_half)               \
  X(blend_luma8_vedge_half_sse4, simd, 8, vertical, 5, role_vedge_half)                \
  X(blend_luma8_vedge_bottom_c, portable, 8, vertical, 4, role_vedge_bottom)           \
  X(blend_luma8_vedge_bottom_sse4, simd, 8, vertical, 4, role_vedge_bottom)            \
  X(blend_luma8_vedge_rows2, shared, 8, vertical, 2, no_role)                          \
  X(blend_luma4_hedge_full_c, portable, 4, horizontal, 4, role_hedge_full)             \
  X(blend_luma4_hedge_half_c, portable, 4, horizontal, 3, role_hedge_half)             \
  X(blend_luma4_hedge_sse4, simd, 4, horizontal, 4, role_hedge_full | role_hedge_half) \
  X(blend_luma4_hedge_right, shared, 4, horizontal, 2, role_hedge_right)               \
  X(blend_luma4_vedge_full_c, portable, 4, vertical, 4, role_vedge_full)               \
  X(blend_luma4_vedge_half_c, portable, 4, vertical, 3, role_vedge_half)               \
  X(blend_luma4_vedge_sse4, simd, 4, vertical, 4, role_vedge_full | role_vedge_half)   \
  X(blend_luma4_vedge_bottom, shared, 4, vertical, 2, role_vedge_bottom)

#define VUK_DECLARE_LUMA_BLEND(name, ...)                                                         \
  void name(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride, int32_t q_stride, \
            int32_t dst_stride);
VUK_LUMA_BLENDS(VUK_DECLARE_LUMA_BLEND)
#undef VUK_DECLARE_LUMA_BLEND

using luma_blend_member = blend_member<luma_blend_fn>;

inline constexpr luma_blend_member luma_blend_members[] = {VUK_LUMA_BLENDS(VUK_BLEND_MEMBER)};

// Window size of each level of the role tables.
inline constexpr int luma_blend_window_sizes[blend_window_levels] = {16, 8, 4};

using luma_blend_table = blend_role_table<luma_blend_fn>;

// The blend of each role and window level, per set: what the luma window
// predictors call. The portable right half of 8x8 windows is
// blend_luma8_hedge_right_c, so that both sets predict alike.
inline constexpr luma_blend_table luma_blend_roles_c =
    build_blend_roles(luma_blend_members, luma_blend_window_sizes, blend_kind::portable);
inline constexpr luma_blend_table luma_blend_roles_sse4 =
    build_blend_roles(luma_blend_members, luma_blend_window_sizes, blend_kind::simd);
static_assert(blend_roles_complete(luma_blend_members, luma_blend_window_sizes,
                                   blend_kind::portable) &&
              blend_roles_complete(luma_blend_members, luma_blend_window_sizes, blend_kind::simd));

}  // namespace vuk
