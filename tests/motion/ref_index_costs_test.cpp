// The reference-index contexts of a thread (reset, adaptation, the index
// cost), the pricing and pruning of a block's searched references, and the
// joining of two blocks' reference lists.
#include "motion/ref_index_costs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vuk;

TEST(RefIndexContexts, ResetToEvenOddsAndNoUse) {
  std::unique_ptr<motion_analysis_context> c{new motion_analysis_context{}};
  for (int i = 0; i < 16; ++i)
    c->block_search.ref_index_contexts[i] = {static_cast<uint16_t>(9 + i), 112};
  c->block_search.ref_count = 5;
  reset_ref_index_contexts(c.get());
  for (const ref_index_context& rc : c->block_search.ref_index_contexts) {
    EXPECT_EQ(rc.prob, 2048);
    EXPECT_EQ(rc.count, 0);
  }
  EXPECT_EQ(c->block_search.ref_count, 5);
}

block_ref_list make_list(std::vector<uint8_t> refs, uint8_t chosen = 0xEE) {
  block_ref_list l{};
  l.count = static_cast<uint8_t>(refs.size());
  for (size_t i = 0; i < refs.size(); ++i) l.refs[i] = refs[i];
  if (refs.size() < 7) chosen_ref(l) = chosen;
  return l;
}

std::vector<uint8_t> entries(const block_ref_list& l) {
  return std::vector<uint8_t>(l.refs, l.refs + l.count);
}

