#include "entropy/value_tables.h"

namespace vuk {

namespace {

using wide = unsigned __int128;

constexpr wide pow4(wide x) { return x * x * x * x; }

// Both tables are exact integer forms of their rules: comparing fourth
// powers avoids any rounding of 2^(f/4).
constexpr std::array<std::array<uint16_t, 4096>, 4> make_quant_recips() {
  std::array<std::array<uint16_t, 4096>, 4> t{};
  for (uint32_t f = 0; f < 4; ++f) {
    // Largest k with k x 2^(f/4) <= 16 i, that is k^4 x 2^f <= (16 i)^4;
    // k never falls as i grows.
    wide k = 0;
    for (uint32_t i = 0; i < 4096; ++i) {
      while (pow4(k + 1) << f <= pow4(16 * wide{i})) ++k;
      t[f][i] = static_cast<uint16_t>(k);
    }
  }
  return t;
}

constexpr std::array<std::array<int16_t, 4096>, 4> make_dequants() {
  std::array<std::array<int16_t, 4096>, 4> t{};
  for (uint32_t f = 0; f < 4; ++f) {
    // Largest k with k - 1/2 <= i x 2^(f/4), that is (2k - 1)^4 <= 16 i^4 x 2^f.
    wide k = 0;
    for (uint32_t i = 0; i < 4096; ++i) {
      while (pow4(2 * k + 1) <= (16 * pow4(wide{i}) << f)) ++k;
      t[f][i] = static_cast<int16_t>(k < value_index_limit ? k : value_index_limit);
    }
  }
  return t;
}

constexpr uint8_t bit_length(uint32_t v) {
  uint8_t n = 0;
  for (; v != 0; v >>= 1) ++n;
  return n;
}

constexpr std::array<std::array<uint8_t, 4096>, quant_index_count> make_scaled_lengths(
    const std::array<std::array<uint16_t, 4096>, 4>& recips) {
  std::array<std::array<uint8_t, 4096>, quant_index_count> t{};
  for (uint32_t q = 0; q < quant_index_count; ++q) {
    const uint32_t s = (q >> 2) + 4;
    for (uint32_t i = 0; i < 4096; ++i) t[q][i] = bit_length((recips[q & 3][i] + (1u << (s - 1))) >> s);
  }
  return t;
}

}  // namespace

constexpr std::array<std::array<uint16_t, 4096>, 4> quant_recip_table = make_quant_recips();
constexpr std::array<std::array<uint8_t, 4096>, quant_index_count> scaled_length_table =
    make_scaled_lengths(quant_recip_table);
constexpr std::array<std::array<int16_t, 4096>, 4> dequant_table = make_dequants();

}  // namespace vuk
