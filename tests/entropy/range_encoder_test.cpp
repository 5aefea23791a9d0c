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

// Byte steps from constructed states: `low` just below, exactly at and above
// the value at which the top byte (0xFF) is held back for a carry that may
// still come, and with the carry already in bit 24; each step is followed by
// a second one that brings a carry (0x1ABCDEF) or none (0xABCDEF), then the
// flush. A byte 0x3A is cached before the first step (unless the row says the
// step is the partition's first). Expected bytes worked by hand.
TEST(RangeEncoder, ByteStepsAtTheHeldBackBoundary) {
  const struct {
    const char* what;
    uint32_t cache_valid, low, then_low;
    bytes expected;
  } rows[] = {
      // 0xFE is written with the carry as 0xFF; the carried window follows.
      {"just below, then a carry", 1, 0xFEFFFF, 0x1ABCDEF, {0x3A, 0xFF, 0xAB, 0xCD, 0xEF, 0x00}},
      {"just below, no carry", 1, 0xFEFFFF, 0xABCDEF, {0x3A, 0xFE, 0xAB, 0xCD, 0xEF, 0x00}},
      // Held back: the carry turns the cached 0x3A into 0x3B and the held
      // 0xFF into 0x00; without a carry they are written as they were.
      {"exactly at, then a carry", 1, 0xFF0000, 0x1ABCDEF, {0x3B, 0x00, 0xAB, 0xCD, 0xEF, 0x00}},
      {"exactly at, no carry", 1, 0xFF0000, 0xABCDEF, {0x3A, 0xFF, 0xAB, 0xCD, 0xEF, 0x00}},
      {"just above, then a carry", 1, 0xFF0001, 0x1ABCDEF, {0x3B, 0x00, 0xAB, 0xCD, 0xEF, 0x00}},
      {"top of the window, then a carry",
       1,
       0xFFFFFF,
       0x1ABCDEF,
       {0x3B, 0x00, 0xAB, 0xCD, 0xEF, 0x00}},
      // A carry in bit 24 is resolved at once, even above a top byte 0xFF:
      // 0x3A + 1 is written and the 0xFF is cached, not held back.
      {"carry over a top byte 0xFF", 1, 0x1FF0000, 0xABCDEF, {0x3B, 0xFF, 0xAB, 0xCD, 0xEF, 0x00}},
      // The partition's first byte step may hold back too; nothing is cached
      // yet, so nothing comes before the held byte.
      {"first step, exactly at", 0, 0xFF0000, 0xABCDEF, {0xFF, 0xAB, 0xCD, 0xEF, 0x00}},
      {"first step, just below", 0, 0xFEFFFF, 0xABCDEF, {0xFE, 0xAB, 0xCD, 0xEF, 0x00}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    uint8_t buf[16];
    range_encoder e;
    start_range_encoder(e, buf, sizeof(buf));
    e.cache = 0x3A;
    e.cache_valid = r.cache_valid;
    e.low = r.low;
    shift_range_encoder(e);
    e.low = r.then_low;
    shift_range_encoder(e);
    flush_range_encoder(e);
    EXPECT_EQ(bytes(buf, e.out), r.expected);
  }
}

// Runs of 1 to 8 held-back bytes, then a step with a carry (every held 0xFF
// becomes 0x00 and the cached byte its successor) or without one (they are
// written as 0xFF).
TEST(RangeEncoder, HeldBackRunsOfEveryLength) {
  for (int n = 1; n <= 8; ++n) {
    for (const bool carry : {true, false}) {
      SCOPED_TRACE(::testing::Message() << n << " held bytes, carry " << carry);
      uint8_t buf[32];
      range_encoder e;
      start_range_encoder(e, buf, sizeof(buf));
      e.cache = 0x3A;
      e.cache_valid = 1;
      for (int i = 0; i < n; ++i) {
        e.low = 0xFF1234;
        shift_range_encoder(e);
        ASSERT_EQ(e.out, buf);
      }
      EXPECT_EQ(e.pending, static_cast<uint32_t>(n));
      e.low = carry ? 0x1ABCDEF : 0xABCDEF;
      shift_range_encoder(e);
      EXPECT_EQ(e.pending, 0u);
      flush_range_encoder(e);
      const bytes expected = carry ? repeat({0x3B}, 0x00, n, {0xAB, 0xCD, 0xEF, 0x00})
                                   : repeat({0x3A}, 0xFF, n, {0xAB, 0xCD, 0xEF, 0x00});
      EXPECT_EQ(bytes(buf, e.out), expected);
    }
  }
}

// Real decisions in which a carry reaches the partition's first byte across
// a held run of every length 1..8: decisions read from the bytes 41 00..00 01
// 11 with p = 1500 straddle the boundary below 0x41, so the encoder holds
// 0x40 and then 0xFF bytes until the carry. The run is checked to happen as
// stated; the partition equals the model's, reads back to the same decisions
// with exactly its bytes, and fits a buffer that ends flush with it (the hard
// end) with nothing beyond touched; one byte less cuts it at the hard end.
TEST(RangeEncoder, CarryIntoTheFirstByteReadsBack) {
  for (int n = 1; n <= 8; ++n) {
    SCOPED_TRACE(::testing::Message() << n << " held bytes");
    const bytes target = repeat({0x41}, 0x00, n, {0x01, 0x11, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<decision> ds = testing_entropy::decisions_towards(target, 1500, 120);
    // The carry: the decision that sets bit 24 of `low` while nothing is
    // stored yet, with the first byte cached and n bytes held.
    {
      bytes scratch(1024);
      range_encoder e;
      start_range_encoder(e, scratch.data(), scratch.size());
      int carries_into_first = 0;
      for (const decision& x : ds) {
        const uint32_t bound = (x.prob * e.range_hi) >> 4;
        const bool carry = (e.low >> 24) == 0 && ((e.low + (bound & ~x.symbol)) >> 24) != 0;
        if (carry && e.out == e.start) {
          EXPECT_EQ(e.cache_valid, 1u);
          EXPECT_EQ(e.cache, 0x40u);
          EXPECT_EQ(e.pending, static_cast<uint32_t>(n));
          ++carries_into_first;
        }
        range_encode_bit(e, x.prob, x.symbol);
      }
      ASSERT_EQ(carries_into_first, 1);
    }
    testing_entropy::model_encoder m;
    for (const decision& x : ds) m.code(x.prob, x.symbol);
    const bytes full = m.finish();
    ASSERT_GT(full.size(), static_cast<size_t>(n) + 4);
    EXPECT_EQ(bytes(full.begin(), full.begin() + n + 1), repeat({0x41}, 0x00, n, {}));

    for (const size_t capacity : {full.size(), full.size() - 1, static_cast<size_t>(n)}) {
      SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
      constexpr size_t guard = 32;
      bytes buf(capacity + guard, 0xA5);
      range_encoder e;
      start_range_encoder(e, buf.data(), capacity);
      for (const decision& x : ds) range_encode_bit(e, x.prob, x.symbol);
      flush_range_encoder(e);
      EXPECT_EQ(e.overflow, capacity < full.size() ? 1u : 0u);
      EXPECT_EQ(range_encoder_bytes(e), full.size());
      EXPECT_EQ(bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(capacity)),
                bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(capacity)));
      for (size_t i = capacity; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << i;
    }

    // Read back from an exact-size copy: the same decisions, every byte
    // consumed and none beyond.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[full.size()]);
    std::copy(full.begin(), full.end(), copy.get());
    range_decoder d;
    start_range_decoder(d, copy.get(), full.size());
    for (size_t i = 0; i < ds.size(); ++i) {
      ASSERT_EQ(range_decode_bit(d, ds[i].prob), ds[i].symbol) << "decision " << i;
    }
    EXPECT_EQ(d.next, copy.get() + full.size());
    EXPECT_EQ(d.overrun, 0u);
  }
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
