// The gated cell filters in the kernel-check harness: every SIMD kernel
// against its portable twin, on the whole 16-bit range (where the gate's
// wrapped differences and the saturating stages act) and on the range the
// transform produces (where the gate takes both outcomes often).
#include <string>

#include "tests/transform/cell_kcheck.h"
#include "transform/gated_cell_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_cell_gated_filters() {
  for (const gated_member& m : gated_members)
    for (bool transform_range : {false, true}) {
      cell_pair p;
      p.family = "cell_gated_filters";
      p.name = std::string(m.name) + (transform_range ? "_4095" : "");
      p.simd = m.sse4;
      p.reference = m.c;
      if (predicts(m.form)) p.geometry.pass = cell_pass::same_level;
      p.footprint = form_footprint(m.form, m.half);
      if (transform_range) {
        p.value = kcheck::i16_range(0, 4095);
        p.diff = kcheck::i16_range(-4095, 4095);
        p.second = kcheck::i16_range(0, 4095);
      }
      register_cell_pair(std::move(p));
    }
}

}  // namespace

VUK_KCHECK_FAMILY(register_cell_gated_filters);
