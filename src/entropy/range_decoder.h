// The range decoder: reads one partition's decisions back. It never reads
// outside the partition: past its end it takes zero bytes and sets the sticky
// `overrun` flag. A valid partition is consumed to its last byte and never
// overruns, so the flag is a reliable sign of damage.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "entropy/context_backoff.h"
#include "entropy/range_coder.h"

namespace vuk {

struct range_decoder {
  uint32_t value;     // below `range` in a valid stream
  uint32_t range;     // range_floor..range_start after every decision
  uint32_t range_hi;  // range >> 8 (range >> 12 right after side information)
  const uint8_t* next;
  const uint8_t* end;  // first byte after the partition
  uint32_t overrun;    // sticky: a byte was wanted past `end`
};

// Starts on a partition of `size` bytes (0 is allowed: it overruns at once).
void start_range_decoder(range_decoder& d, const uint8_t* data, size_t size);

inline uint32_t range_decoder_byte(range_decoder& d) {
  if (d.next != d.end) return *d.next++;
  d.overrun = 1;
  return 0;
}

// Decodes one decision with probability p of the low symbol; returns the
// symbol as a mask (symbol_low or symbol_high).
inline uint32_t range_decode_bit(range_decoder& d, uint32_t p) {
  assert(p >= prob_min && p <= prob_max);
  const uint32_t bound = (p * d.range_hi) >> 4;
  assert(bound != 0);
  const uint32_t symbol = 0u - static_cast<uint32_t>(d.value < bound);
  d.value -= bound & ~symbol;
  d.range = (bound & symbol) | ((d.range - bound) & ~symbol);
  // bound < range always, so the loop ends within two steps even on damage.
  while (d.range < range_floor) {
    d.range <<= 8;
    d.value = (d.value << 8) | range_decoder_byte(d);
  }
  d.range_hi = d.range >> 8;
  return symbol;
}

// The decoding direction of code_in_set.
struct symbol_decoding {
  static constexpr bool adapts = true;
  range_decoder* coder;
  uint32_t code(uint32_t p) const { return range_decode_bit(*coder, p); }
};

inline uint32_t decode_in_set(range_decoder& d, adaptive_context* group, const context_set& set,
                              uint32_t index) {
  return code_in_set(group, set, index, symbol_decoding{&d});
}

}  // namespace vuk
