// What the range encoder and the range decoder share: the start state, the
// renormalisation threshold and the switch from the side information of an
// inter frame to its residual.
#pragma once

#include <cstdint>

namespace vuk {

// A fresh partition starts with the full 24-bit interval.
constexpr uint32_t range_start = 0xFFFFFF;
constexpr uint32_t range_hi_start = range_start >> 8;
// Between decisions the interval is never narrower than this.
constexpr uint32_t range_floor = 0x10000;

// Probabilities of the low symbol, in 1/4096, stay within these limits.
constexpr uint32_t prob_min = 9;
constexpr uint32_t prob_max = 4087;

// Symbols travel as masks: all ones for the low symbol (the one whose
// probability the context holds; it takes the lower part of the interval),
// zero for the high symbol.
constexpr uint32_t symbol_low = 0xFFFFFFFFu;
constexpr uint32_t symbol_high = 0;
inline constexpr uint32_t symbol_of(bool low) { return low ? symbol_low : symbol_high; }

// After the side information of an inter frame the residual continues on the
// same coder, but its first decision scales the interval by range >> 12; the
// next decision restores range >> 8. Both directions call this one step.
template <class coder>
inline void switch_range_to_residual(coder& c) {
  c.range_hi = c.range >> 12;
}

}  // namespace vuk