TEST(MergeRefLists, Examples) {
  struct merge_case {
    std::vector<uint8_t> a, b, out;
  };
  const merge_case cases[] = {
      {{0, 2, 5}, {0, 5, 7}, {0, 2, 5, 7}},
      // A list holding reference 0 alone copies the other.
      {{0}, {0, 3, 9, 4}, {0, 3, 9, 4}},
      {{0, 3, 9, 4}, {0}, {0, 3, 9, 4}},
      {{0}, {0}, {0}},
      {{0}, {}, {}},
      // Two empty lists give reference 0.
      {{}, {}, {0}},
      {{}, {0, 6}, {0, 6}},
      // Alternating, a first; the longer list's rest follows.
      {{0, 1, 2, 3}, {0, 4}, {0, 1, 4, 2, 3}},
      {{0, 4}, {0, 1, 2, 3}, {0, 4, 1, 2, 3}},
      // Stops at seven entries.
      {{0, 1, 2, 3}, {0, 4, 5, 6}, {0, 1, 4, 2, 5, 3, 6}},
      {{0, 1, 2, 3, 4, 5, 6}, {0, 7, 8, 9, 10, 11, 12}, {0, 1, 7, 2, 8, 3, 9}},
      {{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
  };
  for (const merge_case& mc : cases) {
    const block_ref_list a = make_list(mc.a), b = make_list(mc.b);
    block_ref_list out = make_list({9, 9, 9, 9, 9, 9, 9});
    merge_ref_lists(&out, &a, &b);
    EXPECT_EQ(entries(out), mc.out) << "a " << mc.a.size() << " b " << mc.b.size();
    EXPECT_EQ(out.refs[0], 0);
  }
}

// --- Index costs and the pruning of a block's list --------------------------

struct index_rig {
  std::unique_ptr<block_search_context> c{new block_search_context{}};
  index_rig(int32_t refs, uint32_t lambda) {
    for (ref_index_context& rc : c->ref_index_contexts) rc = {2048, 0};
    c->ref_count = refs;
    c->block_lambda = lambda;
  }
  ref_index_context& at(int i) { return c->ref_index_contexts[i]; }
};

// The cost of a symbol of probability k / 1024 in 1/1024 bit, from its
// definition; entry 0 equals entry 1.
uint32_t definition_bits(uint32_t k) {
  return k == 0 ? 10240u : static_cast<uint32_t>(std::lround(1024.0 * std::log2(1024.0 / k)));
}

// The index cost written out from its definition: r high symbols on contexts
// 0..r-1, the low symbol on context r unless r is the last index; the scaled
// sum times lambda in unsigned 32-bit arithmetic.
uint32_t definition_index_cost(const block_search_context& c, int r) {
  if (c.ref_count <= 1) return 0;
  int64_t s = 0;
  for (int i = 0; i < r; ++i) s += definition_bits(1024 - (c.ref_index_contexts[i].prob >> 2));
  if (r < c.ref_count - 1) s += definition_bits(c.ref_index_contexts[r].prob >> 2);
  const int64_t scaled = (48 * s + 256) >> 9;
  const uint64_t product = static_cast<uint64_t>(scaled) * c.block_lambda + 128;
  return static_cast<uint32_t>(product & 0xFFFFFFFFu) >> 8;
}

TEST(RefIndexCosts, WorkedValuesOnFreshContexts) {
  // A fresh context costs one bit (1024) for either symbol.
  struct cost_case {
    int32_t refs, r;
    uint32_t lambda, cost;
  };
  const cost_case cases[] = {
      {1, 0, 256, 0},   // one reference: no cost
      {2, 0, 256, 96},  // S = 1024: (48 S + 256) >> 9 = 96
      {2, 1, 256, 96},  // the last index: one high symbol, no terminator
      {3, 0, 256, 96},  // one low symbol on context 0
      {3, 1, 256, 192},
      {3, 2, 256, 192},  // two high symbols, no terminator
      {4, 2, 256, 288},
      {16, 15, 256, 1440},
      {16, 14, 256, 1440},
      {3, 0, 300, 113},  // (96 * 300 + 128) >> 8
      {3, 0, 0, 0},
      {3, 0, 0xFFFFFFFFu, 0},           // 96 x lambda + 128 wraps to 32
      {3, 1, 0x01000000u, 0x00C00000},  // 192 x 2^24 + 128: no wrap yet
      {3, 1, 0x02000000u, 0x00800000},  // 192 x 2^25 wraps to 2^31
  };
  for (const cost_case& k : cases) {
    index_rig rig(k.refs, k.lambda);
    SCOPED_TRACE(testing::Message() << k.refs << " refs, index " << k.r << ", lambda " << k.lambda);
    EXPECT_EQ(ref_index_cost(*rig.c, k.r), k.cost);
  }
}

TEST(RefIndexCosts, MatchTheDefinitionOverRandomContexts) {
  std::mt19937 rng(75);  // 32-bit draws
  for (int trial = 0; trial < 4000; ++trial) {
    const int32_t refs = 1 + static_cast<int32_t>(rng() % 16);
    const uint32_t lambdas[] = {static_cast<uint32_t>(rng() % 4096), static_cast<uint32_t>(rng()),
                                0xFFFFFFFFu, 1};
    index_rig rig(refs, lambdas[trial % 4]);
    for (int i = 0; i < 16; ++i)
      rig.at(i) = {static_cast<uint16_t>(9 + rng() % 4079), static_cast<uint16_t>(rng() % 113)};
    const int32_t r = static_cast<int32_t>(rng() % refs);
    ASSERT_EQ(ref_index_cost(*rig.c, r), definition_index_cost(*rig.c, r))
        << refs << " refs, index " << r << ", lambda " << rig.c->block_lambda;
    // add_ref_index_costs adds the same amounts, with wrap-around, before
    // it adapts anything.
    if (r == 0) continue;
    block_ref_list list = make_list({0, static_cast<uint8_t>(r)});
    const uint32_t start[2] = {static_cast<uint32_t>(rng() | 0xFFFF0000u),
                               static_cast<uint32_t>(rng())};
    uint32_t costs[2] = {start[0], start[1]};
    const uint32_t expected[2] = {start[0] + definition_index_cost(*rig.c, 0),
                                  start[1] + definition_index_cost(*rig.c, r)};
    add_ref_index_costs(rig.c.get(), costs, &list);
    EXPECT_EQ(costs[0], expected[0]);
    EXPECT_EQ(costs[1], expected[1]);
  }
}

// With lambda 0 no index cost is added; the list is cut by the search costs.
TEST(AddRefIndexCosts, KeepsCutsAndChooses) {
  struct prune_case {
    std::vector<uint8_t> list;
    std::vector<uint32_t> costs;
    std::vector<uint8_t> out;
    uint8_t best;
  };
  const prune_case cases[] = {
      // Five kept entries cut to three: reference 0, then the two cheapest.
      {{0, 4, 2, 6, 3}, {100, 90, 80, 80, 95}, {0, 2, 6}, 2},
      // An entry dearer than reference 0 is dropped; equal ones are kept.
      {{0, 4, 2, 6, 3, 5}, {100, 90, 100, 80, 95, 101}, {0, 6, 4}, 6},
      {{0, 3, 1, 2}, {10, 5, 5, 5}, {0, 3, 1}, 3},  // ties keep their list order
      {{0, 1, 2}, {50, 50, 50}, {0, 1, 2}, 0},      // reference 0 wins every tie
      {{0, 5, 7}, {100, 60, 101}, {0, 5}, 5},
      {{0, 5, 7}, {100, 101, 102}, {0}, 0},
      {{0, 3}, {100, 100}, {0, 3}, 0},
      {{0, 3}, {100, 99}, {0, 3}, 3},
      // Seven entries of a merge, the last in byte 7.
      {{0, 1, 2, 3, 4, 5, 6}, {10, 9, 8, 7, 6, 5, 4}, {0, 6, 5}, 6},
      {{0}, {100}, {0}, 0},
      {{}, {100}, {0}, 0},
      // Unsigned comparisons.
      {{0, 1, 2}, {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu}, {0, 1}, 1},
  };
  for (const prune_case& k : cases) {
    index_rig rig(16, 0);
    block_ref_list list = make_list(k.list);
    std::vector<uint32_t> costs = k.costs;
    add_ref_index_costs(rig.c.get(), costs.data(), &list);
    SCOPED_TRACE(testing::Message()
                 << "list of " << k.list.size() << ", first cost " << k.costs[0]);
    EXPECT_EQ(entries(list), k.out);
    EXPECT_EQ(chosen_ref(list), k.best);
    EXPECT_EQ(costs, k.costs);  // lambda 0: unchanged, and never reordered
  }
}

// The contexts adapt to the chosen reference: high symbols below it, the low
// symbol on its own context unless it is the last index. A fresh context
// goes to 3105 on the low symbol and 991 on the high one.
TEST(AddRefIndexCosts, AdaptsTheContextsToTheBest) {
  struct adapt_case {
    int32_t refs;
    std::vector<uint8_t> list;
    std::vector<uint32_t> costs;
    std::vector<uint16_t> probs;  // contexts 0.. afterwards; the rest fresh
  };
  const adapt_case cases[] = {
      {1, {0}, {7}, {}},  // one reference: nothing changes
      {1, {}, {7}, {}},
      {2, {0}, {7}, {3105}},  // count 0 or 1: context 0 takes the low symbol
      {2, {}, {7}, {3105}},
      {3, {0, 2}, {100, 50}, {991, 991}},  // the last index: no terminator
      {3, {0, 1}, {100, 50}, {991, 3105}},
      {8, {0, 5, 2}, {100, 90, 80}, {991, 991, 3105}},
      {8, {0, 5, 2}, {100, 100, 100}, {3105}},
  };
  for (const adapt_case& k : cases) {
    index_rig rig(k.refs, 0);
    block_ref_list list = make_list(k.list);
    std::vector<uint32_t> costs = k.costs;
    add_ref_index_costs(rig.c.get(), costs.data(), &list);
    SCOPED_TRACE(testing::Message() << k.refs << " refs, list of " << k.list.size());
    for (int i = 0; i < 16; ++i) {
      const bool touched = i < static_cast<int>(k.probs.size());
      EXPECT_EQ(rig.at(i).prob, touched ? k.probs[i] : 2048) << "context " << i;
      EXPECT_EQ(rig.at(i).count, touched ? 1 : 0) << "context " << i;
    }
    if (k.list.size() <= 1) {
      EXPECT_EQ(entries(list), std::vector<uint8_t>{0});
    }
  }
}

// One reference: no cost on any entry, and no context changes.
TEST(AddRefIndexCosts, OneReferenceAddsNothing) {
  index_rig rig(1, 5000);
  block_ref_list list = make_list({0});
  uint32_t cost = 1234;
  add_ref_index_costs(rig.c.get(), &cost, &list);
  EXPECT_EQ(cost, 1234u);
  EXPECT_EQ(entries(list), std::vector<uint8_t>{0});
  EXPECT_EQ(chosen_ref(list), 0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(rig.at(i).count, 0);
}

// The index cost decides: a reference searched a little cheaper loses to
// reference 0 once its longer index is priced.
TEST(AddRefIndexCosts, IndexCostsEnterTheComparison) {
  index_rig rig(4, 256);  // index 0 costs 96, index 3 costs 288
  block_ref_list list = make_list({0, 3});
  uint32_t costs[2] = {1000, 900};
  add_ref_index_costs(rig.c.get(), costs, &list);
  EXPECT_EQ(costs[0], 1096u);
  EXPECT_EQ(costs[1], 1188u);
  EXPECT_EQ(entries(list), std::vector<uint8_t>{0});
  EXPECT_EQ(chosen_ref(list), 0);
}

// A context that has seen 112 symbols moves a sixty-fourth of the way to
// 4150 (low symbol) or 9 (high symbol), flooring, and stays within 9..4087.
TEST(AdaptRefIndexContexts, SlowStepAtFullCount) {
  struct step_case {
    uint16_t p;
    int32_t r;  // with two references: 0 codes the low symbol, 1 the high one
    uint16_t after;
  };
  const step_case cases[] = {{1000, 0, 1049}, {1000, 1, 984}, {4087, 0, 4087}, {4086, 0, 4087},
                             {9, 1, 9},       {10, 1, 9},     {2048, 0, 2080}, {2048, 1, 2016}};
  for (const step_case& k : cases) {
    index_rig rig(2, 0);
    rig.at(0) = {k.p, 112};
    adapt_ref_index_contexts(rig.c.get(), k.r);
    EXPECT_EQ(rig.at(0).prob, k.after) << k.p << " index " << k.r;
    EXPECT_EQ(rig.at(0).count, 112);
  }
}

}  // namespace
