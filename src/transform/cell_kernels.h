// Cell kernels of the multi-level transform: the kernel type, the two constant
// kernel sets (SIMD and portable) with their nine tables, the dispatchers,
// the group splitters, the encoder entries, the type hand-down and the kernels
// that both sets share.
//
// Contract: a cell kernel reads and writes only through the cell-kernel cursor
// of the mb_level_context (cell_src_pitch .. cell_pred_out, cell_frame_plane)
// and never changes a cursor field; only the splitters step the cursor, and
// they restore it before returning. The entry pointer is the entry being
// dispatched (splitters pass the current cell's entry); kernels that do not
// need it ignore it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/level_context.h"

namespace vuk {

using cell_kernel = void (*)(mb_level_context*, uint16_t*);

// Tables are indexed by entry & 63; every slot without a kernel holds
// cell_kernel_nop. Types above 32 never reach a dispatcher.
inline constexpr int cell_table_slots = 64;
inline constexpr uint16_t cell_type_mask = 63;
using cell_table = cell_kernel[cell_table_slots];

// Cell types: bits 0-5 of a type-map entry.
enum cell_type : uint16_t {
  cell_rest = 0,
  cell_rest4x4 = 1,
  cell_vert = 2,
  cell_gor = 3,
  cell_diag_r = 4,
  cell_diag_l = 5,
  cell_vert4 = 6,
  cell_gor4 = 7,
  cell_rest_inter = 8,
  cell_rest4x4_inter = 9,
  cell_vert_inter = 10,
  cell_gor_inter = 11,
  cell_diag_r_inter = 12,
  cell_diag_l_inter = 13,
  cell_vert4_inter = 14,
  cell_gor4_inter = 15,
  cell_group_vert4 = 16,
  cell_group_gor4 = 17,
  cell_group_vert4_inter = 18,
  cell_group_gor4_inter = 19,
  cell_level20 = 20,
  cell_level21 = 21,
  cell_level22 = 22,
  cell_level23 = 23,
  cell_level24 = 24,
  cell_level25 = 25,
  cell_level26 = 26,
  cell_level27 = 27,
  cell_level28 = 28,
  cell_level29 = 29,
  cell_level30 = 30,
  cell_level31 = 31,
  cell_covered = 32,
};

// Types 16-31 stand only at the top-left entry of a 2x2 group of entries.
constexpr bool is_group_type(unsigned t) { return t >= cell_group_vert4 && t <= cell_level31; }

// Slots of the encoder's list (cell_kernel_set::predict_enc).
enum cell_enc_slot : int {
  enc_rest = 0,
  enc_rest_inter,
  enc_vert,
  enc_vert_inter,
  enc_gor,
  enc_gor_inter,
  enc_diag_r,
  enc_diag_r_inter,
  enc_diag_l,
  enc_diag_l_inter,
  enc_group_vert4,
  enc_group_vert4_inter,
  enc_group_gor4,
  enc_group_gor4_inter,
  enc_level23,
  enc_level23_inter,
  enc_level28,
  enc_level28_inter,
  enc_level29,
  enc_level29_inter,
  enc_vert4_inter,
  enc_slot_count,
};

// One kernel set: nine tables, and the dispatchers bound to this set (the
// splitters in the group tables are bound to it as well).
struct cell_kernel_set {
  cell_table group_upsample_diff;   // a coarse group, upsampling with difference
  cell_table group_predict;         // a group, same-level prediction
  cell_table upsample_diff_bottom;  // lower coarse cell, upsampling with difference
  cell_table upsample_diff_top;     // upper coarse cell, upsampling with difference
  cell_table upsample_bottom;       // lower coarse cell, upsampling without difference output
  cell_table upsample_top;          // upper coarse cell, upsampling without difference output
  cell_table predict_bottom;        // lower cell, same-level prediction
  cell_table predict_top;           // upper cell, same-level prediction
  cell_table predict_enc;           // the encoder's list, by cell_enc_slot

