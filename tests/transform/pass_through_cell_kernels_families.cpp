// The pass-through kernels in the kernel-check harness: every SIMD member
// against its portable twin over the whole 16-bit range, where the sums
// saturate.
#include "tests/transform/cell_kcheck.h"
#include "transform/pass_through_cell_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_pass_through() {
  for (const pass_through_member& m : pass_through_members) {
    cell_pair c;
    c.family = "cell_pass_through";
    c.name = m.name;
    c.simd = m.sse4;
    c.reference = m.c;
    c.footprint.value = finer_cell_block(m.half);
    if (cell_hand_down[m.type] >= 0) c.footprint.finer_map = finer_cell_entries();
    register_cell_pair(std::move(c));
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_pass_through);
