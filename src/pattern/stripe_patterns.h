// The Vert4 and Gor4 writers (modes 6, 7, 14, 15): four parameters p0..p3,
// one flat stripe each, left to right (Vert4) or top to bottom (Gor4). Every
// level below the node's own draws the four stripes at its resolution
// (n / 4 samples wide); the own level holds the pair means
// a = (p0 + p1 + 1) >> 1 and b = (p2 + p3 + 1) >> 1 (a b / a b or a a / b b),
// and the DC is (a + b + 1) >> 1. The 2x2 Vert4 nodes are zero nodes; Gor4
// has no 2x2 writer.
#pragma once

#include "pattern/block_patterns.h"

namespace vuk {

#define VUK_PATTERN_SIZES_ABOVE_2X2(X, word, mode, table) \
  X(word, mode, 4x4, 1, table)                            \
  X(word, mode, 8x8, 2, table)                            \
  X(word, mode, 16x16, 3, table)

// SHARED names the one member both sets share: the 2x2 intra Vert4 writer of
// the difference table stores zeros only, the same code in either set.
#define VUK_STRIPE_PATTERNS(X, SHARED)                 \
  X(vert4, 6, 2x2, 0, value)                           \
  SHARED(vert4, 6, 2x2, 0, diff)                       \
  X(vert4, 6, 2x2, 0, both)                            \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, vert4, 6, value)      \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, vert4, 6, diff)       \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, vert4, 6, both)       \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, gor4, 7, value)       \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, gor4, 7, diff)        \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, gor4, 7, both)        \
  VUK_PATTERN_INTER(X, vert4_inter, 14)                \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, gor4_inter, 15, diff) \
  VUK_PATTERN_SIZES_ABOVE_2X2(X, gor4_inter, 15, both)

#define VUK_DECLARE_SHARED_PATTERN(word, mode, size_word, size, table) \
  void pattern_##word##_##size_word##_##table(mb_level_context*, const int16_t*, int64_t, int32_t);

VUK_STRIPE_PATTERNS(VUK_DECLARE_PATTERN_TWINS, VUK_DECLARE_SHARED_PATTERN)

// The shared member under the names of both sets.
inline constexpr block_pattern_writer pattern_vert4_2x2_diff_c = pattern_vert4_2x2_diff;
inline constexpr block_pattern_writer pattern_vert4_2x2_diff_sse4 = pattern_vert4_2x2_diff;

#define VUK_SHARED_PATTERN_MEMBER(word, mode, size_word, size, table) \
  {"pattern_" #word "_" #size_word "_" #table,                        \
   pattern_table::table,                                              \
   size,                                                              \
   mode,                                                              \
   pattern_##word##_##size_word##_##table,                            \
   pattern_##word##_##size_word##_##table},

inline constexpr block_pattern_member stripe_pattern_members[] = {
    VUK_STRIPE_PATTERNS(VUK_PATTERN_MEMBER, VUK_SHARED_PATTERN_MEMBER)};

constexpr void fill_stripe_pattern_slots(block_pattern_kernels& s, bool simd) {
  set_pattern_slots(s, stripe_pattern_members, simd);
}

}  // namespace vuk
