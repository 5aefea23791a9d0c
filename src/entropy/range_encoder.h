// The range encoder of one partition. It writes whole bytes, most significant
// first, resolving carries with one cached byte and a count of deferred 0xFF
// bytes. Its writer stops at a hard end: past it, bytes are counted but never
// stored, and the sticky `overflow` flag tells the frame coding to drop the
// frame, since a truncated partition must never ship.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "core/stream_format.h"
#include "entropy/context_backoff.h"
#include "entropy/range_coder.h"

namespace vuk {

struct range_encoder {
  uint32_t low;          // 24-bit window, plus a carry in bit 24 before a byte step
  uint32_t pending;      // deferred bytes: 0xFF, or 0x00 once a carry arrives
  uint32_t cache;        // last byte taken from `low`, not yet written (low 8 bits)
  uint32_t range;        // range_floor..range_start between decisions
  uint32_t range_hi;     // range >> 8 (range >> 12 right after side information)
  uint32_t cache_valid;  // 0 until the first byte step has filled `cache`
  uint8_t* out;          // next byte to store
  uint8_t* start;        // first byte of the partition's output buffer
  uint8_t* hard_end;     // no byte is ever stored here or beyond
  uint64_t dropped;      // bytes counted at the hard end, not stored
  uint32_t overflow;     // sticky: the output reached the hard end
};

// Room that every partition buffer leaves below 2^32 - 1 bytes, for the
// flags byte, the sequence header and the container's size fields, so that
// a partition's length always fits the container's 32-bit fields.
constexpr uint64_t range_output_reserve = 4096;
constexpr uint64_t range_output_limit = 0xFFFFFFFFu - range_output_reserve;
static_assert(1 + max_sequence_header_bytes + (max_partitions * max_leb128_bytes) <
              range_output_reserve);

// Starts a partition on its output buffer of `capacity` bytes; the hard end
// is the buffer's end, or range_output_limit bytes from its start.
void start_range_encoder(range_encoder& e, uint8_t* buffer, size_t capacity);

// One byte step: takes the top byte of `low` into the cache or the pending
// run. Runs only on renormalisation and in the flush.
void shift_range_encoder(range_encoder& e);

// Writes the bytes that finish the partition: S + 3 bytes in all, S being the
// number of renormalisation shifts.
void flush_range_encoder(range_encoder& e);

// Bytes the partition has produced, stored or not.
inline uint64_t range_encoder_bytes(const range_encoder& e) {
  return static_cast<uint64_t>(e.out - e.start) + e.dropped;
}

// Codes one decision: p is the probability of the low symbol in 1/4096, the
// symbol a mask (symbol_low or symbol_high). The mask selects both updates.
inline void range_encode_bit(range_encoder& e, uint32_t p, uint32_t symbol) {
  assert(p >= prob_min && p <= prob_max);
  assert(symbol == symbol_low || symbol == symbol_high);
  const uint32_t bound = (p * e.range_hi) >> 4;
  assert(bound != 0);
  e.low += bound & ~symbol;
  e.range = (bound & symbol) | ((e.range - bound) & ~symbol);
  while (e.range < range_floor) {
    e.range <<= 8;
    shift_range_encoder(e);
  }
  e.range_hi = e.range >> 8;
}

// The encoding direction of code_in_set.
struct symbol_encoding {
  static constexpr bool adapts = true;
  range_encoder* coder;
  uint32_t symbol;
  uint32_t code(uint32_t p) const {
    range_encode_bit(*coder, p, symbol);
    return symbol;
  }
};

inline void encode_in_set(range_encoder& e, adaptive_context* group, const context_set& set,
                          uint32_t index, uint32_t symbol) {
  code_in_set(group, set, index, symbol_encoding{&e, symbol});
}

}  // namespace vuk
