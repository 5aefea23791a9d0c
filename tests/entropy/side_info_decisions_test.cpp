#include "entropy/side_info_decisions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "entropy/bit_cost.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"

namespace vuk {
namespace {

using encode_fn = void (*)(side_info_state&, range_encoder&, uint32_t, uint32_t);
using decode_fn = uint32_t (*)(side_info_state&, range_decoder&, uint32_t);
using cost_fn = uint32_t (*)(const side_info_state&, uint32_t, uint32_t);

// Each set as the Part lays it out: where it starts among the 257,386
// contexts and the size of each of its levels, finest first (a coarser
// level of size n is indexed by index & (n - 1)).
struct set_under_test {
  const char* name;
  uint32_t start;
  std::vector<uint32_t> level_sizes;
  encode_fn encode;
  decode_fn decode;
  cost_fn cost;  // none for R
};

const set_under_test sets[7] = {
    {"A", 0, {65536, 4096, 256, 32}, encode_bit_set_a, decode_bit_set_a, bit_cost_set_a},
    {"C1", 69920, {131072, 8192, 512, 32}, encode_bit_set_c1, decode_bit_set_c1, bit_cost_set_c1},
    {"C2", 209728, {2048, 512, 32, 2}, encode_bit_set_c2, decode_bit_set_c2, bit_cost_set_c2},
    {"C3", 212322, {32768, 4096, 512, 32}, encode_bit_set_c3, decode_bit_set_c3, bit_cost_set_c3},
    {"C4", 249730, {2048, 128, 16}, encode_bit_set_c4, decode_bit_set_c4, bit_cost_set_c4},
    {"B", 251922, {1024, 64, 8}, encode_bit_set_b, decode_bit_set_b, bit_cost_set_b},
    {"R", 253018, {4096, 256, 16}, encode_bit_set_r, decode_bit_set_r, nullptr},
};

std::unique_ptr<side_info_state> fresh_state() {
  auto s = std::make_unique<side_info_state>();
  reset_contexts(s->contexts, side_info_context_count);
  return s;
}

bool same_contexts(const side_info_state& a, const side_info_state& b) {
  return std::memcmp(a.contexts, b.contexts, sizeof(a.contexts)) == 0;
}

// One low symbol at the highest fine index of each set changes exactly the
// context of each of its levels, where the Part places them, to the state
// after one low symbol.
TEST(SideInfoDecisions, EachSetCodesWhereThePartPlacesIt) {
  std::vector<uint8_t> out(64);
  for (const set_under_test& t : sets) {
    SCOPED_TRACE(t.name);
    auto s = fresh_state();
    range_encoder e;
    start_range_encoder(e, out.data(), out.size());
    const uint32_t index = t.level_sizes[0] - 1;
    t.encode(*s, e, index, symbol_low);
    std::vector<uint32_t> want;
    uint32_t at = t.start;
    for (uint32_t n : t.level_sizes) {
      want.push_back(at + (index & (n - 1)));
      at += n;
    }
    std::vector<uint32_t> changed;
    for (uint32_t i = 0; i < side_info_context_count; ++i) {
      const adaptive_context c = s->contexts[i];
      if (c.prob != context_prob_reset || c.count != 0) {
        changed.push_back(i);
        EXPECT_EQ(c.prob, 3105);
        EXPECT_EQ(c.count, 1);
      }
    }
    EXPECT_EQ(changed, want);
  }
}

// Random decisions over every set, interleaved on one range encoder, read
// back with the decoder's calls: the same symbols, the partition consumed
// to its last byte, and equal contexts on both sides. Indices come from a
// few hot ones (so fine levels reach ten symbols and are seeded) and from
// everywhere.
TEST(SideInfoDecisions, RandomSequencesRoundTrip) {
  std::mt19937 rng(74);
  struct decision {
    uint8_t set;
    uint32_t index;
    uint32_t symbol;
  };
  std::vector<decision> decisions;
  std::vector<std::vector<uint32_t>> hot(7);
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 12; ++j) hot[k].push_back(rng() % sets[k].level_sizes[0]);
  for (int n = 0; n < 200000; ++n) {
    const uint8_t k = static_cast<uint8_t>(rng() % 7);
    const uint32_t index =
        rng() % 4 ? hot[k][rng() % hot[k].size()] : rng() % sets[k].level_sizes[0];
    // A skew per index, so contexts move away from one half.
    const bool low = (rng() % 16) < (index % 13) + 2;
    decisions.push_back({k, index, low ? symbol_low : symbol_high});
  }
  std::vector<uint8_t> out(decisions.size() + 64);
  auto enc = fresh_state();
  range_encoder e;
  start_range_encoder(e, out.data(), out.size());
  for (const decision& d : decisions) sets[d.set].encode(*enc, e, d.index, d.symbol);
  flush_range_encoder(e);
  ASSERT_EQ(e.overflow, 0u);
  const size_t size = static_cast<size_t>(range_encoder_bytes(e));

