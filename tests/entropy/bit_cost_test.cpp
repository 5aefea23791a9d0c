/*
 * Checks the estimated costs, in units of 1/1024 bit, from the table up to whole context sets.
 * Table entries are held against the logarithm they round, single symbols against fixed costs, and
 * set estimates against the entry for the context that would code.
 */
#include "entropy/bit_cost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "entropy/plane_context_sets.h"

namespace vuk {
namespace {

TEST(BitCost, Table) {
  const struct {
    int i;
    uint16_t cost;
  } spots[] = {{0, 10240},  {1, 10240}, {2, 9216}, {3, 8617},
               {512, 1024}, {1021, 4},  {1022, 3}, {1023, 1}};
  for (const auto& s : spots) EXPECT_EQ(bit_cost_table[s.i], s.cost) << s.i;
  // Starts at 1 because the logarithm is infinite at 0; entry 0 shares entry 1's cost, as the
  // spots above require.
  for (int i = 1; i < 1024; ++i) {
    ASSERT_EQ(bit_cost_table[i], std::lround(1024 * std::log2(1024.0 / i))) << i;
  }
}

TEST(BitCost, SymbolCost) {
  const uint32_t L = symbol_low, H = symbol_high;
  // The probability loses two bits to give q, and the high symbol is priced at 1024 - q: 9 gives q
  // = 2, so low costs entry 2 (9216) and high entry 1022 (3).
  const struct {
    uint32_t prob, symbol, cost;
  } rows[] = {
      {2048, L, 1024}, {2048, H, 1024}, {2051, H, 1024},  // q = 512 either way
      {9, L, 9216},    {9, H, 3},       {4087, L, 4},
      {4087, H, 8617}, {1024, L, 2048}, {3072, H, 2048},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(symbol_bit_cost(r.prob, r.symbol), r.cost) << r.prob << " " << r.symbol;
  }
}

// A fresh set costs one bit for either symbol; a trained one prices by the
// level that would code, and the estimate changes nothing.
TEST(BitCost, SetEstimates) {
  std::unique_ptr<adaptive_context[]> group(new adaptive_context[plane_context_count]);
  reset_contexts(group.get(), plane_context_count);
  for (const context_set* s : plane_context_sets) {
    for (uint32_t index : {0u, s->fine_size - 1}) {
      EXPECT_EQ(bit_cost_in_set(group.get(), *s, index, symbol_low), 1024u);
      EXPECT_EQ(bit_cost_in_set(group.get(), *s, index, symbol_high), 1024u);
    }
  }
  const context_set& s = value_sign_contexts;
  adaptive_context& fine = group[s.offset + 77];
  adaptive_context& coarse = group[s.level_offset[3] + 1];
  // 77 & 1 = 1 selects this context. The finer levels still have count 0, so the coarsest prices:
  // 500 >> 2 = 125.
  coarse = {500, 30};
  EXPECT_EQ(bit_cost_in_set(group.get(), s, 77, symbol_low), bit_cost_table[125]);
  // With a count of 10 the fine context prices alone: 3000 >> 2 = 750.
  fine = {3000, 10};
  EXPECT_EQ(bit_cost_in_set(group.get(), s, 77, symbol_high), bit_cost_table[1024 - 750]);
  EXPECT_EQ(fine.prob, 3000);
  EXPECT_EQ(fine.count, 10);
  EXPECT_EQ(coarse.count, 30);
}

}  // namespace
}  // namespace vuk
