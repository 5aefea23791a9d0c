/*
 * Tests binary coding through context sets whose fine table is backed by smaller, shared tables. A
 * decision takes its probability from the finest level that has seen ten symbols, or from the
 * coarsest if none has; that level and the finer ones then adapt, and a finer level just reaching
 * ten may be reseeded from the coding one. A small three-level set checks these rules with a coder
 * that only records the probability it gets. The twelve plane sets are then checked for layout,
 * coded and decoded through the range coder, and compared with a fixed byte stream.
 */
#include "entropy/context_backoff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "entropy/bit_cost.h"
#include "entropy/plane_context_sets.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "tests/entropy/golden_stream.h"

namespace vuk {
namespace {

constexpr uint32_t L = symbol_low, H = symbol_high;

// Codes with whatever probability it is given and remembers it.
struct recording {
  // The tests using this coder expect contexts to change after each decision, so the flag must
  // stay true.
  static constexpr bool adapts = true;
  uint32_t symbol;
  // Points at a variable of the caller, which must outlive the call: the coder is passed as a
  // temporary and its code() is const, so the probability can't be kept in a member.
  uint32_t* seen;
  uint32_t code(uint32_t p) const {
    *seen = p;
    return symbol;
  }
};

// The nonzero offset shows up code that forgets to add it. The two masks give coarse tables of 16
// and 4 contexts, so the set takes 64 + 16 + 4 = 84 and ends at 91.
constexpr context_set small_set = make_context_set(7, 64, {0xF, 0x3});

TEST(ContextBackoff, SetLayout) {
  EXPECT_EQ(small_set.levels, 3u);
  EXPECT_EQ(small_set.level_offset[0], 7u);
  EXPECT_EQ(small_set.level_offset[1], 7u + 64);
  EXPECT_EQ(small_set.level_offset[2], 7u + 64 + 16);
  EXPECT_EQ(small_set.size, 64u + 16 + 4);
  EXPECT_EQ(small_set.end(), 7u + 84);
  // Starts where small_set ends; its size is 8 fine contexts plus 0x1 + 1 = 2 coarse ones.
  constexpr context_set next = follow_context_set(small_set, 8, {0x1});
  EXPECT_EQ(next.offset, small_set.end());
  EXPECT_EQ(next.size, 10u);
}

// Which level codes, which levels adapt and which are seeded, for the chain
// of fine index 45 (middle index 13, coarsest index 1) of a three-level set.
TEST(ContextBackoff, LevelsTable) {
  struct row {
    const char* what;
    uint16_t count[3];  // fine, middle, coarsest
    uint32_t symbol;
    uint32_t coding;
    bool seeded[2];  // fine, middle
  };
  // Counts are those before the decision, so a 9 becomes 10 during it. Seeding runs from the
  // coding level towards the fine one and stops at the first level that doesn't reach ten: {9, 5,
  // 20} seeds nothing, although the fine count gets to 10.
  const row rows[] = {
      {"fresh set: the coarsest codes at count 0", {0, 0, 0}, L, 2, {false, false}},
      {"fresh set, high symbol", {0, 0, 0}, H, 2, {false, false}},
      {"fine and middle reach ten together: both seeded", {9, 9, 20}, L, 2, {true, true}},
      {"middle reaches ten: seeded, fine not", {5, 9, 20}, H, 2, {false, true}},
      {"fine reaches ten but the middle does not: walk stops", {9, 5, 20}, L, 2, {false, false}},
      {"fine has seen ten: codes alone", {10, 0, 0}, L, 0, {false, false}},
      {"middle codes, coarsest untouched", {3, 12, 0}, H, 1, {false, false}},
      {"fine seeded from the middle", {9, 12, 30}, L, 1, {true, false}},
      {"all reach ten at once", {9, 9, 9}, L, 2, {true, true}},
      {"coarsest at the count limit", {0, 0, 112}, H, 2, {false, false}},
  };
  const uint32_t index = 45;
  const uint32_t at[3] = {small_set.level_offset[0] + 45, small_set.level_offset[1] + 13,
                          small_set.level_offset[2] + 1};
  // Distinct probabilities, so that the one the coder sees identifies the level it came from.
  const uint16_t probs[3] = {1000, 2000, 3000};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Filler contexts lie before the set, between the chain's entries and five past the end, so
    // that a write to a wrong offset is noticed.
    std::vector<adaptive_context> group(small_set.end() + 5, adaptive_context{1234, 3});
    for (int j = 0; j < 3; ++j) group[at[j]] = {probs[j], r.count[j]};
    const std::vector<adaptive_context> before = group;

    // The estimate reads the coding level and changes nothing.
    EXPECT_EQ(bit_cost_in_set(group.data(), small_set, index, r.symbol),
              symbol_bit_cost(probs[r.coding], r.symbol));
    EXPECT_EQ(std::memcmp(group.data(), before.data(), group.size() * sizeof(adaptive_context)), 0);

    uint32_t seen = 0;
    EXPECT_EQ(code_in_set(group.data(), small_set, index, recording{r.symbol, &seen}), r.symbol);
    EXPECT_EQ(seen, probs[r.coding]);

    adaptive_context expect[3];
    // Only the coding level and the finer ones adapt. With counts {3, 12, 0} the middle codes, so
    // levels 0 and 1 adapt and the coarsest keeps its state.
    for (uint32_t j = 0; j < 3; ++j) {
      expect[j] = before[at[j]];
      if (j <= r.coding) adapt_context(expect[j], r.symbol);
    }
    // Must follow the adaptation loop: seeding takes the coding level's state after it has learned
    // this symbol, not before.
    for (uint32_t j = 0; j < 2; ++j) {
      if (r.seeded[j]) reseed_context(expect[j], expect[r.coding]);
    }
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(group[at[j]].prob, expect[j].prob) << "level " << j;
      EXPECT_EQ(group[at[j]].count, expect[j].count) << "level " << j;
    }
    // Nothing else moves.
    for (size_t k = 0; k < group.size(); ++k) {
      if (k == at[0] || k == at[1] || k == at[2]) continue;
      ASSERT_EQ(group[k].prob, 1234) << k;
      ASSERT_EQ(group[k].count, 3) << k;
    }
  }
}

