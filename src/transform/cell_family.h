// What a cell-kernel family includes: the type hand-down, the finer-entry
// writers and the source-row helper that kernels of both sets use, the twin
// declaration macro, the member lookup and the slot setters of the fill
// functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/cell_kernels.h"

namespace vuk {

// Type hand-down: the type an upsampling kernel writes into the top-left
// finer entry under a coarse cell of type t; -1 where nothing is written.
inline constexpr int8_t cell_hand_down[cell_covered + 1] = {
    23, -1, 28, 29, 23, 23, 16, 17, 20, 22, 30, 31, 20, 20, 18, 19,  // 0-15
    28, 29, 30, 31, 22, 21, 22, 21, 21, 21, 22, 22, 25, 24, 27, 26,  // 16-31
    -1,                                                              // 32
};

// The helpers below serve kernels of both sets and have internal linkage for
// the reason given in cell_arith.h.

// Writes the 2x2 finer entries under one coarse cell: [type, 32 / 32, 32],
// whole entries (node-size and flag bits cleared).
static inline void write_finer_cell_entries(uint16_t* finer, int32_t stride, uint16_t type) {
  finer[0] = type;
  finer[1] = cell_covered;
  finer[stride] = cell_covered;
  finer[stride + 1] = cell_covered;
}

// Writes the 4x4 finer entries under one coarse group: the type at the
// four even/even entries, 32 at the other twelve.
static inline void write_finer_group_entries(uint16_t* finer, int32_t stride, uint16_t type) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      finer[i * stride + j] = ((i | j) & 1) ? uint16_t{cell_covered} : type;
}

// Source row r (-8..11) of the window around the anchor, reached through the
// band pointer that holds it: rows[k] addresses row 4 * (k - 2).
static inline const int16_t* cell_source_row(int16_t* const rows[5], int32_t pitch, int r) {
  return rows[(r + 8) >> 2] + static_cast<ptrdiff_t>((r + 8) & 3) * pitch;
}

// A pass may leave cursor fields it does not use unset (null); stepping them
// goes through integers so that it is defined whatever they hold.
template <typename T>
static inline void step_cursor(T*& p, ptrdiff_t elements) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) +
                           static_cast<uintptr_t>(elements * static_cast<ptrdiff_t>(sizeof(T))));
}

// Moves a same-level cursor `cells` cells right (left when negative): its
// entry, source rows, second input and prediction output.
static inline void step_same_level_cursor(mb_level_context* c, ptrdiff_t cells) {
  step_cursor(c->cell_entry, cells);
  for (int k = 0; k < 5; ++k) {
    step_cursor(c->cell_value_rows[k], 2 * cells);
    step_cursor(c->cell_diff_rows[k], 2 * cells);
  }
  step_cursor(c->cell_second_in[0], 2 * cells);
  step_cursor(c->cell_pred_out, 2 * cells);
}

// Moves an upsampling cursor `cells` coarse cells right (left when
// negative): its entries, source rows and outputs (two finer samples a cell).
static inline void step_upsample_cursor(mb_level_context* c, ptrdiff_t cells) {
  step_cursor(c->cell_entry, cells);
  step_cursor(c->cell_finer_entry, 2 * cells);
  for (int k = 0; k < 5; ++k) {
    step_cursor(c->cell_value_rows[k], 2 * cells);
    step_cursor(c->cell_diff_rows[k], 2 * cells);
  }
  for (int k = 0; k < 2; ++k) {
    step_cursor(c->cell_value_out[k], 4 * cells);
    step_cursor(c->cell_diff_out[k], 4 * cells);
    step_cursor(c->cell_second_in[k], 4 * cells);
  }
}

// The portable form of a row member (groups >= 1): the group kernel once
// per group, the cursor stepped (Step) from group to group and back.
template <void (*Group)(mb_level_context*, uint16_t*), void (*Step)(mb_level_context*, ptrdiff_t)>
static void row_by_groups(mb_level_context* c, uint16_t*, int32_t groups) {
  for (int32_t g = 0; g < groups; ++g) {
    if (g > 0) Step(c, 2);
    Group(c, c->cell_entry);
  }
  Step(c, -2 * static_cast<ptrdiff_t>(groups - 1));
}

// Family member lists. A family lists its members once (an X-macro whose
// first argument is the name) and declares the two twins of each with this.
#define VUK_DECLARE_CELL_TWINS(name, ...)              \
  void name##_c(mb_level_context* c, uint16_t* entry); \
  void name##_sse4(mb_level_context* c, uint16_t* entry);

// The same for the two twins of a row member.
#define VUK_DECLARE_ROW_TWINS(name, ...)                               \
  void name##_c(mb_level_context* c, uint16_t* entry, int32_t groups); \
  void name##_sse4(mb_level_context* c, uint16_t* entry, int32_t groups);

// The member of a family's list (records with `sse4` and `c` twins) that
// `match` picks, from the SIMD or the portable set; null if none.
template <typename Member, size_t N, typename Match>
static constexpr cell_kernel find_cell_twin(const Member (&members)[N], bool simd, Match match) {
  for (const Member& m : members)
    if (match(m)) return simd ? m.sse4 : m.c;
  return nullptr;
}

// Slot filling: the helpers the kernel families use in their fill functions.

// A cell type 0-15: its same-level and upsampling kernels. For the inter
// types (8-15) pass the with-difference kernels as `upsample_*` as well.
struct cell_type_kernels {
  cell_kernel predict_top;
  cell_kernel predict_bottom;
  cell_kernel upsample_top;
  cell_kernel upsample_bottom;
  cell_kernel upsample_diff_top;
  cell_kernel upsample_diff_bottom;
};

constexpr void set_cell_type_slots(cell_kernel_set& s, uint16_t type, const cell_type_kernels& k) {
  s.predict_top[type] = k.predict_top;
  s.predict_bottom[type] = k.predict_bottom;
  s.upsample_top[type] = k.upsample_top;
  s.upsample_bottom[type] = k.upsample_bottom;
  s.upsample_diff_top[type] = k.upsample_diff_top;
  s.upsample_diff_bottom[type] = k.upsample_diff_bottom;
}

// A group or level type 16-31: one kernel per kind fills all eight per-pass
// tables.
constexpr void set_group_type_slots(cell_kernel_set& s, uint16_t type, cell_kernel predict,
                                    cell_kernel upsample_diff, cell_kernel upsample) {
  s.group_predict[type] = s.predict_top[type] = s.predict_bottom[type] = predict;
  s.group_upsample_diff[type] = s.upsample_diff_top[type] = s.upsample_diff_bottom[type] =
      upsample_diff;
  s.upsample_top[type] = s.upsample_bottom[type] = upsample;
}

// A type without a kernel lacking difference output: the with-difference
// kernel fills the upsampling tables too. (Two overloads rather than a null
// test: comparing a function address with null is no constant expression in
// a build with the undefined-behaviour checks.)
constexpr void set_group_type_slots(cell_kernel_set& s, uint16_t type, cell_kernel predict,
                                    cell_kernel upsample_diff) {
  set_group_type_slots(s, type, predict, upsample_diff, upsample_diff);
}

}  // namespace vuk
