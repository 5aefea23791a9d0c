// The two constant cell-kernel sets, their selection and the encoder entries.
#include "core/kernel_set.h"
#include "transform/cell_dispatch.h"
#include "transform/cell_kernels.h"
#include "transform/cell_shared.h"
#include "transform/gated_cell_kernels.h"
#include "transform/group_kernels.h"
#include "transform/level_kernels.h"
#include "transform/pass_through_cell_kernels.h"
#include "transform/ungated_cell_kernels.h"

namespace vuk {

namespace {

// Every family fills its own slots with one call, a constexpr function in the
// family's header that installs its _sse4 or _c members; the slots no family
// fills keep the shared no-op.
template <const cell_kernel_set& S>
constexpr cell_kernel_set build_cell_kernel_set(bool simd) {
  cell_kernel_set s{};
  fill_shared_cell_slots(s);
  fill_dispatch_slots<S>(s);
  fill_pass_through_cell_slots(s, simd);  // types 1, 6, 7, 14, 15 with difference
  fill_gated_cell_slots(s, simd);         // Rest, Vert, Gor (types 0, 2, 3, 8, 10, 11)
  fill_ungated_cell_slots(s, simd);       // DiagR, DiagL, Inter Rest 4x4, Inter Vert4
  fill_level_cell_slots(s, simd);         // level types 20-31
  fill_group_cell_slots(s, simd);         // group types 16-19
  return s;
}

}  // namespace

constinit const cell_kernel_set simd_cell_kernels = build_cell_kernel_set<simd_cell_kernels>(true);
constinit const cell_kernel_set portable_cell_kernels =
    build_cell_kernel_set<portable_cell_kernels>(false);

const cell_kernel_set* init_cell_kernel_tables(int32_t selector) {
  return kernel_set_of(selector) == kernel_set::simd ? &simd_cell_kernels : &portable_cell_kernels;
}

#define VUK_CELL_ENC_ENTRY(name)                               \
  void predict_cell_##name(mb_level_context* c, uint16_t* e) { \
    simd_cell_kernels.predict_enc[enc_##name](c, e);           \
  }
VUK_CELL_ENC_SLOTS(VUK_CELL_ENC_ENTRY)
#undef VUK_CELL_ENC_ENTRY

}  // namespace vuk
