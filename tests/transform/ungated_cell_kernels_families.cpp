// The ungated cell filters in the kernel-check harness: every SIMD member
// against its portable twin over the whole 16-bit range, where the pair sums,
// the stage results and the sums with the second input saturate, and over
// small samples, whose sums often end in an exact half and so check the
// rounding.
#include <string>

#include "tests/transform/cell_kcheck.h"
#include "transform/ungated_cell_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_ungated_cell_filters() {
  for (const ungated_member& m : ungated_members)
    register_form_pair(
        m.filter == ungated_filter::level5 ? "cell_level5_filter" : "cell_diag_filters", m.name,
        m.sse4, m.c, m.form, m.half);
}

}  // namespace

VUK_KCHECK_FAMILY(register_ungated_cell_filters);
