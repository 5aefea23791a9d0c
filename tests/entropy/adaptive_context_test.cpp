#include "entropy/adaptive_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vuk {
namespace {

constexpr uint32_t L = symbol_low, H = symbol_high;

TEST(AdaptiveContext, Tables) {
  uint32_t sum = 0;
  for (uint16_t r : adapt_rate_table) sum += r;
  EXPECT_EQ(sum, 28575u);
  EXPECT_EQ(adapt_rate_table[0], 4096);
  EXPECT_EQ(adapt_rate_table[1], 2114);
  EXPECT_EQ(adapt_rate_table[2], 1424);
  EXPECT_EQ(adapt_rate_table[63], 112);
  EXPECT_EQ(adapt_rate_table[112], 90);
  EXPECT_EQ(adapt_rate_table[127], 87);
  for (int n = 1; n < 128; ++n) {
    EXPECT_LE(adapt_rate_table[n], adapt_rate_table[n - 1]) << n;
    EXPECT_EQ(count_reciprocal_table[n], static_cast<uint32_t>(std::floor(65536.0 / n + 0.5))) << n;
  }
  EXPECT_EQ(count_reciprocal_table[0], 65536u);
  EXPECT_EQ(count_reciprocal_table[3], 21845u);
  EXPECT_EQ(count_reciprocal_table[10], 6554u);
  EXPECT_EQ(count_reciprocal_table[112], 585u);
}

// The probabilities after each symbol, from a given start.
TEST(AdaptiveContext, UpdateExamples) {
  struct row {
    const char* what;
    adaptive_context start;
    std::vector<uint32_t> symbols;
    std::vector<uint16_t> probs;
    uint16_t final_count;
  };
  const row rows[] = {
      {"fresh, low", {2048, 0}, {L}, {3105}, 1},
      {"fresh, high", {2048, 0}, {H}, {991}, 1},
      {"fresh, low low high low", {2048, 0}, {L, L, H, L}, {3105, 3450, 2546, 2877}, 4},
      {"count 112, low at the top stays", {4087, 112}, {L, L}, {4087, 4087}, 112},
      {"count 112, high at the bottom stays", {9, 112}, {H, H}, {9, 9}, 112},
      {"count 112 steps toward the top", {4086, 112}, {L}, {4087}, 112},
      {"count 112 floors toward the bottom", {10, 112}, {H}, {9}, 112},
      {"count 111 takes rate 90, then the slow step", {2048, 111}, {L, L}, {2093, 2125}, 112},
      {"count 111, then a slow high step floors", {2048, 111}, {L, H}, {2093, 2060}, 112},
      {"rate step clamps at the top", {4087, 0}, {L}, {4087}, 1},
      {"rate step clamps at the bottom", {9, 0}, {H}, {9}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    adaptive_context c = r.start;
    for (size_t i = 0; i < r.symbols.size(); ++i) {
      adapt_context(c, r.symbols[i]);
      EXPECT_EQ(c.prob, r.probs[i]) << i;
    }
    EXPECT_EQ(c.count, r.final_count);
  }
}

// The other wording of the same rule, with the low symbol as "symbol 0":
// p = ((4096 - t) p + 4095) >> 12, plus t on the low symbol, clamped; at
// count 112, p + ((4150 - p) >> 6) on the low symbol, p + ((9 - p) >> 6) on
// the high one. Both wordings agree on every state.
TEST(AdaptiveContext, BothWordingsAgree) {
  for (int n = 0; n <= 112; ++n) {
    for (int p = 9; p <= 4087; ++p) {
      for (int low = 0; low < 2; ++low) {
        int ep, en = n;
        if (n < 112) {
          en = n + 1;
          const int t = adapt_rate_table[en];
          ep = (((4096 - t) * p + 4095) >> 12) + (low ? t : 0);
          ep = ep < 9 ? 9 : (ep > 4087 ? 4087 : ep);
        } else {
          ep = p + (((low ? 4150 : 9) - p) >> 6);
        }
        adaptive_context c{static_cast<uint16_t>(p), static_cast<uint16_t>(n)};
        adapt_context(c, low ? L : H);
        ASSERT_EQ(c.prob, ep) << n << " " << p << " " << low;
        ASSERT_EQ(c.count, en);
        ASSERT_GE(c.prob, prob_min);
        ASSERT_LE(c.prob, prob_max);
      }
    }
  }
}

TEST(AdaptiveContext, Reseed) {
  struct row {
    adaptive_context finer, coding, expect;
  };
  const row rows[] = {
      // n_c = 10 takes the finer estimate alone.
      {{3000, 10}, {100, 10}, {3000, 10}},
      {{4087, 10}, {4087, 10}, {4087, 10}},
      {{9, 10}, {9, 10}, {9, 10}},
      // (102 x 4087 + 10 x 4087) x 585 + 32768 stays below the top limit.
      {{4087, 10}, {4087, 112}, {4086, 16}},
      // (12 x 1000 + 10 x 3000) x 2979 + 32768 = 125,150,768 -> 1909.
      {{3000, 10}, {1000, 22}, {1909, 11}},
      {{2048, 10}, {2048, 40}, {2048, 12}},
  };
  for (const row& r : rows) {
    adaptive_context f = r.finer;
    reseed_context(f, r.coding);
    EXPECT_EQ(f.prob, r.expect.prob) << r.finer.prob << " " << r.coding.prob;
    EXPECT_EQ(f.count, r.expect.count);
  }
  // Every blend stays within the limits.
  for (uint16_t n = 10; n <= 112; ++n) {
    for (uint16_t pc : {uint16_t{9}, uint16_t{2048}, uint16_t{4087}}) {
      for (uint16_t pf : {uint16_t{9}, uint16_t{4087}}) {
        adaptive_context f{pf, 10};
        reseed_context(f, {pc, n});
        EXPECT_GE(f.prob, prob_min);
        EXPECT_LE(f.prob, prob_max);
        EXPECT_EQ(f.count, (n + 158) >> 4);
      }
    }
  }
}

#ifndef NDEBUG
TEST(AdaptiveContextDeathTest, ReseedFromAYoungLevel) {
  adaptive_context f{2048, 10};
  EXPECT_DEATH(reseed_context(f, {2048, 9}), "");
}
#endif

// Runs shorter and longer than the reset's copy block, ending inside and
// at its edges: every context of the run at {2048, 0}, its neighbours kept.
TEST(AdaptiveContext, ResetContexts) {
  for (size_t count : {size_t{0}, size_t{1}, size_t{98}, size_t{4095}, size_t{4096}, size_t{4097},
                       size_t{8195}, size_t{360266}}) {
    SCOPED_TRACE(count);
    std::vector<adaptive_context> v(count + 2, adaptive_context{77, 55});
    reset_contexts(v.data() + 1, count);
    EXPECT_EQ(v.front().prob, 77);
    EXPECT_EQ(v.front().count, 55);
    EXPECT_EQ(v.back().prob, 77);
    EXPECT_EQ(v.back().count, 55);
    size_t reset = 0;
    for (size_t i = 1; i <= count; ++i) reset += v[i].prob == 2048 && v[i].count == 0;
    EXPECT_EQ(reset, count);
  }
}

}  // namespace
}  // namespace vuk
