/*
 * Primes a range decoder on one partition.
 */
#include "entropy/range_decoder.h"

namespace vuk {

void start_range_decoder(range_decoder& d, const uint8_t* data, size_t size) {
  d.next = data;
  d.end = data + size;
  d.overrun = 0;
  d.range = range_start;
  d.range_hi = range_hi_start;
  uint32_t v = 0;
  // Three bytes fill the 24-bit window; a shorter partition is zero-padded and sets overrun here.
  for (int i = 0; i < 3; ++i) v = (v << 8) | range_decoder_byte(d);
  d.value = v;
}

}  // namespace vuk
