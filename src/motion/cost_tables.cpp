// The cost tables, generated at compile time with exact integer arithmetic.
#include "motion/cost_tables.h"

#include <cstddef>

namespace vuk {

namespace {

// round(8 * log2(n)) for n >= 1, exactly: with e = floor(log2(n^16)),
// 8 * log2(n) lies in [e / 2, (e + 1) / 2), so it rounds (half up; no n gives
// an exact half) to ceil(e / 2). n^16 < 2^256 is formed in 32-bit limbs.
constexpr uint32_t round_8_log2(uint32_t n) {
  uint32_t a[8] = {n, 0, 0, 0, 0, 0, 0, 0};
  int len = 1;  // limbs in use
  for (int s = 0; s < 4; ++s) {
    uint32_t r[8] = {};
    for (int i = 0; i < len; ++i) {
      uint64_t carry = 0;
      for (int j = 0; j < len; ++j) {
        const uint64_t t = uint64_t{a[i]} * a[j] + r[i + j] + carry;
        r[i + j] = static_cast<uint32_t>(t);
        carry = t >> 32;
      }
      r[i + len] = static_cast<uint32_t>(carry);
    }
    len *= 2;
    for (int i = 0; i < len; ++i) a[i] = r[i];
    while (len > 1 && a[len - 1] == 0) --len;  // n < 2^16: n^8 fits in four limbs
  }
  int top = 7;
  while (top > 0 && a[top] == 0) --top;
  uint32_t e = 32 * static_cast<uint32_t>(top);
  for (uint32_t v = a[top] >> 1; v != 0; v >>= 1) ++e;
  return (e + 1) / 2;
}

constexpr uint8_t mv_bits_rule(uint32_t d) {
  return d == 0 ? 6 : static_cast<uint8_t>(round_8_log2(d + 1) + 8);
}

template <size_t N>
constexpr std::array<uint8_t, N> make_mv_bits(uint32_t step) {
  std::array<uint8_t, N> t{};
  for (size_t i = 0; i < N; ++i) t[i] = mv_bits_rule(static_cast<uint32_t>(i) * step);
  return t;
}

constexpr uint64_t isqrt64(uint64_t x) {
  uint64_t lo = 0, hi = 1ull << 32;  // floor(sqrt(x)) < hi for x < 2^64
  while (hi - lo > 1) {
    const uint64_t mid = (lo + hi) / 2;
    if (mid * mid <= x)
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

// round(sqrt(x)) rounding half up = floor((floor(sqrt(4x)) + 1) / 2).
constexpr uint64_t round_sqrt(uint64_t x) { return (isqrt64(4 * x) + 1) / 2; }

template <typename T>
constexpr std::array<T, 512> make_sqrt_table(uint64_t scale) {
  std::array<T, 512> t{};
  for (uint64_t i = 0; i < 512; ++i) t[i] = static_cast<T>(round_sqrt(i * scale));
  return t;
}

}  // namespace

constinit const std::array<uint8_t, 4096> mv_bits_table = make_mv_bits<4096>(1);
constinit const std::array<uint8_t, 512> mv_bits_coarse_table = make_mv_bits<512>(64);

constinit const std::array<uint8_t, 512> sqrt_table_fine = make_sqrt_table<uint8_t>(1);
constinit const std::array<uint8_t, 512> sqrt_table_64 = make_sqrt_table<uint8_t>(64);
constinit const std::array<uint16_t, 512> sqrt_table_4096 = make_sqrt_table<uint16_t>(4096);
constinit const std::array<uint16_t, 512> sqrt_table_2p18 = make_sqrt_table<uint16_t>(1u << 18);
constinit const std::array<uint32_t, 512> sqrt_table_2p24 = make_sqrt_table<uint32_t>(1u << 24);

static_assert(mv_bits_rule(0) == 6 && mv_bits_rule(1) == 16 && mv_bits_rule(4095) == 104);
static_assert(mv_bits_rule(64) == 56 && mv_bits_rule(511 * 64) == 128);
static_assert(round_sqrt(511 * 64) == 181 && round_sqrt(511ull << 24) < (1ull << 32));

}  // namespace vuk
