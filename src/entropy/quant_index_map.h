// The quantiser map: from a scaled activity (u32) to a quantiser index,
// logarithmic in steps of about a quarter octave. The coder's choice of
// quantiser bases and the encoder analysis's quantiser indices use this one
// map and this one scaling, in the same wrapping unsigned 32-bit arithmetic,
// so that the two never drift apart.
#pragma once

#include <array>
#include <cstdint>

namespace vuk {

// Entry n is the smallest activity that maps to n or more (n = 1..46); index
// 1 is never the result, as its threshold equals that of 2.
inline constexpr uint32_t quant_index_thresholds[47] = {
    0,         1,         1,         3,         9,          19,         40,         76,
    139,       244,       416,       704,       1152,       1856,       3008,       4736,
    7488,      11712,     18304,     28416,     45056,      69632,      106496,     163840,
    249856,    385024,    589824,    901120,    1384448,    2359296,    3407872,    4980736,
    7602176,   11796480,  17825792,  27000832,  41418752,   63176704,   96206848,   150994944,
    234881024, 352321536, 536870912, 805306368, 1224736768, 1862270976, 2852126720u};
constexpr uint32_t quant_index_map_max = 46;

// Five tables of 512 steps: activities below 2^9 by themselves, below 2^15
// in steps of 2^6, below 2^21 of 2^12, below 2^27 of 2^18, the rest of 2^24.
extern const std::array<std::array<uint8_t, 512>, 5> quant_index_tables;

inline uint32_t quant_index_map(uint32_t v) {
  if (v < (1u << 9)) return quant_index_tables[0][v];
  if (v < (1u << 15)) return quant_index_tables[1][v >> 6];
  if (v < (1u << 21)) return quant_index_tables[2][v >> 12];
  if (v < (1u << 27)) return quant_index_tables[3][v >> 18];
  return quant_index_tables[4][v >> 24];
}

// An activity word (or a quantiser weight) scaled by the quantisation
// scaling setting: (m x qs + 8) >> 4, or ((m + 8) >> 4) x qs from 2^24 on,
// both wrapping in 32 bits.
inline uint32_t scaled_activity(uint32_t m, uint32_t qs) {
  return m < (1u << 24) ? (m * qs + 8) >> 4 : ((m + 8) >> 4) * qs;
}

}  // namespace vuk
