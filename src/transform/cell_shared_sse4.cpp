// The SIMD pass-through kernels of the upsampling with difference.
#include "transform/cell_arith_sse4.h"
#include "transform/cell_kernels.h"

namespace vuk {

namespace {

// value = sat16(difference + second input), one 4-sample row per step.
template <int Half, int HandDown>
void pass_through_sse4(mb_level_context* c) {
  // One pitch steps all three planes, so difference, second input and value must share a row
  // layout.
  const ptrdiff_t pitch = c->cell_out_pitch;
  // Half selects the pointer for the top (0) or bottom (1) half in all three arrays, so no row
  // offset is added here.
  const int16_t* d = c->cell_diff_out[Half];
  const int16_t* s = c->cell_second_in[Half];
  int16_t* v = c->cell_value_out[Half];
  // Both inputs of a row are loaded before that row is stored. The sum clamps: 32000 + 1000 gives
  // 32767, where a plain 16-bit add would wrap to -32536.
  for (int y = 0; y < 4; ++y)
    store4_x16(v + y * pitch, add_sat16_x8(load4_x16(d + y * pitch), load4_x16(s + y * pitch)));
  // A negative HandDown removes this call at compile time. Otherwise both halves of a type write
  // the same entries, so for them the order of top and bottom is free.
  if constexpr (HandDown >= 0)
    write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, HandDown);
}

}  // namespace

void upsample_diff_rest4x4_top_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<0, cell_hand_down[cell_rest4x4]>(c);
}
void upsample_diff_rest4x4_bottom_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<1, cell_hand_down[cell_rest4x4]>(c);
}
void upsample_diff_vert4_top_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<0, cell_hand_down[cell_vert4]>(c);
}
void upsample_diff_vert4_bottom_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<1, cell_hand_down[cell_vert4]>(c);
}
void upsample_diff_gor4_top_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<0, cell_hand_down[cell_gor4]>(c);
}
void upsample_diff_gor4_bottom_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<1, cell_hand_down[cell_gor4]>(c);
}
// The inter types differ from their plain twins only in the hand-down constant; the sample
// arithmetic is the same.
void upsample_diff_vert4_inter_top_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<0, cell_hand_down[cell_vert4_inter]>(c);
}
void upsample_diff_vert4_inter_bottom_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<1, cell_hand_down[cell_vert4_inter]>(c);
}
void upsample_diff_gor4_inter_top_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<0, cell_hand_down[cell_gor4_inter]>(c);
}
void upsample_diff_gor4_inter_bottom_sse4(mb_level_context* c, uint16_t*) {
  pass_through_sse4<1, cell_hand_down[cell_gor4_inter]>(c);
}

}  // namespace vuk
