// The Vert and Gor writers (modes 2, 3, 10, 11): two parameters, one flat
// value per half of the node at every level, left and right (Vert) or top
// and bottom (Gor); the DC is their mean with halves going up.
#pragma once

#include "pattern/block_patterns.h"

namespace vuk {

#define VUK_HALF_PATTERNS(X)           \
  VUK_PATTERN_INTRA(X, vert, 2)        \
  VUK_PATTERN_INTRA(X, gor, 3)         \
  VUK_PATTERN_INTER(X, vert_inter, 10) \
  VUK_PATTERN_INTER(X, gor_inter, 11)

VUK_HALF_PATTERNS(VUK_DECLARE_PATTERN_TWINS)

inline constexpr block_pattern_member half_pattern_members[] = {
    VUK_HALF_PATTERNS(VUK_PATTERN_MEMBER)};

constexpr void fill_half_pattern_slots(block_pattern_kernels& s, bool simd) {
  set_pattern_slots(s, half_pattern_members, simd);
}

}  // namespace vuk
