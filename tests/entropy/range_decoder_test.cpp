#include "entropy/range_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "entropy/range_encoder.h"
#include "tests/entropy/coder_model.h"

namespace vuk {
namespace {

using testing_entropy::bytes;
using testing_entropy::decision;
using testing_entropy::encode_decisions;

// An exact-size heap copy, so that the sanitizer sees any read past the end.
std::unique_ptr<uint8_t[]> exact_copy(const bytes& b, size_t n) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[n]);
  std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n), p.get());
  return p;
}

TEST(RangeDecoder, StartReadsThreeBytes) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78};
  range_decoder d;
  start_range_decoder(d, data, sizeof(data));
  EXPECT_EQ(d.value, 0x123456u);
  EXPECT_EQ(d.range, 0xFFFFFFu);
  EXPECT_EQ(d.range_hi, 0xFFFFu);
  EXPECT_EQ(d.next, data + 3);
  EXPECT_EQ(d.end, data + 4);
  EXPECT_EQ(d.overrun, 0u);
}

TEST(RangeDecoder, AllZeroBytesDecodeLow) {
  const bytes zeros(64, 0);
  std::mt19937 rng(1);
  range_decoder d;
  start_range_decoder(d, zeros.data(), zeros.size());
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(range_decode_bit(d, testing_entropy::random_prob(rng)), symbol_low);
    EXPECT_EQ(d.value, 0u);
  }
}

TEST(RangeDecoder, ExampleBytes) {
  const uint8_t data[] = {0x5F, 0xFF, 0x80};
  range_decoder d;
  start_range_decoder(d, data, sizeof(data));
  const uint32_t expect[] = {symbol_low, symbol_high, symbol_high, symbol_low};
  for (uint32_t s : expect) EXPECT_EQ(range_decode_bit(d, 2048), s);
  EXPECT_EQ(d.next, data + 3);
  EXPECT_EQ(d.overrun, 0u);
}

// Random decisions read back exactly: every symbol, every byte consumed and
// none beyond, with and without the residual switch in the middle.
TEST(RangeDecoder, RoundTrip) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    const size_t n = rng() % 5000;
    const size_t switch_at = trial % 2 ? n / 2 : SIZE_MAX;
    std::vector<decision> ds;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t p = testing_entropy::random_prob(rng);
      // Some trials code against the probability (the costliest symbols).
      uint32_t s = testing_entropy::random_symbol(rng, p);
      if (trial % 5 == 4) s = ~s;
      ds.push_back({p, s});
    }
    const bytes coded = encode_decisions(ds, switch_at);
    const auto data = exact_copy(coded, coded.size());
    range_decoder d;
    start_range_decoder(d, data.get(), coded.size());
    for (size_t i = 0; i < n; ++i) {
      if (i == switch_at) switch_range_to_residual(d);
      ASSERT_EQ(range_decode_bit(d, ds[i].prob), ds[i].symbol) << i;
    }
    EXPECT_EQ(d.next, data.get() + coded.size());
    EXPECT_EQ(d.overrun, 0u);
  }
}

// Truncated and empty partitions decode without reading past their end and
// report the overrun.
TEST(RangeDecoder, ShortPartitionsOverrun) {
  std::mt19937 rng(23);
  std::vector<decision> ds;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t p = testing_entropy::random_prob(rng);
    ds.push_back({p, testing_entropy::random_symbol(rng, p)});
  }
  const bytes coded = encode_decisions(ds, SIZE_MAX);
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{2}, size_t{3}, coded.size() / 2, coded.size() - 1}) {
    SCOPED_TRACE(size);
    const auto data = exact_copy(coded, size);
    range_decoder d;
    start_range_decoder(d, data.get(), size);
    EXPECT_EQ(d.overrun, size < 3 ? 1u : 0u);
    for (const decision& x : ds) range_decode_bit(d, x.prob);
    EXPECT_EQ(d.overrun, 1u);
    EXPECT_EQ(d.next, data.get() + size);
  }
  // A null partition of no bytes behaves the same.
  range_decoder d;
  start_range_decoder(d, nullptr, 0);
  EXPECT_EQ(d.overrun, 1u);
  EXPECT_EQ(d.value, 0u);
  EXPECT_EQ(range_decode_bit(d, 100), symbol_low);
}

// Damaged bytes decode to something, within bounds, without hanging.
TEST(RangeDecoder, ArbitraryBytesStayInBounds) {
  std::mt19937 rng(29);
  for (int trial = 0; trial < 50; ++trial) {
    bytes junk(1 + rng() % 64);
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    const auto data = exact_copy(junk, junk.size());
    range_decoder d;
    start_range_decoder(d, data.get(), junk.size());
    for (int i = 0; i < 1000; ++i) {
      range_decode_bit(d, testing_entropy::random_prob(rng));
      ASSERT_GE(d.range, range_floor);
      ASSERT_LE(d.range, range_start);
    }
    EXPECT_EQ(d.overrun, 1u);
  }
}

}  // namespace
}  // namespace vuk
