// The level-type kernels 20-31 in the kernel-check harness: every SIMD member
// against its portable twin, on random and extreme 16-bit inputs, where sums
// and stage results saturate, and on small samples ("_small"), whose sums
// often end in an exact half and so check the rounding of both stages.
#include <string>

#include "tests/transform/cell_kcheck.h"
#include "transform/level_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

const char* op_name(level_op op) {
  switch (op) {
    case level_op::predict:
      return "predict";
    case level_op::predict_enc:
      return "predict_inter_enc";
    case level_op::upsample:
      return "upsample";
    default:
      return "upsample_diff";
  }
}

void register_level_families() {
  for (const level_member& m : level_members) {
    for (bool small : {false, true}) {
      cell_pair p;
      p.family = m.type < cell_level24   ? "level20_23"
                 : m.type < cell_level28 ? "level24_27"
                                         : "level28_31";
      p.name =
          std::string(op_name(m.op)) + "_level" + std::to_string(m.type) + (small ? "_small" : "");
      p.simd = m.sse4;
      p.reference = m.c;
      if (m.op == level_op::predict || m.op == level_op::predict_enc) {
        p.geometry.pass = cell_pass::same_level;
        p.footprint.pred = {0, 4, 0, 4};
      } else {
        p.footprint.value = {0, 8, 0, 8};
        if (m.op == level_op::upsample_diff) p.footprint.diff = {0, 8, 0, 8};
        p.footprint.finer_map = {0, 4, 0, 4};
      }
      if (small) p.value = p.diff = p.second = kcheck::i16_range(-300, 300);
      register_cell_pair(std::move(p));
    }
  }
  // The row members over three groups side by side.
  constexpr int32_t row_groups = 3;
  for (const level_row_member& m : level_row_members) {
    for (bool small : {false, true}) {
      const bool predict = m.op == level_op::predict;
      cell_pair p;
      p.family = "level_rows";
      p.name = std::string(predict ? "predict" : "upsample_diff") + "_row_level" +
               std::to_string(m.type) + (small ? "_small" : "");
      p.geometry =
          row_geometry(predict ? cell_pass::same_level : cell_pass::upsampling, row_groups);
      p.simd_call = row_call(m.sse4, p.geometry, row_groups);
      p.reference_call = row_call(m.c, p.geometry, row_groups);
      if (predict) {
        p.footprint.pred = {0, 4, 0, 4 * row_groups};
      } else {
        p.footprint.value = p.footprint.diff = {0, 8, 0, 8 * row_groups};
        p.footprint.finer_map = {0, 4, 0, 4 * row_groups};
      }
      if (small) p.value = p.diff = p.second = kcheck::i16_range(-300, 300);
      register_cell_pair(std::move(p));
    }
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_level_families);
