// The reset of a thread's reference-index contexts and the joining of two
// blocks' reference lists.
#include "motion/ref_index_costs.h"

#include <gtest/gtest.h>

#include <memory>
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
    EXPECT_EQ(rc.probability, 2048);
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

}  // namespace
