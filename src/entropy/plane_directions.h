// The two directions of the syntax written once over a direction
// (code_residual_value, code_mode_tree, code_quant_base): each decision goes
// through the plane's context sets to its range coder. decide(set, index,
// symbol) returns the symbol coded (encoding) or read (decoding).
#pragma once

#include <cstdint>

#include "entropy/plane_coder.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"

namespace vuk {

// Encoder only: encode_in_set lives with the range encoder.
struct plane_encoding {
  range_encoder* coder;
  adaptive_context* group;
  explicit plane_encoding(plane_coder& pc) : coder(pc.encoder), group(pc.contexts) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) const {
    encode_in_set(*coder, group, set, index, symbol);
    return symbol;
  }
};

// Decodes one decision of a plane's sets and marks the line of the fine
// context it adapts (see plane_coder::written_lines).
inline uint32_t decode_in_plane_set(range_decoder& d, adaptive_context* group, uint8_t* marks,
                                    const context_set& set, uint32_t index) {
  marks[(set.offset + index) / 16] = 1;
  return decode_in_set(d, group, set, index);
}

struct plane_decoding {
  range_decoder* coder;
  adaptive_context* group;
  uint8_t* marks;
  explicit plane_decoding(plane_coder& pc)
      : coder(pc.decoder), group(pc.contexts), marks(pc.written_lines) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t) const {
    return decode_in_plane_set(*coder, group, marks, set, index);
  }
};

}  // namespace vuk