// Fine indices that differ only above the coarse masks share the coarser
// contexts: the symbols of one teach the coarse levels that code for the other.
TEST(ContextBackoff, SharedCoarseLevels) {
  std::vector<adaptive_context> group(small_set.end());
  reset_contexts(group.data(), group.size());
  // 0x35 & 0xF = 5 and 0x35 & 0x3 = 1, the same as for 0x05; only the fine contexts differ.
  const uint32_t a = 0x05, b = 0x35;  // middle index 5 and coarsest index 1 for both
  uint32_t seen = 0;
  // The coarsest level codes all ten, since every count is below ten before each decision; the
  // tenth brings all three levels to 10.
  for (int i = 0; i < 10; ++i) code_in_set(group.data(), small_set, a, recording{L, &seen});
  // A copy, because the next decision adapts this context and the check needs the probability from
  // before it.
  const adaptive_context middle = group[small_set.level_offset[1] + 5];
  EXPECT_EQ(middle.count, 10);
  // b's fine context has count 0 and the shared middle one has 10, so the middle codes and the
  // coarsest is left out.
  code_in_set(group.data(), small_set, b, recording{H, &seen});
  EXPECT_EQ(seen, middle.prob);
  EXPECT_EQ(group[small_set.level_offset[0] + b].count, 1);
  EXPECT_EQ(group[small_set.level_offset[1] + 5].count, 11);
  EXPECT_EQ(group[small_set.level_offset[2] + 1].count, 10);  // not used by b's decision
}

TEST(ContextBackoff, PlaneSets) {
  struct row {
    const context_set* set;
    uint32_t fine_size;
    std::vector<uint32_t> masks;
  };
  // Rows follow the order of plane_context_sets. Each mask stands for a coarse table of mask + 1
  // contexts, so the first set takes 16384 + 1024 + 64 + 4 = 17476, which is the next set's
  // offset.
  const row rows[] = {
      {&split_contexts, 16384, {0x3FF, 0x3F, 0x3}},
      {&group_contexts, 4096, {0x1FF, 0x3F, 0x3}},
      {&inter_vert4_contexts, 4096, {0x1FF, 0x3F, 0x3}},
      {&mode_zero_contexts, 32768, {0x7FF, 0x7F, 0x7}},
      {&mode_pair_contexts, 32768, {0x3FF, 0x1F}},
      {&mode_high_contexts, 32768, {0x7FF, 0x7F, 0x7}},
      {&qbase_step_contexts, 8192, {0x7F, 0x3F}},
      {&qbase_contexts, 24576, {0xFFF, 0xFF, 0x3}},
      {&value_level_contexts, 131072, {0x1FFF, 0x1FF, 0x1F, 0x7}},
      {&value_sign_contexts, 8192, {0x1FF, 0x1F, 0x1}},
      {&value_exponent_contexts, 32768, {0x7FF, 0xFF, 0x1F}},
      {&value_mantissa_contexts, 8192, {0x1FF, 0x1F}},
  };
  // Carries the expected offset from set to set, so a gap or an overlap fails at the set where it
  // begins.
  uint32_t next = 0;
  for (size_t k = 0; k < 12; ++k) {
    const row& r = rows[k];
    SCOPED_TRACE(k);
    EXPECT_EQ(plane_context_sets[k], r.set);
    EXPECT_EQ(r.set->offset, next);
    EXPECT_EQ(r.set->fine_size, r.fine_size);
    ASSERT_EQ(r.set->levels, r.masks.size() + 1);
    uint32_t at = next + r.fine_size;
    for (size_t j = 0; j < r.masks.size(); ++j) {
      EXPECT_EQ(r.set->mask[j + 1], r.masks[j]);
      EXPECT_EQ(r.set->level_offset[j + 1], at);
      at += r.masks[j] + 1;
    }
    EXPECT_EQ(r.set->end(), at);
    next = at;
  }
  EXPECT_EQ(next, 360266u);
  EXPECT_EQ(plane_context_count, 360266u);
}

