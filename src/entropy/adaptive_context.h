// The adaptive context: a 12-bit probability of the low symbol with a use
// count, and the one update rule that the encoder and the decoder share.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "entropy/range_coder.h"

namespace vuk {

struct adaptive_context {
  uint16_t prob;   // of the low symbol, in 1/4096, within prob_min..prob_max
  uint16_t count;  // symbols seen, at most context_count_limit
};
static_assert(sizeof(adaptive_context) == 4);

constexpr uint16_t context_prob_reset = 2048;
// From this count on the context adapts by the slow fixed-rate step.
constexpr uint32_t context_count_limit = 112;

// Adaptation rate by count; entries 1..112 are read.
inline constexpr uint16_t adapt_rate_table[128] = {
    4096, 2114, 1424, 1074, 873, 736, 636, 560, 504, 458, 420, 387, 362, 339, 319, 302,
    287,  274,  262,  251,  240, 232, 224, 217, 210, 203, 197, 192, 187, 183, 178, 174,
    170,  167,  163,  160,  157, 154, 151, 149, 146, 144, 142, 140, 138, 136, 134, 132,
    131,  129,  128,  126,  125, 123, 122, 121, 120, 119, 118, 117, 115, 114, 113, 112,
    112,  111,  110,  109,  109, 108, 107, 106, 106, 105, 104, 104, 103, 102, 102, 101,
    101,  100,  100,  100,  99,  99,  98,  98,  97,  97,  96,  96,  96,  95,  95,  94,
    94,   94,   94,   93,   93,  93,  92,  92,  92,  92,  91,  91,  91,  91,  90,  90,
    90,   90,   89,   89,   89,  89,  88,  88,  88,  88,  88,  87,  87,  87,  87,  87};

// Entry n is 65536 / n rounded to nearest (entry 0 holds 65536); the seeding
// reads entries 10..112.
constexpr std::array<uint32_t, 128> make_count_reciprocals() {
  std::array<uint32_t, 128> t{};
  t[0] = 65536;
  for (uint32_t n = 1; n < 128; ++n) t[n] = (2 * 65536 + n) / (2 * n);
  return t;
}
inline constexpr std::array<uint32_t, 128> count_reciprocal_table = make_count_reciprocals();

inline void reset_context(adaptive_context& c) { c = {context_prob_reset, 0}; }
// Puts `count` contexts from `first` on at the reset value: the one routine
// for every run of contexts that a key frame resets, in both libraries.
void reset_contexts(adaptive_context* first, size_t count);

// Adapts a context to the symbol just coded with it (a mask: symbol_low or
// symbol_high). The rate is added on the low symbol.
inline void adapt_context(adaptive_context& c, uint32_t symbol) {
  if (c.count < context_count_limit) {
    const uint32_t n = ++c.count;
    const uint32_t r = adapt_rate_table[n];
    uint32_t p = (((4096 - r) * c.prob + 4095) >> 12) + (r & symbol);
    p = p < prob_min ? prob_min : (p > prob_max ? prob_max : p);
    c.prob = static_cast<uint16_t>(p);
  } else {
    // Flooring shift; the step never leaves prob_min..prob_max.
    const int32_t p = c.prob;
    const int32_t target = static_cast<int32_t>(4141u & symbol) + 9;
    c.prob = static_cast<uint16_t>(p + ((target - p) >> 6));
  }
}

// Seeds a finer context that has just seen its tenth symbol from the context
// that coded it: a blend weighting the finer estimate by 10 and the coding
// one by its count minus 10.
inline void reseed_context(adaptive_context& finer, const adaptive_context& coding) {
  const uint32_t n = coding.count;
  // A coding level never counts fewer symbols than a finer level of its
  // chain that has reached 10; below 10 the blend weight would wrap.
  assert(n >= 10 && n <= context_count_limit);
  const uint32_t v =
      ((n - 10) * coding.prob + 10u * finer.prob) * count_reciprocal_table[n] + 32768;
  const uint32_t p = v >= 0xFF80000u ? prob_max : v >> 16;
  finer.prob = static_cast<uint16_t>(p < prob_min ? prob_min : p);
  finer.count = static_cast<uint16_t>((n + 158) >> 4);
}

}  // namespace vuk
