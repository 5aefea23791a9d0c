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

// Decodes one decision of a plane's sets; the first use of a line of fine
// contexts since the key packet resets it (see plane_coder::reset_lines).
inline uint32_t decode_in_plane_set(plane_coder& pc, const context_set& set, uint32_t index) {
  const uint32_t line = (set.offset + index) / 16;
  if (pc.reset_lines[line] == 0) [[unlikely]]
    reset_fine_line(pc, set, line);
  return decode_in_set(*pc.decoder, pc.contexts, set, index);
}

struct plane_decoding {
  plane_coder* pc;
  explicit plane_decoding(plane_coder& coder) : pc(&coder) {}
  uint32_t decide(const context_set& set, uint32_t index, uint32_t) const {
    return decode_in_plane_set(*pc, set, index);
  }
};

}  // namespace vuk
