// The pass-through kernels (SIMD against portable) and the shared kernels
// (against test-only models) in the kernel-check harness.
#include "transform/cell_arith.h"
#include "transform/cell_kcheck.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_pass_through() {
  struct pair {
    const char* name;
    int half;
    int type;
    cell_kernel simd, portable;
  };
  const pair pairs[] = {
      {"rest4x4_top", 0, cell_rest4x4, upsample_diff_rest4x4_top_sse4, upsample_diff_rest4x4_top_c},
      {"rest4x4_bottom", 1, cell_rest4x4, upsample_diff_rest4x4_bottom_sse4,
       upsample_diff_rest4x4_bottom_c},
      {"vert4_top", 0, cell_vert4, upsample_diff_vert4_top_sse4, upsample_diff_vert4_top_c},
      {"vert4_bottom", 1, cell_vert4, upsample_diff_vert4_bottom_sse4,
       upsample_diff_vert4_bottom_c},
      {"gor4_top", 0, cell_gor4, upsample_diff_gor4_top_sse4, upsample_diff_gor4_top_c},
      {"gor4_bottom", 1, cell_gor4, upsample_diff_gor4_bottom_sse4, upsample_diff_gor4_bottom_c},
      {"vert4_inter_top", 0, cell_vert4_inter, upsample_diff_vert4_inter_top_sse4,
       upsample_diff_vert4_inter_top_c},
      {"vert4_inter_bottom", 1, cell_vert4_inter, upsample_diff_vert4_inter_bottom_sse4,
       upsample_diff_vert4_inter_bottom_c},
      {"gor4_inter_top", 0, cell_gor4_inter, upsample_diff_gor4_inter_top_sse4,
       upsample_diff_gor4_inter_top_c},
      {"gor4_inter_bottom", 1, cell_gor4_inter, upsample_diff_gor4_inter_bottom_sse4,
       upsample_diff_gor4_inter_bottom_c},
  };
  for (const pair& p : pairs) {
    cell_pair c;
    c.family = "cell_pass_through";
    c.name = p.name;
    c.simd = p.simd;
    c.reference = p.portable;
    c.footprint.value = finer_cell_block(p.half);
    if (cell_hand_down[p.type] >= 0) c.footprint.finer_map = finer_cell_entries();
    register_cell_pair(std::move(c));
  }
}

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
      f[0] = uint16_t(16 + (type - cell_vert4));
      f[1] = f[m.cell_entry_stride] = f[m.cell_entry_stride + 1] = 32;
    });
    register_cell_pair(std::move(c));
  }
  cell_pair nop;
  nop.family = "cell_shared";
  nop.name = "cell_kernel_nop";
  nop.simd = cell_kernel_nop;
  nop.model = cell_model(nop.geometry, [](mb_level_context&) {});
  register_cell_pair(std::move(nop));
}

void register_cell_shared_families() {
  register_pass_through();
  register_shared();
}

}  // namespace

VUK_KCHECK_FAMILY(register_cell_shared_families);
