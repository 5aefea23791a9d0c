// The ungated cell filters in the kernel-check harness: every SIMD member
// against its portable twin over the whole 16-bit range, where the pair sums,
// the stage results and the sums with the second input saturate, and over
// small samples, whose sums often end in an exact half and so check the
// rounding.
#include <string>

#include "transform/cell_kcheck.h"
#include "transform/ungated_cell_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

void register_ungated_cell_filters() {
  for (const ungated_member& m : ungated_members)
    for (bool small : {false, true}) {
      cell_pair p;
      p.family = m.filter == ungated_filter::level5 ? "cell_level5_filter" : "cell_diag_filters";
      p.name = std::string(m.name) + (small ? "_small" : "");
      p.simd = m.sse4;
      p.reference = m.c;
      if (predicts(m.form)) {
        p.geometry.pass = cell_pass::same_level;
        p.footprint.pred = pred_cell(m.half);
      } else {
        p.footprint.value = finer_cell_block(m.half);
        if (m.form != cell_form::upsample) p.footprint.diff = finer_cell_block(m.half);
        p.footprint.finer_map = finer_cell_entries();
      }
      if (small) p.value = p.diff = p.second = kcheck::i16_range(-300, 300);
      register_cell_pair(std::move(p));
    }
}

}  // namespace

VUK_KCHECK_FAMILY(register_ungated_cell_filters);
