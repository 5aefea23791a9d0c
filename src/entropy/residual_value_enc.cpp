/*
 * Codes one residual value on a plane coder: the overload taking a code and q first resolves them
 * to a node's contexts, then the other runs the shared value routine in the encoding direction.
 */
#include <cassert>

#include "entropy/plane_coder.h"
#include "entropy/plane_directions.h"
#include "entropy/residual_value.h"

namespace vuk {

void encode_residual_value(plane_coder& pc, const residual_node_contexts& node, residual_value v,
                           const int16_t* cell) {
  assert(v.m < residual_magnitude_limit);
  // A zero value may carry any sign; otherwise the sign must be one of the two symbol masks.
  assert(v.m == 0 || v.sign == symbol_low || v.sign == symbol_high);
  plane_encoding dir(pc);
  code_residual_value(dir, residual_value_contexts(node, cell), v);
}

void encode_residual_value(plane_coder& pc, uint32_t code, residual_value v, const int16_t* cell,
                           uint32_t q) {
  encode_residual_value(pc, residual_node_of(code, q), v, cell);
}

}  // namespace vuk
