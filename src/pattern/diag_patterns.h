// The DiagR and DiagL writers (modes 4, 5, 12, 13): two parameters a and b
// on either side of a diagonal, their mid value c = (a + b + 1) >> 1 on it.
// At every level the node's n x n block holds, in row r and column q:
// DiagR (the anti-diagonal) a where r + q < n - 1, c on it, b below it;
// DiagL (the main diagonal) a where r > q, c on it, b above it. The DC is c.
#pragma once

#include "pattern/block_patterns.h"

namespace vuk {

#define VUK_DIAG_PATTERNS(X)             \
  VUK_PATTERN_INTRA(X, diag_r, 4)        \
  VUK_PATTERN_INTRA(X, diag_l, 5)        \
  VUK_PATTERN_INTER(X, diag_r_inter, 12) \
  VUK_PATTERN_INTER(X, diag_l_inter, 13)

VUK_DIAG_PATTERNS(VUK_DECLARE_PATTERN_TWINS)

inline constexpr block_pattern_member diag_pattern_members[] = {
    VUK_DIAG_PATTERNS(VUK_PATTERN_MEMBER)};

constexpr void fill_diag_pattern_slots(block_pattern_kernels& s, bool simd) {
  set_pattern_slots(s, diag_pattern_members, simd);
}

}  // namespace vuk