  // An exact-size copy: a read past the end would show.
  std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
  std::memcpy(data.get(), out.data(), size);
  auto dec = fresh_state();
  range_decoder d;
  start_range_decoder(d, data.get(), size);
  size_t wrong = 0;
  for (const decision& x : decisions) wrong += sets[x.set].decode(*dec, d, x.index) != x.symbol;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(d.next, data.get() + size);
  EXPECT_EQ(d.overrun, 0u);
  EXPECT_TRUE(same_contexts(*enc, *dec));
}

// After a reset every estimate is one bit, 1024, for either symbol.
TEST(SideInfoDecisions, CostAfterResetIsOneBit) {
  auto s = fresh_state();
  std::mt19937 rng(3);
  for (const set_under_test& t : sets) {
    if (!t.cost) continue;
    for (int n = 0; n < 20; ++n) {
      const uint32_t index = rng() % t.level_sizes[0];
      EXPECT_EQ(t.cost(*s, index, symbol_low), 1024u) << t.name;
      EXPECT_EQ(t.cost(*s, index, symbol_high), 1024u) << t.name;
    }
  }
  EXPECT_EQ(bit_cost_set_b_zero(*s, 17), 1024u);
}

// Fine indices that differ only above bit 4 share the coarsest context of
// sets A, C1 and C3 (mask 0x1F) until a fine context has seen ten symbols;
// an index that differs in bit 0 does not. The estimates read the context
// that would code, and a 0 of set B costs what bit_cost_set_b prices.
TEST(SideInfoDecisions, CoarsestContextSharedAboveBitFour) {
  std::vector<uint8_t> out(64);
  for (int k : {0, 1, 3}) {
    const set_under_test& t = sets[k];
    SCOPED_TRACE(t.name);
    auto s = fresh_state();
    range_encoder e;
    start_range_encoder(e, out.data(), out.size());
    const uint32_t i = 0x45;
    for (int n = 0; n < 5; ++n) t.encode(*s, e, i, symbol_low);
    const uint32_t shared = t.cost(*s, i ^ 0x20, symbol_low);
    EXPECT_LT(shared, 1024u);
    EXPECT_EQ(shared, t.cost(*s, i, symbol_low));
    EXPECT_EQ(t.cost(*s, i ^ 0x1A0, symbol_high), t.cost(*s, i, symbol_high));
    EXPECT_EQ(t.cost(*s, i ^ 1, symbol_low), 1024u);
  }
  // Set C2's coarsest level has two contexts: the component alone.
  auto s = fresh_state();
  range_encoder e;
  start_range_encoder(e, out.data(), out.size());
  for (int n = 0; n < 5; ++n) encode_bit_set_c2(*s, e, 0, symbol_high);
  EXPECT_EQ(bit_cost_set_c2(*s, 0x7FE, symbol_high), bit_cost_set_c2(*s, 0, symbol_high));
  EXPECT_EQ(bit_cost_set_c2(*s, 1, symbol_high), 1024u);
  for (int n = 0; n < 3; ++n) encode_bit_set_b(*s, e, 9, symbol_low);
  EXPECT_EQ(bit_cost_set_b_zero(*s, 9), bit_cost_set_b(*s, 9, symbol_high));
  EXPECT_GT(bit_cost_set_b_zero(*s, 9), 1024u);
}

}  // namespace
}  // namespace vuk
