// Bit-cost estimates for the encoder's decisions: the cost of coding a symbol
// now, in 1/1024 bit, read from the context that would code it.
#pragma once

#include <cassert>
#include <cstdint>

#include "entropy/context_backoff.h"

namespace vuk {

// Entry i (1..1023): round(1024 x log2(1024 / i)), the cost in 1/1024 bit of
// a symbol of probability i / 1024. Entry 0 holds 10240 and is never read.
extern const uint16_t bit_cost_table[1024];

// Cost of coding `symbol` (a mask) with a context of probability p of the low
// symbol.
inline uint32_t symbol_bit_cost(uint32_t p, uint32_t symbol) {
  assert(p >= prob_min && p <= prob_max);
  const uint32_t q = p >> 2;
  return bit_cost_table[(q & symbol) | ((1024 - q) & ~symbol)];
}

// The estimating direction of code_in_set.
struct cost_estimate {
  static constexpr bool adapts = false;
  uint32_t symbol;
  uint32_t estimate(uint32_t p) const { return symbol_bit_cost(p, symbol); }
};

// Cost of coding `symbol` with the set's context of `index`; changes nothing.
inline uint32_t bit_cost_in_set(const adaptive_context* group, const context_set& set,
                                uint32_t index, uint32_t symbol) {
  return code_in_set(group, set, index, cost_estimate{symbol});
}

}  // namespace vuk
