// SIMD members of the pass-through kernels.
#include "transform/cell_arith_sse4.h"
#include "transform/pass_through_cell_kernels.h"

namespace vuk {

namespace {

// One 4-sample row per step.
template <int Half, int HandDown>
void pass_through_sse4(mb_level_context* c) {
  const ptrdiff_t pitch = c->cell_out_pitch;
  const int16_t* d = c->cell_diff_out[Half];
  const int16_t* s = c->cell_second_in[Half];
  int16_t* v = c->cell_value_out[Half];
  // Each row loads and stores four samples, so those right of the block keep their values; the add
  // saturates per lane, giving 32767 for 30000 + 10000.
  for (int y = 0; y < 4; ++y)
    store4_x16(v + y * pitch, add_sat16_x8(load4_x16(d + y * pitch), load4_x16(s + y * pitch)));
  if constexpr (HandDown >= 0)
    write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, HandDown);
}

}  // namespace

// The entry parameter stays unnamed because each kernel's cell type is already fixed by its
// template argument.
#define VUK_PASS_THROUGH_DEFINE(name, type, half)     \
  void name##_sse4(mb_level_context* c, uint16_t*) {  \
    pass_through_sse4<half, cell_hand_down[type]>(c); \
  }
VUK_PASS_THROUGH_KERNELS(VUK_PASS_THROUGH_DEFINE)
#undef VUK_PASS_THROUGH_DEFINE

}  // namespace vuk
