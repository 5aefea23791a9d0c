// The two constant cell-kernel sets, their selection and the encoder entries.
#include <initializer_list>

#include "transform/cell_filters.h"
#include "transform/cell_kernels.h"
#include "transform/group_kernels.h"
#include "transform/level_kernels.h"
#include "transform/ungated_cell_kernels.h"

namespace vuk {

namespace {

// Slots that hold the same kernel in both sets, and the set's own splitters
// and dispatchers.
template <const cell_kernel_set& S>
constexpr void fill_shared_slots(cell_kernel_set& s) {
  for (int t = 0; t <= cell_gor4_inter; ++t) {
    s.group_predict[t] = &predict_group_split<S>;
    s.group_upsample_diff[t] = &upsample_diff_group_split<S>;
  }
  s.group_predict[cell_covered] = &predict_group_split<S>;
  s.group_upsample_diff[cell_covered] = &upsample_diff_group_split<S>;

  for (uint16_t t : {uint16_t{cell_rest4x4}, uint16_t{cell_rest4x4_inter}}) {
    s.predict_top[t] = predict_rest4x4_top;
    s.predict_bottom[t] = predict_rest4x4_bottom;
  }
  s.upsample_top[cell_vert4] = s.upsample_bottom[cell_vert4] = upsample_vert4;
  s.upsample_top[cell_gor4] = s.upsample_bottom[cell_gor4] = upsample_gor4;

  s.run_upsample_top = &run_cell_upsample_top<S>;
  s.run_upsample_bottom = &run_cell_upsample_bottom<S>;
  s.run_upsample_diff_top = &run_cell_upsample_diff_top<S>;
  s.run_group_predict = &run_cell_group_predict<S>;
  s.run_group_upsample_diff = &run_cell_group_upsample_diff<S>;
}

// The ten pass-through kernels: types 1, 6 and 7 in the with-difference
// tables; the inter types 14 and 15 in the upsampling tables as well.
constexpr void fill_pass_through_slots(cell_kernel_set& s, bool simd) {
  struct pair {
    uint16_t type;
    cell_kernel top_sse4, bottom_sse4, top_c, bottom_c;
  };
  constexpr pair kernels[] = {
      {cell_rest4x4, upsample_diff_rest4x4_top_sse4, upsample_diff_rest4x4_bottom_sse4,
       upsample_diff_rest4x4_top_c, upsample_diff_rest4x4_bottom_c},
      {cell_vert4, upsample_diff_vert4_top_sse4, upsample_diff_vert4_bottom_sse4,
       upsample_diff_vert4_top_c, upsample_diff_vert4_bottom_c},
      {cell_gor4, upsample_diff_gor4_top_sse4, upsample_diff_gor4_bottom_sse4,
       upsample_diff_gor4_top_c, upsample_diff_gor4_bottom_c},
      {cell_vert4_inter, upsample_diff_vert4_inter_top_sse4, upsample_diff_vert4_inter_bottom_sse4,
       upsample_diff_vert4_inter_top_c, upsample_diff_vert4_inter_bottom_c},
      {cell_gor4_inter, upsample_diff_gor4_inter_top_sse4, upsample_diff_gor4_inter_bottom_sse4,
       upsample_diff_gor4_inter_top_c, upsample_diff_gor4_inter_bottom_c},
  };
  for (const pair& k : kernels) {
    const cell_kernel top = simd ? k.top_sse4 : k.top_c;
    const cell_kernel bottom = simd ? k.bottom_sse4 : k.bottom_c;
    s.upsample_diff_top[k.type] = top;
    s.upsample_diff_bottom[k.type] = bottom;
    if (k.type >= cell_rest_inter) {
      s.upsample_top[k.type] = top;
      s.upsample_bottom[k.type] = bottom;
    }
  }
}

// Every slot starts as cell_kernel_nop; each family of kernels then fills its
// own slots with one call, fill_<family>_cell_slots(s, simd), a constexpr
// function in the family's header that installs its _sse4 or _c members with
// set_cell_type_slots, set_group_type_slots and the encoder-list slots. Until
// a family lands, its slots keep the no-op.
template <const cell_kernel_set& S>
constexpr cell_kernel_set build_cell_kernel_set(bool simd) {
  cell_kernel_set s{};
  for (auto table : cell_tables_in_order)
    for (cell_kernel& k : s.*table) k = cell_kernel_nop;

  fill_shared_slots<S>(s);
  fill_pass_through_slots(s, simd);

  fill_gated_cell_slots(s, simd);  // Gated cell filters Rest, Vert, Gor (types 0, 2, 3, 8, 10, 11)

  fill_ungated_cell_slots(s,
                          simd);  // Ungated cell filters DiagR, DiagL, Inter Rest 4x4, Inter Vert4

  fill_level_cell_slots(s, simd);  // level types 20-31

  fill_group_cell_slots(s, simd);  // Group types 16-19

  return s;
}

}  // namespace

constinit const cell_kernel_set simd_cell_kernels = build_cell_kernel_set<simd_cell_kernels>(true);
constinit const cell_kernel_set portable_cell_kernels =
    build_cell_kernel_set<portable_cell_kernels>(false);

const cell_kernel_set* init_cell_kernel_tables(int32_t selector) {
  return selector == 1 ? &simd_cell_kernels : &portable_cell_kernels;
}

void predict_cell_rest(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_rest](c, e);
}
void predict_cell_rest_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_rest_inter](c, e);
}
void predict_cell_vert(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_vert](c, e);
}
void predict_cell_vert_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_vert_inter](c, e);
}
void predict_cell_gor(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_gor](c, e);
}
void predict_cell_gor_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_gor_inter](c, e);
}
void predict_cell_diag_r(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_diag_r](c, e);
}
void predict_cell_diag_r_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_diag_r_inter](c, e);
}
void predict_cell_diag_l(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_diag_l](c, e);
}
void predict_cell_diag_l_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_diag_l_inter](c, e);
}
void predict_cell_group_vert4(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_group_vert4](c, e);
}
void predict_cell_group_vert4_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_group_vert4_inter](c, e);
}
void predict_cell_group_gor4(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_group_gor4](c, e);
}
void predict_cell_group_gor4_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_group_gor4_inter](c, e);
}
void predict_cell_level23(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_level23](c, e);
}
void predict_cell_level23_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_level23_inter](c, e);
}
void predict_cell_level28(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_level28](c, e);
}
void predict_cell_level28_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_level28_inter](c, e);
}
void predict_cell_level29(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_level29](c, e);
}
void predict_cell_level29_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_level29_inter](c, e);
}
void predict_cell_vert4_inter(mb_level_context* c, uint16_t* e) {
  simd_cell_kernels.predict_enc[enc_vert4_inter](c, e);
}

}  // namespace vuk
