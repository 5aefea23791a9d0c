// The cell estimate's own table, generated at compile time. The quantiser's
// tables are the entropy coder's (entropy/value_tables.h).
#include "motion/cell_rd.h"

namespace vuk {

namespace {

// Entry i of the table of range k covers x = i << shift_k; every threshold
// is a multiple of the granularity of its range, so one count serves them all.
constexpr std::array<std::array<uint8_t, 512>, 5> make_qidx() {
  constexpr int shift[5] = {0, 6, 12, 18, 24};
  std::array<std::array<uint8_t, 512>, 5> t{};
  for (int k = 0; k < 5; ++k)
    for (uint64_t i = 0; i < 512; ++i) {
      int q = 16;
      for (uint32_t th : qidx_thresholds) q += (i << shift[k]) >= th;
      t[k][i] = static_cast<uint8_t>(q);
    }
  return t;
}

constexpr bool thresholds_fit_their_ranges() {
  for (uint32_t th : qidx_thresholds) {
    const int shift = th < 512          ? 0
                      : th < 32768      ? 6
                      : th < (1u << 21) ? 12
                      : th < (1u << 27) ? 18
                                        : 24;
    if (th % (1u << shift) != 0) return false;
  }
  return true;
}
static_assert(thresholds_fit_their_ranges());

}  // namespace

constinit const std::array<std::array<uint8_t, 512>, 5> qidx_tables = make_qidx();

}  // namespace vuk
