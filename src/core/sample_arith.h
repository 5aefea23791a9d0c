// 16-bit sample arithmetic: where a step saturates and where it wraps is part
// of the format's results, so every such step is spelt out with these.
//
// The functions have internal linkage on purpose: a translation unit built
// with SIMD flags then never supplies the copy that portable code runs.
#pragma once

#include <cstdint>

namespace vuk {

// Clamps to -32768..32767.
static inline int16_t sat16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Keeps the low 16 bits (two's complement).
static inline int16_t wrap16(int32_t v) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// Magnitude of a 16-bit value read as unsigned: -32768 gives 32768.
static inline uint16_t mag16(int16_t v) {
  return static_cast<uint16_t>(v < 0 ? -static_cast<int32_t>(v) : v);
}

}  // namespace vuk
