#include "entropy/quant_index_map.h"

namespace vuk {

namespace {

constexpr uint32_t table_shift[5] = {0, 6, 12, 18, 24};

// Entry i of table k holds the map at i << shift_k; every threshold within a
// table's range is a multiple of its step, so that is exact for the whole
// step.
constexpr std::array<std::array<uint8_t, 512>, 5> make_tables() {
  std::array<std::array<uint8_t, 512>, 5> t{};
  for (int k = 0; k < 5; ++k) {
    for (uint64_t i = 0; i < 512; ++i) {
      uint32_t n = 0;
      for (uint32_t b = 1; b <= quant_index_map_max; ++b)
        n += (i << table_shift[k]) >= quant_index_thresholds[b];
      t[k][i] = static_cast<uint8_t>(n);
    }
  }
  return t;
}

constexpr bool thresholds_fit_their_tables() {
  for (uint32_t b = 1; b <= quant_index_map_max; ++b) {
    const uint32_t th = quant_index_thresholds[b];
    const int k = th < (1u << 9)    ? 0
                  : th < (1u << 15) ? 1
                  : th < (1u << 21) ? 2
                  : th < (1u << 27) ? 3
                                    : 4;
    if (th % (1u << table_shift[k]) != 0) return false;
    if (b > 1 && th < quant_index_thresholds[b - 1]) return false;
  }
  return true;
}
static_assert(thresholds_fit_their_tables());

}  // namespace

constinit const std::array<std::array<uint8_t, 512>, 5> quant_index_tables = make_tables();

}  // namespace vuk
