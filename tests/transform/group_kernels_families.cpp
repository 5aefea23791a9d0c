// The group kernels in the kernel-check harness: every SIMD member against its
// portable twin over the whole 16-bit range, where quads, steps and pair sums
// saturate and near + 384 wraps, and over small samples, whose sums often end
// in an exact half and so check the rounding.
#include <string>

#include "tests/transform/cell_kcheck.h"
#include "transform/group_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_group_kernels() {
  for (const group_family_member& m : group_members)
    register_form_pair("group_kernels", m.name, m.sse4, m.c, m.form, -1);
}

}  // namespace

VUK_KCHECK_FAMILY(register_group_kernels);
