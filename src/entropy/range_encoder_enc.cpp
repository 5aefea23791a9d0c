#include <algorithm>

#include "entropy/range_encoder.h"

namespace vuk {

namespace {

// The only store of the encoder: nothing is ever written at the hard end or
// beyond; the byte is counted instead.
inline void put_byte(range_encoder& e, uint32_t b) {
  if (e.out != e.hard_end) {
    *e.out++ = static_cast<uint8_t>(b);
  } else {
    e.overflow = 1;
    ++e.dropped;
  }
}

}  // namespace

void start_range_encoder(range_encoder& e, uint8_t* buffer, size_t capacity) {
  e.low = 0;
  e.pending = 0;
  e.cache = 0;
  e.range = range_start;
  e.range_hi = range_hi_start;
  e.cache_valid = 0;
  e.out = buffer;
  e.start = buffer;
  e.hard_end = buffer + std::min<uint64_t>(capacity, range_output_limit);
  e.dropped = 0;
  e.overflow = 0;
}

void shift_range_encoder(range_encoder& e) {
  const uint32_t carry = e.low >> 24;
  if (carry == 0 && e.low >= 0xFF0000) {
    // The top byte is 0xFF: a later carry may still turn it into 0x00.
    ++e.pending;
  } else {
    if (e.cache_valid) put_byte(e, (e.cache + carry) & 0xFF);
    for (; e.pending != 0; --e.pending) put_byte(e, (carry - 1) & 0xFF);
    e.cache_valid = 1;
    e.cache = e.low >> 16;
  }
  e.low = (e.low << 8) & 0xFFFF00;
}

void flush_range_encoder(range_encoder& e) {
  for (int i = 0; i < 4; ++i) shift_range_encoder(e);
}

}  // namespace vuk
