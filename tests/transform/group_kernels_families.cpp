// The group kernels in the kernel-check harness: every SIMD member against its
// portable twin over the whole 16-bit range, where quads, steps and pair sums
// saturate and near + 384 wraps, and over small samples, whose sums often end
// in an exact half and so check the rounding.
#include <string>

#include "transform/cell_kcheck.h"
#include "transform/group_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_group_kernels() {
  for (const group_family_member& m : group_members)
    for (bool small : {false, true}) {
      cell_pair p;
      p.family = "group_kernels";
      p.name = std::string(m.name) + (small ? "_small" : "");
      p.simd = m.sse4;
      p.reference = m.c;
      if (predicts(m.form)) {
        p.geometry.pass = cell_pass::same_level;
        p.footprint.pred = {0, 4, 0, 4};
      } else {
        p.footprint.value = {0, 8, 0, 8};
        if (m.form != cell_form::upsample) p.footprint.diff = {0, 8, 0, 8};
        p.footprint.finer_map = {0, 4, 0, 4};
      }
      if (small) p.value = p.diff = p.second = kcheck::i16_range(-300, 300);
      register_cell_pair(std::move(p));
    }
}

}  // namespace

VUK_KCHECK_FAMILY(register_group_kernels);
