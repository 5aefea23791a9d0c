// Dispatch of the cell kernels: the dispatchers of a set, the cursor stepping
// and the two group splitters. The templates are only instantiated in files
// built without SIMD flags.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "transform/cell_family.h"
#include "transform/cell_kernels.h"

namespace vuk {

inline void dispatch_cell(const cell_table& table, mb_level_context* c, uint16_t* entry) {
  assert((*entry & cell_type_mask) <= cell_covered);
  table[*entry & cell_type_mask](c, entry);
}

// The dispatchers of one set; `set.run_*` hold these for the set itself. The
// lower-cell dispatch serves odd map rows, where no group type may stand;
// the group dispatchers get the entry that the cursor's cell_entry holds.
template <const cell_kernel_set& S>
void run_cell_upsample_top(mb_level_context* c, uint16_t* entry) {
  dispatch_cell(S.upsample_top, c, entry);
}

template <const cell_kernel_set& S>
void run_cell_upsample_bottom(mb_level_context* c, uint16_t* entry) {
  assert(!is_group_type(*entry & cell_type_mask));
  dispatch_cell(S.upsample_bottom, c, entry);
}

template <const cell_kernel_set& S>
void run_cell_upsample_diff_top(mb_level_context* c, uint16_t* entry) {
  dispatch_cell(S.upsample_diff_top, c, entry);
}

template <const cell_kernel_set& S>
void run_cell_group_predict(mb_level_context* c, uint16_t* entry) {
  assert(entry == c->cell_entry);
  dispatch_cell(S.group_predict, c, entry);
}

template <const cell_kernel_set& S>
void run_cell_group_upsample_diff(mb_level_context* c, uint16_t* entry) {
  assert(entry == c->cell_entry);
  dispatch_cell(S.group_upsample_diff, c, entry);
}

// The four cells of a group other than the top-left one never hold a group type.
inline void dispatch_inner_cell(const cell_table& table, mb_level_context* c) {
  assert(!is_group_type(*c->cell_entry & cell_type_mask));
  dispatch_cell(table, c, c->cell_entry);
}

// Same-level prediction of a group whose top-left entry holds a cell type or
// 32: the four cells one by one, upper-left, upper-right, lower-right,
// lower-left, each by its own entry.
template <const cell_kernel_set& S>
void predict_group_split(mb_level_context* c, uint16_t* entry) {
  assert(entry == c->cell_entry);
  (void)entry;
  auto step_right = [c](ptrdiff_t cells) { step_same_level_cursor(c, cells); };
  dispatch_cell(S.predict_top, c, c->cell_entry);
  step_right(1);
  dispatch_inner_cell(S.predict_top, c);
  step_cursor(c->cell_entry, c->cell_entry_stride);
  dispatch_inner_cell(S.predict_bottom, c);
  step_right(-1);
  dispatch_inner_cell(S.predict_bottom, c);
  step_cursor(c->cell_entry, -static_cast<ptrdiff_t>(c->cell_entry_stride));
}

// Upsampling with difference of a coarse group whose top-left entry holds a
// cell type or 32: the four coarse cells in the same order. The lower cells
// use the element-1 outputs, so only the map cursors move down.
template <const cell_kernel_set& S>
void upsample_diff_group_split(mb_level_context* c, uint16_t* entry) {
  assert(entry == c->cell_entry);
  (void)entry;
  auto step_right = [c](ptrdiff_t cells) { step_upsample_cursor(c, cells); };
  auto step_down = [c](ptrdiff_t rows) {
    step_cursor(c->cell_finer_entry, 2 * rows * c->cell_entry_stride);
    step_cursor(c->cell_entry, rows * c->cell_coarse_entry_stride);
  };
  dispatch_cell(S.upsample_diff_top, c, c->cell_entry);
  step_right(1);
  dispatch_inner_cell(S.upsample_diff_top, c);
  step_down(1);
  dispatch_inner_cell(S.upsample_diff_bottom, c);
  step_right(-1);
  dispatch_inner_cell(S.upsample_diff_bottom, c);
  step_down(-1);
}

// The set's own splitters (group tables, cell types 0-15 and 32) and
// dispatchers.
template <const cell_kernel_set& S>
constexpr void fill_dispatch_slots(cell_kernel_set& s) {
  for (int t = 0; t <= cell_covered; ++t) {
    if (is_group_type(t)) continue;
    s.group_predict[t] = &predict_group_split<S>;
    s.group_upsample_diff[t] = &upsample_diff_group_split<S>;
  }
  s.run_upsample_top = &run_cell_upsample_top<S>;
  s.run_upsample_bottom = &run_cell_upsample_bottom<S>;
  s.run_upsample_diff_top = &run_cell_upsample_diff_top<S>;
  s.run_group_predict = &run_cell_group_predict<S>;
  s.run_group_upsample_diff = &run_cell_group_upsample_diff<S>;
}

// The SIMD set's dispatchers, as the libraries call them.
inline void run_cell_upsample_top(mb_level_context* c, uint16_t* e) {
  run_cell_upsample_top<simd_cell_kernels>(c, e);
}
inline void run_cell_upsample_bottom(mb_level_context* c, uint16_t* e) {
  run_cell_upsample_bottom<simd_cell_kernels>(c, e);
}
inline void run_cell_upsample_diff_top(mb_level_context* c, uint16_t* e) {
  run_cell_upsample_diff_top<simd_cell_kernels>(c, e);
}
inline void run_cell_group_predict(mb_level_context* c, uint16_t* e) {
  run_cell_group_predict<simd_cell_kernels>(c, e);
}
inline void run_cell_group_upsample_diff(mb_level_context* c, uint16_t* e) {
  run_cell_group_upsample_diff<simd_cell_kernels>(c, e);
}

}  // namespace vuk
