// The constant tables every motion cost uses: the bits of a vector component
// (in eighth bits) and the square root by table.
#pragma once

#include <array>
#include <cstdint>

namespace vuk {

// Entry 0 is 6; entry d >= 1 is round(8 * log2(d + 1)) + 8, rounding half up.
extern const std::array<uint8_t, 4096> mv_bits_table;
// The same rule at d = 64k.
extern const std::array<uint8_t, 512> mv_bits_coarse_table;

// Magnitudes above this take the last coarse entry: the difference between a
// vector and a predictor mixed from its neighbours can pass 32767 on wide
// pictures, and the coarse table ends there.
inline constexpr uint32_t mv_bits_max_magnitude = 32767;

// Bits of a vector component of magnitude m.
static inline uint32_t mv_bits(uint32_t m) {
  if (m <= 4095) return mv_bits_table[m];
  return mv_bits_coarse_table[(m > mv_bits_max_magnitude ? mv_bits_max_magnitude : m) >> 6];
}

// |v| without overflow: -2^31 gives 2^31.
static inline uint32_t magnitude32(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// The square-root tables, round(sqrt(i * scale)) rounding half up, one per
// range of the argument (scales 1, 64, 4096, 2^18 and 2^24).
extern const std::array<uint8_t, 512> sqrt_table_fine;
extern const std::array<uint8_t, 512> sqrt_table_64;
extern const std::array<uint16_t, 512> sqrt_table_4096;
extern const std::array<uint16_t, 512> sqrt_table_2p18;
extern const std::array<uint32_t, 512> sqrt_table_2p24;  // entries 0..255 reachable

// The table square root S(v): the root of v with its low bits dropped by range.
static inline uint32_t table_sqrt(uint32_t v) {
  if (v < 512) return sqrt_table_fine[v];
  if (v < 32768) return sqrt_table_64[v >> 6];
  if (v < (1u << 21)) return sqrt_table_4096[v >> 12];
  if (v <= 0x7FFFFFFu) return sqrt_table_2p18[v >> 18];
  return sqrt_table_2p24[v >> 24];
}

}  // namespace vuk
