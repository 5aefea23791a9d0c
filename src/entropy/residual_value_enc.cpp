#include <cassert>

#include "entropy/plane_coder.h"
#include "entropy/range_encoder.h"
#include "entropy/residual_value.h"

namespace vuk {

namespace {

struct value_encoding {
  range_encoder* coder;
  adaptive_context* group;
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) const {
    encode_in_set(*coder, group, set, index, symbol);
    return symbol;
  }
};

}  // namespace

void encode_residual_value(plane_coder& pc, uint32_t code, residual_value v, const int16_t* cell,
                           uint32_t q) {
  assert(v.m < residual_magnitude_limit);
  assert(v.m == 0 || v.sign == symbol_low || v.sign == symbol_high);
  value_encoding dir{pc.encoder, pc.contexts};
  code_residual_value(dir, residual_value_contexts(cell, code, q), v);
}

}  // namespace vuk