  cell_kernel run_upsample_top;
  cell_kernel run_upsample_bottom;
  cell_kernel run_upsample_diff_top;
  cell_kernel run_group_predict;
  cell_kernel run_group_upsample_diff;
};

inline constexpr int cell_table_count = 9;

// The tables of a set in the order of its fields, for walks over all of them.
inline constexpr cell_table cell_kernel_set::*cell_tables_in_order[cell_table_count] = {
    &cell_kernel_set::group_upsample_diff,  &cell_kernel_set::group_predict,
    &cell_kernel_set::upsample_diff_bottom, &cell_kernel_set::upsample_diff_top,
    &cell_kernel_set::upsample_bottom,      &cell_kernel_set::upsample_top,
    &cell_kernel_set::predict_bottom,       &cell_kernel_set::predict_top,
    &cell_kernel_set::predict_enc,
};

extern const cell_kernel_set simd_cell_kernels;
extern const cell_kernel_set portable_cell_kernels;

// Selector 1 gives the SIMD set, every other value the portable set. The
// libraries always pass 1; each transform context keeps the pointer.
const cell_kernel_set* init_cell_kernel_tables(int32_t selector);

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Family member lists. A family lists its members once (an X-macro whose
// first argument is the name) and declares the two twins of each with this.
#define VUK_DECLARE_CELL_TWINS(name, ...)              \
  void name##_c(mb_level_context* c, uint16_t* entry); \
  void name##_sse4(mb_level_context* c, uint16_t* entry);

// The member of a family's list (records with `sse4` and `c` twins) that
// `match` picks, from the SIMD or the portable set; null if none.
template <typename Member, size_t N, typename Match>
static constexpr cell_kernel find_cell_twin(const Member (&members)[N], bool simd, Match match) {
  for (const Member& m : members)
    if (match(m)) return simd ? m.sse4 : m.c;
  return nullptr;
}

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// Dispatch. The splitters and dispatchers are only instantiated in files built
// without SIMD flags.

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

// A pass may leave cursor fields it does not use unset (null); stepping them
// goes through integers so that it is defined whatever they hold.
template <typename T>
inline void step_cursor(T*& p, ptrdiff_t elements) {
  p = reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(p) +
                           static_cast<uintptr_t>(elements * static_cast<ptrdiff_t>(sizeof(T))));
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
  auto step_right = [c](ptrdiff_t cells) {
    step_cursor(c->cell_entry, cells);
    for (int k = 0; k < 5; ++k) {
      step_cursor(c->cell_value_rows[k], 2 * cells);
      step_cursor(c->cell_diff_rows[k], 2 * cells);
    }
    step_cursor(c->cell_second_in[0], 2 * cells);
    step_cursor(c->cell_pred_out, 2 * cells);
  };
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
  auto step_right = [c](ptrdiff_t cells) {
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
  };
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

// The encoder entries: each calls its slot of the SIMD set's encoder list.
void predict_cell_rest(mb_level_context* c, uint16_t* e);
void predict_cell_rest_inter(mb_level_context* c, uint16_t* e);
void predict_cell_vert(mb_level_context* c, uint16_t* e);
void predict_cell_vert_inter(mb_level_context* c, uint16_t* e);
void predict_cell_gor(mb_level_context* c, uint16_t* e);
void predict_cell_gor_inter(mb_level_context* c, uint16_t* e);
void predict_cell_diag_r(mb_level_context* c, uint16_t* e);
void predict_cell_diag_r_inter(mb_level_context* c, uint16_t* e);
void predict_cell_diag_l(mb_level_context* c, uint16_t* e);
void predict_cell_diag_l_inter(mb_level_context* c, uint16_t* e);
void predict_cell_group_vert4(mb_level_context* c, uint16_t* e);
void predict_cell_group_vert4_inter(mb_level_context* c, uint16_t* e);
void predict_cell_group_gor4(mb_level_context* c, uint16_t* e);
void predict_cell_group_gor4_inter(mb_level_context* c, uint16_t* e);
void predict_cell_level23(mb_level_context* c, uint16_t* e);
void predict_cell_level23_inter(mb_level_context* c, uint16_t* e);
void predict_cell_level28(mb_level_context* c, uint16_t* e);
void predict_cell_level28_inter(mb_level_context* c, uint16_t* e);
void predict_cell_level29(mb_level_context* c, uint16_t* e);
void predict_cell_level29_inter(mb_level_context* c, uint16_t* e);
void predict_cell_vert4_inter(mb_level_context* c, uint16_t* e);

// ---------------------------------------------------------------------------
// Kernels that both sets share.

void cell_kernel_nop(mb_level_context* c, uint16_t* e);
// Copy the cell's 2x2 value samples (rows 0-1 / 2-3) to the prediction output.
void predict_rest4x4_top(mb_level_context* c, uint16_t* e);
void predict_rest4x4_bottom(mb_level_context* c, uint16_t* e);
// Write only the finer entries [16, 32 / 32, 32] and [17, 32 / 32, 32].
void upsample_vert4(mb_level_context* c, uint16_t* e);
void upsample_gor4(mb_level_context* c, uint16_t* e);

// Pass-through kernels of the upsampling with difference: value output =
// sat16(difference output + second input) over the cell's 4x4 finer block
// (element 0 top, element 1 bottom); those of types 6, 7, 14 and 15 also
// hand their type down.
void upsample_diff_rest4x4_top_c(mb_level_context* c, uint16_t* e);
void upsample_diff_rest4x4_bottom_c(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_top_c(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_bottom_c(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_top_c(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_bottom_c(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_inter_top_c(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_inter_bottom_c(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_inter_top_c(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_inter_bottom_c(mb_level_context* c, uint16_t* e);

void upsample_diff_rest4x4_top_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_rest4x4_bottom_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_top_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_bottom_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_top_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_bottom_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_inter_top_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_vert4_inter_bottom_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_inter_top_sse4(mb_level_context* c, uint16_t* e);
void upsample_diff_gor4_inter_bottom_sse4(mb_level_context* c, uint16_t* e);

}  // namespace vuk