// Long random sequences over all twelve sets, coded and decoded back: the
// same symbols, the same final contexts on both sides, every byte consumed,
// with the residual switch in the middle.
TEST(ContextBackoff, RoundTripOverChainedSets) {
  std::mt19937 rng(41);
  std::unique_ptr<adaptive_context[]> enc(new adaptive_context[plane_context_count]);
  std::unique_ptr<adaptive_context[]> dec(new adaptive_context[plane_context_count]);
  for (int trial = 0; trial < 4; ++trial) {
    SCOPED_TRACE(trial);
    reset_contexts(enc.get(), plane_context_count);
    reset_contexts(dec.get(), plane_context_count);
    // Each (set, index) has a hidden probability: realistic for most, extreme
    // for a share, so that contexts reach both limits.
    const uint32_t n = 200000;
    std::vector<uint32_t> set_of(n), index_of(n), symbol_of(n);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t k = rng() % 12;
      const context_set& s = *plane_context_sets[k];
      // Mostly a few hot indices per set, sometimes anywhere in the table.
      const uint32_t index = rng() % 8 ? (rng() % 64) * 37 % s.fine_size : rng() % s.fine_size;
      // A hash of index and set, not a random draw: each context must meet the same bias at every
      // visit to drift towards a limit. The shift leaves 12 bits, so p is 40 to 4039 before two in
      // five hashes are sent to an extreme.
      const uint32_t h = (index * 2654435761u + k * 40503u) >> 20;
      uint32_t p = 40 + h % 4000;
      if (h % 5 == 0) p = 1;
      if (h % 5 == 1) p = 4095;
      set_of[i] = k;
      index_of[i] = index;
      // p is the chance of the low symbol out of 4096, the same sense as a context's probability.
      symbol_of[i] = rng() % 4096 < p ? L : H;
    }
    std::vector<uint8_t> buf(2 * n);
    range_encoder e;
    start_range_encoder(e, buf.data(), buf.size());
    for (uint32_t i = 0; i < n; ++i) {
      if (i == n / 2) switch_range_to_residual(e);
      encode_in_set(e, enc.get(), *plane_context_sets[set_of[i]], index_of[i], symbol_of[i]);
    }
    flush_range_encoder(e);
    ASSERT_EQ(e.overflow, 0u);
    const size_t size = static_cast<size_t>(e.out - e.start);
    // An allocation of exactly the coded size, so that a memory checker can catch a read past the
    // last byte.
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    std::memcpy(data.get(), buf.data(), size);
    range_decoder d;
    start_range_decoder(d, data.get(), size);
    for (uint32_t i = 0; i < n; ++i) {
      // Has to come before the same decision as in the encoder; from there on both sides must
      // split the interval alike.
      if (i == n / 2) switch_range_to_residual(d);
      // Stops at the first mismatch, because a wrong symbol also adapts the wrong way and spoils
      // all later ones.
      ASSERT_EQ(decode_in_set(d, dec.get(), *plane_context_sets[set_of[i]], index_of[i]),
                symbol_of[i])
          << i;
    }
    EXPECT_EQ(d.next, data.get() + size);
    EXPECT_EQ(d.overrun, 0u);
    EXPECT_EQ(std::memcmp(enc.get(), dec.get(), plane_context_count * sizeof(adaptive_context)), 0);
    // Each trial has to drive some context to both limits; otherwise the range checks below would
    // pass without the limits being tried.
    bool at_min = false, at_max = false;
    for (uint32_t i = 0; i < plane_context_count; ++i) {
      ASSERT_GE(enc[i].prob, prob_min);
      ASSERT_LE(enc[i].prob, prob_max);
      at_min |= enc[i].prob == prob_min;
      at_max |= enc[i].prob == prob_max;
    }
    EXPECT_TRUE(at_min && at_max);
  }
}

// Pins the exact bytes. A round trip can't notice a change made alike in encoder and decoder, but
// this comparison does.
TEST(ContextBackoff, GoldenStream) {
  std::unique_ptr<adaptive_context[]> group(new adaptive_context[plane_context_count]);
  reset_contexts(group.get(), plane_context_count);
  std::vector<uint8_t> buf(4096);
  range_encoder e;
  start_range_encoder(e, buf.data(), buf.size());
  for (uint32_t i = 0; i < testing_entropy::golden_length; ++i) {
    if (i == testing_entropy::golden_switch_at) switch_range_to_residual(e);
    const testing_entropy::golden_step s = testing_entropy::golden_step_at(i);
    encode_in_set(e, group.get(), *s.set, s.index, s.symbol);
  }
  flush_range_encoder(e);
  // Cuts the buffer to the bytes written, so the comparison covers the length as well.
  buf.resize(static_cast<size_t>(e.out - e.start));
  EXPECT_EQ(buf, std::vector<uint8_t>(std::begin(testing_entropy::golden_bytes),
                                      std::end(testing_entropy::golden_bytes)));
  EXPECT_TRUE(testing_entropy::decode_golden_stream());
}

}  // namespace
}  // namespace vuk
