// The power lookups against the rule they tabulate: every entry recomputed
// with pow, the lookups' ranges and fixed values, and the spot values the
// frame lambda and the node weights are specified by.
#include "analysis/power_lookups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vuk;

// Each lookup written out once more: K, p, the steps of its tables and the
// value above them (0: none).
struct lookup_rule {
  const char* name;
  std::function<uint32_t(uint32_t)> fn;
  double k, p;
  std::vector<uint32_t> steps;
  uint32_t above;
  std::function<uint32_t(int, int)> entry;  // table, index
};

template <typename T, int R>
std::function<uint32_t(int, int)> entries_of(const power_lookup_table<T, R>& t) {
  return [&t](int r, int i) { return uint32_t(t.entry[r][i]); };
}

std::vector<lookup_rule> rules() {
  const std::vector<uint32_t> abc = {1, 1u << 7, 1u << 14, 1u << 19};
  const std::vector<uint32_t> dh = {1, 1u << 5, 1u << 10, 1u << 15};
  return {
      {"isqrt",
       [](uint32_t x) { return isqrt_table(int32_t(x)); },
       1,
       0.5,
       {1, 1u << 6, 1u << 12, 1u << 18, 1u << 24},
       0,
       entries_of(isqrt_lookup)},
      {"key_lambda", key_lambda_factor, 128, 0.12, abc, 1315, entries_of(key_lambda_lookup)},
      {"weight_scale",
       weight_scale_factor,
       8,
       0.37,
       {1, 1u << 4, 1u << 8, 1u << 12},
       0,
       entries_of(weight_scale_lookup)},
      {"A", power_a, 8, 0.21, abc, 472, entries_of(power_a_lookup)},
      {"B", power_b, 8, 0.15, abc, 148, entries_of(power_b_lookup)},
      {"C", power_c, 8, 0.18, abc, 264, entries_of(power_c_lookup)},
      {"D", power_d, 128, 0.03, dh, 211, entries_of(power_d_lookup)},
      {"E", power_e, 128, 0.06, dh, 348, entries_of(power_e_lookup)},
      {"F", power_f, 128, 0.08, dh, 484, entries_of(power_f_lookup)},
      {"G", power_g, 128, 0.09, dh, 572, entries_of(power_g_lookup)},
      {"H", power_h, 128, 0.11, dh, 798, entries_of(power_h_lookup)},
      {"energy_curve", energy_curve, 8, 0.345, dh, 2486, entries_of(energy_curve_table)},
  };
}

double exact(const lookup_rule& r, double y) {
  if (r.p == 0.5) return std::sqrt(y);
  return r.k * std::pow(y < 1 ? 1 : y, r.p);
}

// Every entry equals the nearest integer of the rule at its argument; entries
// whose exact value lies within 1e-9 of a half are reported (they are where
// another maths library could round differently).
TEST(PowerLookups, EveryEntryFollowsItsRule) {
  for (const lookup_rule& r : rules()) {
    for (size_t t = 0; t < r.steps.size(); ++t)
      for (int i = 0; i < power_table_entries; ++i) {
        const double v = exact(r, double(i) * r.steps[t]);
        EXPECT_EQ(r.entry(int(t), i), uint32_t(std::floor(v + 0.5)))
            << r.name << " table " << t << " entry " << i;
        const double frac = v - std::floor(v);
        if (std::fabs(frac - 0.5) < 1e-9)
          std::printf("tie: %s table %zu entry %d exact %.12f\n", r.name, t, i, v);
      }
  }
}

