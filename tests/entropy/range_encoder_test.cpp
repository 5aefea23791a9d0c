#include "entropy/range_encoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "tests/entropy/coder_model.h"

namespace vuk {
namespace {

using testing_entropy::bytes;
using testing_entropy::decision;
using testing_entropy::encode_decisions;

bytes repeat(std::initializer_list<uint8_t> head, uint8_t fill, int n,
             std::initializer_list<uint8_t> tail) {
  bytes b(head);
  b.insert(b.end(), static_cast<size_t>(n), fill);
  b.insert(b.end(), tail);
  return b;
}

TEST(RangeEncoder, StartState) {
  uint8_t buf[4];
  range_encoder e;
  std::memset(&e, 0x5A, sizeof(e));
  start_range_encoder(e, buf, sizeof(buf));
  EXPECT_EQ(e.low, 0u);
  EXPECT_EQ(e.pending, 0u);
  EXPECT_EQ(e.cache, 0u);
  EXPECT_EQ(e.range, 0xFFFFFFu);
  EXPECT_EQ(e.range_hi, 0xFFFFu);
  EXPECT_EQ(e.cache_valid, 0u);
  EXPECT_EQ(e.out, buf);
  EXPECT_EQ(e.start, buf);
  EXPECT_EQ(e.hard_end, buf + 4);
  EXPECT_EQ(e.dropped, 0u);
  EXPECT_EQ(e.overflow, 0u);
}

TEST(RangeEncoder, ByteExamples) {
  const uint32_t L = symbol_low, H = symbol_high;
  struct row {
    const char* what;
    std::vector<decision> decisions;
    bytes expected;
  };
  // Runs of 0xFF and of deferred bytes come from target byte strings (see
  // decisions_towards); the expected bytes come from a separate model of the
  // arithmetic, written outside this code base.
  const bytes carry_target = repeat({0x41}, 0x00, 16, {0x80, 0x11, 0, 0, 0, 0, 0, 0, 0, 0});
  const bytes no_carry_target = carry_target;
  const bytes short_carry_target = {0x41, 0, 0, 0, 0x80, 0x11, 0, 0, 0, 0, 0, 0, 0, 0};
  const row rows[] = {
      {"low high high low at one half",
       {{2048, L}, {2048, H}, {2048, H}, {2048, L}},
       {0x5F, 0xFF, 0x80}},
      {"empty partition", {}, {0, 0, 0}},
      {"one low at the largest probability", {{4087, L}}, {0, 0, 0}},
      {"two highs at the largest probability",
       {{4087, H}, {4087, H}},
       {0xFF, 0xFF, 0xAD, 0x70, 0x00}},
      {"0xFF run then a carry",
       testing_entropy::decisions_towards(short_carry_target, 1500, 78),
       {0x41, 0x00, 0x00, 0x00, 0x80, 0x10, 0xFF, 0xFF, 0xFE, 0x62, 0x14}},
      {"fifteen deferred bytes turned to zero by a carry",
       testing_entropy::decisions_towards(carry_target, 1500, 182),
       repeat({0x41}, 0x00, 16, {0x80, 0x10, 0xFF, 0xFF, 0x0B, 0xBB})},
      {"fourteen deferred bytes written as 0xFF",
       testing_entropy::decisions_towards(no_carry_target, 3333, 182),
       repeat({0x40}, 0xFF, 14, {0xF3, 0xB1, 0x00})},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(encode_decisions(r.decisions), r.expected);
  }
}

TEST(RangeEncoder, OneDecisionUpdatesTheInterval) {
  // bound = (p x range_hi) >> 4; low takes the lower part.
  uint8_t buf[8];
  range_encoder e;
  start_range_encoder(e, buf, sizeof(buf));
  range_encode_bit(e, 1000, symbol_low);
  EXPECT_EQ(e.range, (1000u * 0xFFFF) >> 4);
  EXPECT_EQ(e.low, 0u);
  EXPECT_EQ(e.range_hi, e.range >> 8);
  start_range_encoder(e, buf, sizeof(buf));
  range_encode_bit(e, 1000, symbol_high);
  EXPECT_EQ(e.low, (1000u * 0xFFFF) >> 4);
  EXPECT_EQ(e.range, 0xFFFFFFu - ((1000u * 0xFFFF) >> 4));
  EXPECT_EQ(e.out, buf);
}

TEST(RangeEncoder, MatchesTheArithmeticModel) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 300; ++trial) {
    SCOPED_TRACE(trial);
    const int n = static_cast<int>(rng() % 3000);
    std::vector<decision> ds;
    testing_entropy::model_encoder m;
    // Some trials hold one extreme probability for long runs.
    const bool runs = trial % 3 == 0;
    for (int i = 0; i < n; ++i) {
      uint32_t p = testing_entropy::random_prob(rng);
      if (runs) p = (i / 50) % 2 ? prob_max : 2048 + static_cast<uint32_t>(trial);
      const uint32_t s = testing_entropy::random_symbol(rng, p);
      ds.push_back({p, s});
      m.code(p, s);
    }
    EXPECT_EQ(encode_decisions(ds), m.finish());
  }
}

