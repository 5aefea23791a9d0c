// Portable members of the pass-through kernels.
#include "transform/pass_through_cell_kernels.h"

#include "transform/cell_arith.h"

namespace vuk {

namespace {

// Half selects the upper or lower cell's block pointers, and HandDown is a compile-time constant:
// when it is negative, the finer entries are left unwritten.
template <int Half, int HandDown>
void pass_through_c(mb_level_context* c) {
  const ptrdiff_t pitch = c->cell_out_pitch;
  for (int y = 0; y < 4; ++y) {
    const int16_t* d = c->cell_diff_out[Half] + y * pitch;
    const int16_t* s = c->cell_second_in[Half] + y * pitch;
    int16_t* v = c->cell_value_out[Half] + y * pitch;
    // The sum is formed in int before clamping, so 30000 + 10000 reaches sat16 as 40000 and is
    // stored as 32767.
    for (int x = 0; x < 4; ++x) v[x] = sat16(d[x] + s[x]);
  }
  if constexpr (HandDown >= 0)
    write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, HandDown);
}

}  // namespace

#define VUK_PASS_THROUGH_DEFINE(name, type, half) \
  void name##_c(mb_level_context* c, uint16_t*) { pass_through_c<half, cell_hand_down[type]>(c); }
VUK_PASS_THROUGH_KERNELS(VUK_PASS_THROUGH_DEFINE)
#undef VUK_PASS_THROUGH_DEFINE

}  // namespace vuk
