// The cell estimate's tables, generated at compile time with exact integer
// arithmetic.
#include "motion/cell_rd.h"

namespace vuk {

namespace {

// floor(16c / 2^(r/4)): the largest n with n^4 * 2^r <= (16c)^4.
constexpr uint16_t recip_entry(int r, uint32_t c) {
  using u128 = unsigned __int128;
  const u128 top = u128{16u * c} * (16u * c) * (16u * c) * (16u * c);
  uint32_t lo = 0, hi = 16 * c + 1;  // n <= 16c < hi
  while (hi - lo > 1) {
    const uint32_t mid = (lo + hi) / 2;
    if ((u128{mid} * mid * mid * mid << r) <= top)
      lo = mid;
    else
      hi = mid;
  }
  return static_cast<uint16_t>(lo);
}

constexpr std::array<std::array<uint16_t, 4096>, 4> make_recip() {
  std::array<std::array<uint16_t, 4096>, 4> t{};
  for (int r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4096; ++c) t[r][c] = recip_entry(r, c);
  return t;
}

constexpr std::array<int32_t, 16> make_bias() {
  std::array<int32_t, 16> t{};
  for (int s = 1; s < 16; ++s) t[s] = int32_t{1} << (s - 1);
  return t;
}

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

constinit const std::array<std::array<uint16_t, 4096>, 4> quant_recip_table = make_recip();
constinit const std::array<int32_t, 16> quant_bias_table = make_bias();
constinit const std::array<std::array<uint8_t, 512>, 5> qidx_tables = make_qidx();

static_assert(recip_entry(0, 4095) == 65520 && recip_entry(1, 4095) == 55095);
static_assert(recip_entry(2, 4095) == 46329 && recip_entry(3, 4095) == 38958);

}  // namespace vuk
