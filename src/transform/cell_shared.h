// The cell kernels that both sets share (they have no _c or _sse4 twin) and
// the slots they fill.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "transform/cell_family.h"

namespace vuk {

void cell_kernel_nop(mb_level_context* c, uint16_t* e);
// Copy the cell's 2x2 value samples (rows 0-1 / 2-3) to the prediction output.
void predict_rest4x4_top(mb_level_context* c, uint16_t* e);
void predict_rest4x4_bottom(mb_level_context* c, uint16_t* e);
// Write only the finer entries [16, 32 / 32, 32] and [17, 32 / 32, 32].
void upsample_vert4(mb_level_context* c, uint16_t* e);
void upsample_gor4(mb_level_context* c, uint16_t* e);

// Starts a set: every slot the no-op, then the shared kernels' own slots.
constexpr void fill_shared_cell_slots(cell_kernel_set& s) {
  for (auto table : cell_tables_in_order)
    for (cell_kernel& k : s.*table) k = cell_kernel_nop;
  for (uint16_t t : {uint16_t{cell_rest4x4}, uint16_t{cell_rest4x4_inter}}) {
    s.predict_top[t] = predict_rest4x4_top;
    s.predict_bottom[t] = predict_rest4x4_bottom;
  }
  s.upsample_top[cell_vert4] = s.upsample_bottom[cell_vert4] = upsample_vert4;
  s.upsample_top[cell_gor4] = s.upsample_bottom[cell_gor4] = upsample_gor4;
}

}  // namespace vuk