// Lookups read the table of x's range at x with the low bits cleared, up to
// the last range, then their fixed value.
TEST(PowerLookups, RangesAndFixedValues) {
  for (const lookup_rule& r : rules()) {
    const uint64_t last_limit = uint64_t(512) * r.steps.back();
    std::vector<uint64_t> xs = {0, 1, 2, 511, 512, 513};
    for (uint32_t s : r.steps)
      for (uint64_t x : {uint64_t(512) * s - 1, uint64_t(512) * s, uint64_t(512) * s + s})
        xs.push_back(x);
    for (uint64_t x : xs) {
      if (x > UINT32_MAX || (r.p == 0.5 && x > INT32_MAX)) continue;
      if (r.above == 0 && x >= last_limit) continue;  // no value of its own
      uint32_t want = r.above;
      for (uint32_t s : r.steps) {
        if (x < uint64_t(512) * s) {
          want = uint32_t(std::floor(exact(r, double(x / s * s)) + 0.5));
          break;
        }
      }
      EXPECT_EQ(r.fn(uint32_t(x)), want) << r.name << " x " << x;
    }
    if (r.above) {
      EXPECT_EQ(r.fn(UINT32_MAX), r.above) << r.name;
    }
  }
}

TEST(PowerLookups, SpotValues) {
  struct row {
    const char* what;
    uint32_t got, want;
  };
  const row rows[] = {
      {"A(0)", power_a(0), 8},
      {"A(1)", power_a(1), 8},
      {"A(2)", power_a(2), 9},
      {"A(511)", power_a(511), 30},
      {"A(2^16)", power_a(1u << 16), 82},
      {"B(511)", power_b(511), 20},
      {"H(2)", power_h(2), 138},
      {"A above", power_a(1u << 28), 472},
      {"B above", power_b(1u << 28), 148},
      {"C above", power_c(1u << 28), 264},
      {"D above", power_d(1u << 24), 211},
      {"E above", power_e(1u << 24), 348},
      {"F above", power_f(1u << 24), 484},
      {"G above", power_g(1u << 24), 572},
      {"H above", power_h(1u << 24), 798},
      {"E^ above", power_e_scaled(1u << 24), 22},
      {"D^ above", power_d_scaled(1u << 24), 13},
      {"E^(0)", power_e_scaled(0), 8},
      {"energy_factor above", energy_factor(1u << 24), 348},
      {"energy_factor(0)", energy_factor(0), 128},
      {"key_lambda_factor above", key_lambda_factor(1u << 28), 1315},
      {"key_lambda_factor(0)", key_lambda_factor(0), 128},
      {"energy_ratio_factor above", energy_ratio_factor(1u << 24), 572},
      {"weight_scale_factor(0)", weight_scale_factor(0), 8},
      {"isqrt(-5)", isqrt_table(-5), 0},
      {"isqrt(INT32_MIN)", isqrt_table(INT32_MIN), 0},
      {"isqrt(24568)", isqrt_table(8 * 3135 - 512), 157},   // 24568 -> 24512
      {"isqrt(INT32_MAX)", isqrt_table(INT32_MAX), 46160},  // 127 << 24
      {"curve T0[0]", energy_curve(0), 8},
      {"curve T0[1]", energy_curve(1), 8},
      {"curve T0[2]", energy_curve(2), 10},
      {"curve T0[3]", energy_curve(3), 12},
      {"curve 511", energy_curve(511), 69},
      {"curve 512", energy_curve(512), 69},
      {"curve T1[511]", energy_curve(511u << 5), 227},
      {"curve T2[16]", energy_curve(16u << 10), 228},
      {"curve T2[511]", energy_curve(511u << 10), 752},
      {"curve T3[16]", energy_curve(16u << 15), 752},
      {"curve 2^24 - 1", energy_curve((1u << 24) - 1), 2485},
      {"curve 2^24", energy_curve(1u << 24), 2486},
  };
  for (const row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
}

#ifdef NDEBUG
// Beyond its last range the weight-scale factor stays at its last entry.
TEST(PowerLookups, WeightScaleFactorClampsItsIndex) {
  const uint32_t last = weight_scale_factor((1u << 21) - 1);
  EXPECT_EQ(last, weight_scale_lookup.entry[3][511]);
  EXPECT_EQ(weight_scale_factor(1u << 21), last);
  EXPECT_EQ(weight_scale_factor(UINT32_MAX), last);
}
#endif

}  // namespace
