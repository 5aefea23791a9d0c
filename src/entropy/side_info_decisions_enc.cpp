/*
 * Expands two macros into the encoder's coding and pricing functions, each forwarding to a shared
 * routine with its own context set. Coding takes the state as mutable and pricing takes it as
 * const, so alternatives can be priced before one of them is coded.
 */
#include "entropy/bit_cost.h"
#include "entropy/range_encoder.h"
#include "entropy/side_info_decisions.h"

namespace vuk {

// Prices a 0 in set B, for symbol_high is the mask of a 0 in the syntax.
uint32_t bit_cost_set_b_zero(const side_info_state& s, uint32_t index) {
  return bit_cost_set_b(s, index, symbol_high);
}

#define VUK_ENCODE_IN(set)                                                        \
  void encode_bit_set_##set(side_info_state& s, range_encoder& e, uint32_t index, \
                            uint32_t symbol) {                                    \
    encode_in_set(e, s.contexts, side_info_set_##set, index, symbol);             \
  }
VUK_SIDE_INFO_SETS(VUK_ENCODE_IN)
#undef VUK_ENCODE_IN

// Set R is never priced.
#define VUK_COST_IN(set)                                                                   \
  uint32_t bit_cost_set_##set(const side_info_state& s, uint32_t index, uint32_t symbol) { \
    return bit_cost_in_set(s.contexts, side_info_set_##set, index, symbol);                \
  }
// clang-format off
VUK_COST_IN(a) VUK_COST_IN(c1) VUK_COST_IN(c2) VUK_COST_IN(c3) VUK_COST_IN(c4) VUK_COST_IN(b)
// clang-format on
#undef VUK_COST_IN

}  // namespace vuk
