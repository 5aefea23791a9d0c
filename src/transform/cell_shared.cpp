// The cell kernels that both sets share, and the portable pass-through kernels.
#include "transform/cell_arith.h"
#include "transform/cell_kernels.h"

namespace vuk {

void cell_kernel_nop(mb_level_context*, uint16_t*) {}

namespace {

void copy_rest4x4_rows(mb_level_context* c, int first_row) {
  for (int r = first_row; r < first_row + 2; ++r) {
    const int16_t* src = cell_source_row(c->cell_value_rows, c->cell_src_pitch, r);
    int16_t* out = c->cell_pred_out + static_cast<ptrdiff_t>(r) * c->cell_pred_pitch;
    out[0] = src[0];
    out[1] = src[1];
  }
}

// value = sat16(difference + second input) over the 4x4 finer block of the
// upper (half 0) or lower (half 1) coarse cell; hand_down < 0 writes no entry.
template <int Half, int HandDown>
void pass_through_c(mb_level_context* c) {
  const ptrdiff_t pitch = c->cell_out_pitch;
  for (int y = 0; y < 4; ++y) {
    const int16_t* d = c->cell_diff_out[Half] + y * pitch;
    const int16_t* s = c->cell_second_in[Half] + y * pitch;
    int16_t* v = c->cell_value_out[Half] + y * pitch;
    for (int x = 0; x < 4; ++x) v[x] = sat16(d[x] + s[x]);
  }
  if constexpr (HandDown >= 0)
    write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, HandDown);
}

}  // namespace

void predict_rest4x4_top(mb_level_context* c, uint16_t*) { copy_rest4x4_rows(c, 0); }
void predict_rest4x4_bottom(mb_level_context* c, uint16_t*) { copy_rest4x4_rows(c, 2); }

void upsample_vert4(mb_level_context* c, uint16_t*) {
  write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, cell_hand_down[cell_vert4]);
}
void upsample_gor4(mb_level_context* c, uint16_t*) {
  write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, cell_hand_down[cell_gor4]);
}

void upsample_diff_rest4x4_top_c(mb_level_context* c, uint16_t*) {
  pass_through_c<0, cell_hand_down[cell_rest4x4]>(c);
}
void upsample_diff_rest4x4_bottom_c(mb_level_context* c, uint16_t*) {
  pass_through_c<1, cell_hand_down[cell_rest4x4]>(c);
}
void upsample_diff_vert4_top_c(mb_level_context* c, uint16_t*) {
  pass_through_c<0, cell_hand_down[cell_vert4]>(c);
}
void upsample_diff_vert4_bottom_c(mb_level_context* c, uint16_t*) {
  pass_through_c<1, cell_hand_down[cell_vert4]>(c);
}
void upsample_diff_gor4_top_c(mb_level_context* c, uint16_t*) {
  pass_through_c<0, cell_hand_down[cell_gor4]>(c);
}
void upsample_diff_gor4_bottom_c(mb_level_context* c, uint16_t*) {
  pass_through_c<1, cell_hand_down[cell_gor4]>(c);
}
void upsample_diff_vert4_inter_top_c(mb_level_context* c, uint16_t*) {
  pass_through_c<0, cell_hand_down[cell_vert4_inter]>(c);
}
void upsample_diff_vert4_inter_bottom_c(mb_level_context* c, uint16_t*) {
  pass_through_c<1, cell_hand_down[cell_vert4_inter]>(c);
}
void upsample_diff_gor4_inter_top_c(mb_level_context* c, uint16_t*) {
  pass_through_c<0, cell_hand_down[cell_gor4_inter]>(c);
}
void upsample_diff_gor4_inter_bottom_c(mb_level_context* c, uint16_t*) {
  pass_through_c<1, cell_hand_down[cell_gor4_inter]>(c);
}

}  // namespace vuk
