// The three directions of the side-information syntax written once over a
// direction (side_info_syntax.h): each decision goes through a partition's
// seven context sets. decide(set, index, symbol) returns the symbol coded
// (encoding), read (decoding) or priced (pricing, which adds the symbol's
// cost and changes no context).
#pragma once

#include <cstdint>

#include "entropy/bit_cost.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "entropy/side_info_state.h"

namespace vuk {

// Encoder only: encode_in_set lives with the range encoder.
struct side_info_encoding {
  range_encoder* coder;
  adaptive_context* group;
  side_info_encoding(side_info_state& s, range_encoder& e) : coder(&e), group(s.contexts) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) const {
    encode_in_set(*coder, group, set, index, symbol);
    return symbol;
  }
};

struct side_info_decoding {
  range_decoder* coder;
  adaptive_context* group;
  side_info_decoding(side_info_state& s, range_decoder& d) : coder(&d), group(s.contexts) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t) const {
    return decode_in_set(*coder, group, set, index);
  }
};

// Encoder only: bit_cost_table lives with the encoder's estimates.
struct side_info_pricing {
  const adaptive_context* group;
  uint32_t cost = 0;  // 1/1024 bit, wrapping as the costs compared with it do
  explicit side_info_pricing(const side_info_state& s) : group(s.contexts) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) {
    cost += bit_cost_in_set(group, set, index, symbol);
    return symbol;
  }
};

}  // namespace vuk
