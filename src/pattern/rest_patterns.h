// The Rest and Rest 4x4 writers (modes 0, 1, 8, 9). A Rest node is flat: its
// one parameter is every sample of every level and its DC. A 2x2 Rest 4x4
// node is raw: its four parameters are its level-0 samples, row by row. A
// Rest 4x4 node above 2x2 is a zero node: it reads no parameter (the pointer
// may be null).
#pragma once

#include "pattern/block_patterns.h"

namespace vuk {

#define VUK_REST_PATTERNS(X)          \
  VUK_PATTERN_INTRA(X, rest, 0)       \
  VUK_PATTERN_INTRA(X, rest4x4, 1)    \
  VUK_PATTERN_INTER(X, rest_inter, 8) \
  VUK_PATTERN_INTER(X, rest4x4_inter, 9)

VUK_REST_PATTERNS(VUK_DECLARE_PATTERN_TWINS)

inline constexpr block_pattern_member rest_pattern_members[] = {
    VUK_REST_PATTERNS(VUK_PATTERN_MEMBER)};

constexpr void fill_rest_pattern_slots(block_pattern_kernels& s, bool simd) {
  set_pattern_slots(s, rest_pattern_members, simd);
}

}  // namespace vuk
