// Cell kernels of the multi-level transform: the kernel type, the cell types,
// the two constant kernel sets (SIMD and portable) with their nine tables,
// their selection and the encoder entries. The dispatchers and splitters are
// in cell_dispatch.h, what a kernel family needs to declare its members and
// fill its slots in cell_family.h.
//
// Contract: a cell kernel reads and writes only through the cell-kernel cursor
// of the mb_level_context (cell_src_pitch .. cell_pred_out, cell_frame_plane)
// and never changes a cursor field; only the splitters step the cursor, and
// they restore it before returning. The entry pointer is the entry being
// dispatched (splitters pass the current cell's entry); kernels that do not
// need it ignore it.
#pragma once

#include <cstdint>

#include "core/level_context.h"

namespace vuk {
using cell_kernel = void (*)(mb_level_context*, uint16_t*);

// A row member: `groups` groups of one type side by side, from the group the
// cursor addresses rightwards (each next group 2 entries and 4 source samples
// further, its outputs 4 samples further in a same-level pass and 8 finer
// samples in an upsampling), with the results of as many calls of the type's
// group kernel with the cursor stepped group by group; the cursor is left
// unchanged.
using cell_row_kernel = void (*)(mb_level_context*, uint16_t*, int32_t groups);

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

// The encoder's list (cell_kernel_set::predict_enc), in slot order; each slot
// has an entry predict_cell_<name> and an index enc_<name>.
#define VUK_CELL_ENC_SLOTS(X) \
  X(rest)                     \
  X(rest_inter)               \
  X(vert)                     \
  X(vert_inter)               \
  X(gor)                      \
  X(gor_inter)                \
  X(diag_r)                   \
  X(diag_r_inter)             \
  X(diag_l)                   \
  X(diag_l_inter)             \
  X(group_vert4)              \
  X(group_vert4_inter)        \
  X(group_gor4)               \
  X(group_gor4_inter)         \
  X(level23)                  \
  X(level23_inter)            \
  X(level28)                  \
  X(level28_inter)            \
  X(level29)                  \
  X(level29_inter)            \
  X(vert4_inter)

#define VUK_CELL_ENC_SLOT(name) enc_##name,
enum cell_enc_slot : int { VUK_CELL_ENC_SLOTS(VUK_CELL_ENC_SLOT) enc_slot_count };
#undef VUK_CELL_ENC_SLOT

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

  // Row members of the same-level prediction and of the upsampling with
  // difference, by group type; null where a type has none (its groups go
  // through run_group_predict or run_group_upsample_diff one by one).
  cell_row_kernel group_predict_row[cell_table_slots];
  cell_row_kernel group_upsample_diff_row[cell_table_slots];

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

// The encoder entries: each calls its slot of the SIMD set's encoder list.
#define VUK_CELL_ENC_ENTRY(name) void predict_cell_##name(mb_level_context* c, uint16_t* e);
VUK_CELL_ENC_SLOTS(VUK_CELL_ENC_ENTRY)
#undef VUK_CELL_ENC_ENTRY

}  // namespace vuk
