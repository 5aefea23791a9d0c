// The pass-through kernels of the upsampling with difference: over the 4x4
// finer block of the upper (element 0) or lower (element 1) coarse cell,
// value output = difference output + second input, saturated to 16 bits in
// both sets; the difference output is read, not written. The kernels of types
// 6, 7, 14 and 15 also hand their type down; those of type 1 write no entry.
#pragma once

#include <cstdint>

#include "transform/cell_family.h"

namespace vuk {

// Every member: its name, the cell type whose slots it fills and its cell
// (0 upper, 1 lower).
#define VUK_PASS_THROUGH_KERNELS(X)                        \
  X(upsample_diff_rest4x4_top, cell_rest4x4, 0)            \
  X(upsample_diff_rest4x4_bottom, cell_rest4x4, 1)         \
  X(upsample_diff_vert4_top, cell_vert4, 0)                \
  X(upsample_diff_vert4_bottom, cell_vert4, 1)             \
  X(upsample_diff_gor4_top, cell_gor4, 0)                  \
  X(upsample_diff_gor4_bottom, cell_gor4, 1)               \
  X(upsample_diff_vert4_inter_top, cell_vert4_inter, 0)    \
  X(upsample_diff_vert4_inter_bottom, cell_vert4_inter, 1) \
  X(upsample_diff_gor4_inter_top, cell_gor4_inter, 0)      \
  X(upsample_diff_gor4_inter_bottom, cell_gor4_inter, 1)

VUK_PASS_THROUGH_KERNELS(VUK_DECLARE_CELL_TWINS)

struct pass_through_member {
  const char* name;
  uint16_t type;
  int half;
  cell_kernel sse4;
  cell_kernel c;
};

#define VUK_PASS_THROUGH_MEMBER(name, type, half) {#name, type, half, name##_sse4, name##_c},
inline constexpr pass_through_member pass_through_members[] = {
    VUK_PASS_THROUGH_KERNELS(VUK_PASS_THROUGH_MEMBER)};
#undef VUK_PASS_THROUGH_MEMBER

// Installs the family in one set: the with-difference tables at types 1, 6,
// 7, 14 and 15; at the inter types 14 and 15 the upsampling tables as well.
constexpr void fill_pass_through_cell_slots(cell_kernel_set& s, bool simd) {
  for (const pass_through_member& m : pass_through_members) {
    const cell_kernel k = simd ? m.sse4 : m.c;
    (m.half ? s.upsample_diff_bottom : s.upsample_diff_top)[m.type] = k;
    if (m.type >= cell_rest_inter) (m.half ? s.upsample_bottom : s.upsample_top)[m.type] = k;
  }
}

}  // namespace vuk
