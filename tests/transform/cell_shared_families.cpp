// The kernels both sets share in the kernel-check harness, against test-only
// models (they have no portable twin).
#include "tests/transform/cell_kcheck.h"
#include "transform/cell_shared.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_shared() {
  cell_geometry same;
  same.pass = cell_pass::same_level;
  for (int half : {0, 1}) {
    cell_pair c;
    c.family = "cell_shared";
    c.name = half ? "predict_rest4x4_bottom" : "predict_rest4x4_top";
    c.simd = half ? predict_rest4x4_bottom : predict_rest4x4_top;
    c.geometry = same;
    c.footprint.pred = pred_cell(half);
    c.model = cell_model(same, [half](mb_level_context& m) {
      // Both halves count rows from the same anchor, cell_value_rows[2], so the bottom half has to
      // skip two rows itself: half 0 copies rows 0 and 1, half 1 copies rows 2 and 3.
      for (int r = 2 * half; r < 2 * half + 2; ++r)
        for (int x = 0; x < 2; ++x)
          m.cell_pred_out[r * m.cell_pred_pitch + x] =
              m.cell_value_rows[2][r * m.cell_src_pitch + x];
    });
    register_cell_pair(std::move(c));
  }
  for (int type : {int{cell_vert4}, int{cell_gor4}}) {
    cell_pair c;
    c.family = "cell_shared";
    c.name = type == cell_vert4 ? "upsample_vert4" : "upsample_gor4";
    c.simd = type == cell_vert4 ? upsample_vert4 : upsample_gor4;
    c.footprint.finer_map = finer_cell_entries();
    c.model = cell_model(c.geometry, [type](mb_level_context& m) {
      uint16_t* f = m.cell_finer_entry;
      // With cell_vert4 = 6 and cell_gor4 = 7 this gives 16 and 17, the same values cell_hand_down
      // holds for these types. Flag bits of the coarse entry are not carried over.
      f[0] = uint16_t(16 + (type - cell_vert4));
      // The type in f[0] speaks for the whole 2x2 block, so the other three entries are marked
      // covered (32).
      f[1] = f[m.cell_entry_stride] = f[m.cell_entry_stride + 1] = 32;
    });
    register_cell_pair(std::move(c));
  }
  cell_pair nop;
  nop.family = "cell_shared";
  nop.name = "cell_kernel_nop";
  nop.simd = cell_kernel_nop;
  // The empty model states that the kernel must leave the planes and the map as they were.
  nop.model = cell_model(nop.geometry, [](mb_level_context&) {});
  register_cell_pair(std::move(nop));
}

}  // namespace

VUK_KCHECK_FAMILY(register_shared);
