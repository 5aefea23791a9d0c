// The power curves of the frame analysis: monotone lookups of an unsigned
// 32-bit argument that approximate K * x^p from a few tables of 512 entries,
// each table covering a wider range of x at a coarser step. The tables are
// constant data written by scripts/gen_power_tables.py, never computed here.
#pragma once

#include <cassert>
#include <cstdint>

namespace vuk {

inline constexpr int power_table_entries = 512;

// Range r covers x < 512 << shift[r] and reads entry x >> shift[r] of table r;
// from the last range's limit on the result is `above`.
template <typename T, int Ranges>
struct power_lookup_table {
  uint8_t shift[Ranges];
  uint32_t above;
  T entry[Ranges][power_table_entries];
};

template <typename T, int Ranges>
constexpr uint32_t look_up_power(const power_lookup_table<T, Ranges>& t, uint32_t x) {
  for (int r = 0; r < Ranges; ++r)
    if ((x >> t.shift[r]) < uint32_t(power_table_entries)) return t.entry[r][x >> t.shift[r]];
  return t.above;
}

// Nearest integer of the square root; five ranges cover every argument.
extern const power_lookup_table<uint32_t, 5> isqrt_lookup;
// 128 x^0.12, 1315 from 2^28 on.
extern const power_lookup_table<uint16_t, 4> key_lambda_lookup;
// 8 x^0.37 up to 2^21 (no value above: the caller clamps).
extern const power_lookup_table<uint16_t, 4> weight_scale_lookup;
// A: 8 x^0.21, B: 8 x^0.15, C: 8 x^0.18 at steps 1, 2^7, 2^14, 2^19.
extern const power_lookup_table<uint16_t, 4> power_a_lookup;
extern const power_lookup_table<uint16_t, 4> power_b_lookup;
extern const power_lookup_table<uint16_t, 4> power_c_lookup;
// D to H: 128 x^p for p = 0.03, 0.06, 0.08, 0.09, 0.11 at steps 1, 2^5,
// 2^10, 2^15.
extern const power_lookup_table<uint16_t, 4> power_d_lookup;
extern const power_lookup_table<uint16_t, 4> power_e_lookup;
extern const power_lookup_table<uint16_t, 4> power_f_lookup;
extern const power_lookup_table<uint16_t, 4> power_g_lookup;
extern const power_lookup_table<uint16_t, 4> power_h_lookup;
// 8 x^0.345 at steps 1, 2^5, 2^10, 2^15, 2486 from 2^24 on.
extern const power_lookup_table<uint16_t, 4> energy_curve_table;

// The square root of a signed argument; below 0 counts as 0.
inline uint32_t isqrt_table(int32_t x) {
  return x < 0 ? 0 : look_up_power(isqrt_lookup, static_cast<uint32_t>(x));
}
// E and G of the node weights serve the frame lambda as energy_factor and
// energy_ratio_factor (the latter differs only at 0, which it is never
// asked for).
inline uint32_t energy_factor(uint32_t x) { return look_up_power(power_e_lookup, x); }
inline uint32_t energy_ratio_factor(uint32_t x) { return look_up_power(power_g_lookup, x); }
inline uint32_t key_lambda_factor(uint32_t x) { return look_up_power(key_lambda_lookup, x); }
// Arguments from 2^21 on have no value of their own; they are out of reach
// with validated settings (the frame lambda stays far below).
inline uint32_t weight_scale_factor(uint32_t x) {
  assert(x < (uint32_t(power_table_entries) << 12));
  const uint32_t top = (uint32_t(power_table_entries) << 12) - 1;
  return look_up_power(weight_scale_lookup, x < top ? x : top);
}

inline uint32_t power_a(uint32_t x) { return look_up_power(power_a_lookup, x); }
inline uint32_t power_b(uint32_t x) { return look_up_power(power_b_lookup, x); }
inline uint32_t power_c(uint32_t x) { return look_up_power(power_c_lookup, x); }
inline uint32_t power_d(uint32_t x) { return look_up_power(power_d_lookup, x); }
inline uint32_t power_e(uint32_t x) { return look_up_power(power_e_lookup, x); }
inline uint32_t power_f(uint32_t x) { return look_up_power(power_f_lookup, x); }
inline uint32_t power_g(uint32_t x) { return look_up_power(power_g_lookup, x); }
inline uint32_t power_h(uint32_t x) { return look_up_power(power_h_lookup, x); }
// The scaled-down forms Ê and D̂: a sixteenth, rounded.
inline uint32_t power_e_scaled(uint32_t x) { return (power_e(x) + 8) >> 4; }
inline uint32_t power_d_scaled(uint32_t x) { return (power_d(x) + 8) >> 4; }

// The detail-energy curve of the macroblock weights.
inline uint32_t energy_curve(uint32_t v) { return look_up_power(energy_curve_table, v); }

}  // namespace vuk
