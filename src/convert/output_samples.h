// Sample rules of the portable output members. Included by portable files
// only: the SIMD members carry their own forms of these rules.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace vuk {

// 8-bit values indexed by ((x + 8) >> 4) + 256 for (x + 8) >> 4 in -256 .. 511.
extern const std::array<uint8_t, 768> output_clamp8_table;

// The index is clamped into the table (its ends hold 0 and 255), without
// branches that noisy pictures would mispredict.
inline uint8_t output_sample8(int16_t x) {
  int32_t i = (int32_t{x} + 8) >> 4;
  i = i < -256 ? -256 : i;
  i = i > 511 ? 511 : i;
  return output_clamp8_table[i + 256];
}

inline uint16_t output_sample10(int16_t x) {
  const int32_t v = (int32_t{x} + 2) >> 2;
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 1023 ? 1023 : v));
}

inline uint16_t output_sample16(int16_t x) {
  const int32_t v = x < 0 ? 0 : (x > 4095 ? 4095 : x);
  return static_cast<uint16_t>(v << 4);
}

// Caller rows of word formats may sit at any byte address.
inline void output_store_le16(uint8_t* p, uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::memcpy(p, b, 2);
}

}  // namespace vuk
