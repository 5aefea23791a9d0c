// The cell kernels that both sets share.
#include "transform/cell_shared.h"

namespace vuk {

// Ignores both arguments, so a slot left unfilled by the families can be called without a null
// check.
void cell_kernel_nop(mb_level_context*, uint16_t*) {}

namespace {

// Copies two samples from each of rows first_row and first_row + 1. Source and output share the
// index r, so first_row 2 fills output rows 2 and 3.
void copy_rest4x4_rows(mb_level_context* c, int first_row) {
  for (int r = first_row; r < first_row + 2; ++r) {
    const int16_t* src = cell_source_row(c->cell_value_rows, c->cell_src_pitch, r);
    int16_t* out = c->cell_pred_out + static_cast<ptrdiff_t>(r) * c->cell_pred_pitch;
    out[0] = src[0];
    out[1] = src[1];
  }
}

}  // namespace

void predict_rest4x4_top(mb_level_context* c, uint16_t*) { copy_rest4x4_rows(c, 0); }
void predict_rest4x4_bottom(mb_level_context* c, uint16_t*) { copy_rest4x4_rows(c, 2); }

// Sits in both the top and bottom upsample slots, so either half writes the same entries.
void upsample_vert4(mb_level_context* c, uint16_t*) {
  write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, cell_hand_down[cell_vert4]);
}
void upsample_gor4(mb_level_context* c, uint16_t*) {
  write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, cell_hand_down[cell_gor4]);
}

}  // namespace vuk
