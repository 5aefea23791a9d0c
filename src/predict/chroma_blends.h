// Edge blends of chroma windows (8x8, 4x4 and 2x2 chroma samples, under the
// 16x16, 8x8 and 4x4 luma windows): the luma blends' rule on both chroma
// planes in one call, each plane by itself. The 8x8 and 4x4 windows blend as
// the luma windows of the same size do; 2x2 windows have no edge limit and no
// levels (edge_blend_rule.h).
//
// Every blend takes the first plane's first and second prediction, the second
// plane's first and second prediction, the first and the second plane's
// destination, then the first stride, the second stride and the destination
// stride, shared by the two planes, in samples. The planes are the first and
// second chroma plane in the order the predictors pass them. Where the
// samples of a line lie is as for the luma blends (luma_blends.h), with the
// row of the second prediction skipped only at horizontal edges of 8x8
// windows. A blend writes exactly the destination samples of the lines it
// blends; blends of a single line ignore the strides.
#pragma once

#include <cstdint>

#include "predict/blend_family.h"

namespace vuk {

using chroma_blend_fn = void (*)(const int16_t* plane0_p, const int16_t* plane0_q,
                                 const int16_t* plane1_p, const int16_t* plane1_q,
                                 int16_t* plane0_dst, int16_t* plane1_dst, int32_t p_stride,
                                 int32_t q_stride, int32_t dst_stride);

// Every chroma blend: its name, set, window size, edge, lines blended per
// plane and the roles it fills in its set's role table. The shared blends
// take the 32-bit rule. The SIMD predictors of 2x2 windows blend their
// one-half horizontal step with the arithmetic of blend_chroma2_hedge_sse4,
// which therefore fills that role of the SIMD table.
#define VUK_CHROMA_BLENDS(X)                                                              \
  X(blend_chroma8_hedge_full_c, portable, 8, horizontal, 8, role_hedge_full)              \
  X(blend_chroma8_hedge_half_c, portable, 8, horizontal, 5, role_hedge_half)              \
  X(blend_chroma8_hedge_sse4, simd, 8, horizontal, 8, role_hedge_full | role_hedge_half)  \
  X(blend_chroma8_hedge_right_c, portable, 8, horizontal, 4, role_hedge_right)            \
  X(blend_chroma8_hedge_right_sse4, simd, 8, horizontal, 4, role_hedge_right)             \
  X(blend_chroma8_vedge_full_c, portable, 8, vertical, 8, role_vedge_full)                \
  X(blend_chroma8_vedge_full_sse4, simd, 8, vertical, 8, role_vedge_full)                 \
  X(blend_chroma8_vedge_half_c, portable, 8, vertical, 5, role_vedge_half)                \
  X(blend_chroma8_vedge_half_sse4, simd, 8, vertical, 5, role_vedge_half)                 \
  X(blend_chroma8_vedge_bottom_c, portable, 8, vertical, 4, role_vedge_bottom)            \
  X(blend_chroma8_vedge_bottom_sse4, simd, 8, vertical, 4, role_vedge_bottom)             \
  X(blend_chroma_strips5, shared, 8, vertical, 2, no_role)                                \
  X(blend_chroma4_hedge_full_c, portable, 4, horizontal, 4, role_hedge_full)              \
  X(blend_chroma4_hedge_half_c, portable, 4, horizontal, 3, role_hedge_half)              \
  X(blend_chroma4_hedge_sse4, simd, 4, horizontal, 4, role_hedge_full | role_hedge_half)  \
  X(blend_chroma4_hedge_right, shared, 4, horizontal, 2, role_hedge_right)                \
  X(blend_chroma4_vedge_full_c, portable, 4, vertical, 4, role_vedge_full)                \
  X(blend_chroma4_vedge_half_c, portable, 4, vertical, 3, role_vedge_half)                \
  X(blend_chroma4_vedge_sse4, simd, 4, vertical, 4, role_vedge_full | role_vedge_half)    \
  X(blend_chroma4_vedge_bottom, shared, 4, vertical, 2, role_vedge_bottom)                \
  X(blend_chroma_strips3, shared, 4, vertical, 1, no_role)                                \
  X(blend_chroma2_hedge_c, portable, 2, horizontal, 2, role_hedge_full | role_hedge_half) \
  X(blend_chroma2_hedge_sse4, simd, 2, horizontal, 2, role_hedge_full | role_hedge_half)  \
  X(blend_chroma2_hedge_right, shared, 2, horizontal, 1, role_hedge_right)                \
  X(blend_chroma2_vedge_c, portable, 2, vertical, 2, role_vedge_full | role_vedge_half)   \
  X(blend_chroma2_vedge_sse4, simd, 2, vertical, 2, role_vedge_full | role_vedge_half)    \
  X(blend_chroma2_vedge_bottom, shared, 2, vertical, 1, role_vedge_bottom)

#define VUK_DECLARE_CHROMA_BLEND(name, ...)                                                      \
  void name(const int16_t* plane0_p, const int16_t* plane0_q, const int16_t* plane1_p,           \
            const int16_t* plane1_q, int16_t* plane0_dst, int16_t* plane1_dst, int32_t p_stride, \
            int32_t q_stride, int32_t dst_stride);
VUK_CHROMA_BLENDS(VUK_DECLARE_CHROMA_BLEND)
#undef VUK_DECLARE_CHROMA_BLEND

using chroma_blend_member = blend_member<chroma_blend_fn>;

inline constexpr chroma_blend_member chroma_blend_members[] = {VUK_CHROMA_BLENDS(VUK_BLEND_MEMBER)};

// Window size of each level of the role tables.
inline constexpr int chroma_blend_window_sizes[blend_window_levels] = {8, 4, 2};

using chroma_blend_table = blend_role_table<chroma_blend_fn>;

// The blend of each role and window level, per set: what the chroma window
// predictors call.
inline constexpr chroma_blend_table chroma_blend_roles_c =
    build_blend_roles(chroma_blend_members, chroma_blend_window_sizes, blend_kind::portable);
inline constexpr chroma_blend_table chroma_blend_roles_sse4 =
    build_blend_roles(chroma_blend_members, chroma_blend_window_sizes, blend_kind::simd);
static_assert(blend_roles_complete(chroma_blend_members, chroma_blend_window_sizes,
                                   blend_kind::portable) &&
              blend_roles_complete(chroma_blend_members, chroma_blend_window_sizes,
                                   blend_kind::simd));

}  // namespace vuk