TEST(RangeEncoder, LengthIsShiftsPlusThree) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 50; ++trial) {
    uint8_t buf[4096];
    range_encoder e;
    start_range_encoder(e, buf, sizeof(buf));
    uint64_t shifts = 0;
    for (int i = 0; i < 2000; ++i) {
      const uint32_t p = testing_entropy::random_prob(rng);
      const uint32_t before = e.range;
      const uint32_t bound = (p * e.range_hi) >> 4;
      const uint32_t s = testing_entropy::random_symbol(rng, p);
      for (uint32_t r = s ? bound : before - bound; r < range_floor; r <<= 8) ++shifts;
      range_encode_bit(e, p, s);
    }
    flush_range_encoder(e);
    EXPECT_EQ(range_encoder_bytes(e), shifts + 3);
  }
}

TEST(RangeEncoder, ResidualSwitchScalesTheFirstDecisionOnly) {
  uint8_t buf[64];
  range_encoder e;
  start_range_encoder(e, buf, sizeof(buf));
  range_encode_bit(e, 3000, symbol_high);
  range_encode_bit(e, 100, symbol_high);
  const uint32_t range = e.range;
  switch_range_to_residual(e);
  EXPECT_EQ(e.range_hi, range >> 12);
  range_encode_bit(e, 2048, symbol_low);
  uint32_t expect = (2048 * (range >> 12)) >> 4;
  while (expect < range_floor) expect <<= 8;
  EXPECT_EQ(e.range, expect);
  EXPECT_EQ(e.range_hi, expect >> 8);

  // The model with the same switch writes the same bytes.
  std::mt19937 rng(5);
  std::vector<decision> ds;
  testing_entropy::model_encoder m;
  for (int i = 0; i < 400; ++i) {
    if (i == 200) m.range_hi = m.range >> 12;
    const uint32_t p = testing_entropy::random_prob(rng);
    const uint32_t s = testing_entropy::random_symbol(rng, p);
    ds.push_back({p, s});
    m.code(p, s);
  }
  EXPECT_EQ(encode_decisions(ds, 200), m.finish());
}

// A buffer of a few bytes with guard bytes after it: the writer stores the
// first bytes, never touches the guard, sets the flag and goes on counting.
TEST(RangeEncoder, HardEndStopsTheWriter) {
  std::mt19937 rng(3);
  std::vector<decision> random;
  for (int i = 0; i < 2000; ++i) {
    const uint32_t p = testing_entropy::random_prob(rng);
    random.push_back({p, testing_entropy::random_symbol(rng, p)});
  }
  // A long deferred run that a carry resolves, cut by the hard end.
  const bytes target = repeat({0x41}, 0x00, 16, {0x80, 0x11, 0, 0, 0, 0, 0, 0, 0, 0});
  for (const auto& ds : {random, testing_entropy::decisions_towards(target, 1500, 182)}) {
    const bytes full = encode_decisions(ds);
    ASSERT_GT(full.size(), 20u);
    for (size_t capacity : {size_t{0}, size_t{1}, size_t{5}, full.size() - 1, full.size()}) {
      SCOPED_TRACE(capacity);
      constexpr size_t guard = 64;
      bytes buf(capacity + guard, 0xA5);
      range_encoder e;
      start_range_encoder(e, buf.data(), capacity);
      uint32_t seen = 0;
      for (const decision& x : ds) {
        range_encode_bit(e, x.prob, x.symbol);
        // Sticky: once set it stays set.
        ASSERT_GE(e.overflow, seen);
        seen = e.overflow;
      }
      flush_range_encoder(e);
      const size_t kept = std::min(capacity, full.size());
      EXPECT_EQ(e.overflow, capacity < full.size() ? 1u : 0u);
      EXPECT_EQ(range_encoder_bytes(e), full.size());
      EXPECT_EQ(e.out, buf.data() + kept);
      EXPECT_EQ(e.dropped, full.size() - kept);
      EXPECT_TRUE(
          std::equal(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(kept), full.begin()));
      for (size_t i = capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << i;
    }
  }
}

// The hard end never lies more than 2^32 - 1 - 4096 bytes past the start, so a
// partition's length always fits the container's fields. Address space only
// is reserved; nothing is written.
TEST(RangeEncoder, HardEndBelowTheContainerLimit) {
  const size_t span = (size_t{1} << 32) + 8192;
  void* area = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(area);
  range_encoder e;
  for (size_t capacity :
       {span, size_t{1} << 32, size_t{0xFFFFFFFFu} - 4096, size_t{0xFFFFFFFFu} - 4097}) {
    start_range_encoder(e, base, capacity);
    EXPECT_EQ(static_cast<size_t>(e.hard_end - base),
              std::min<size_t>(capacity, 0xFFFFFFFFu - 4096));
  }
  munmap(area, span);
}

}  // namespace
}  // namespace vuk
