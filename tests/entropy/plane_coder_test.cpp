#include "entropy/plane_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace vuk {
namespace {

TEST(PlaneCoder, Layout) {
  EXPECT_EQ(offsetof(plane_coder, contexts), 0u);
  EXPECT_GE(offsetof(plane_coder, level_context), plane_context_count * sizeof(adaptive_context));
  EXPECT_EQ(offsetof(plane_coder, qbase_kept), offsetof(plane_coder, qbase_run) + 16);
}

TEST(PlaneCoder, Reset) {
  auto pc = std::make_unique<plane_coder>();
  std::memset(static_cast<void*>(pc.get()), 0x5A, sizeof(plane_coder));
  reset_plane_contexts(*pc);
  for (const context_set* s : plane_context_sets) {
    // The first and last context of every table of the set.
    for (uint32_t j = 0; j < s->levels; ++j) {
      const uint32_t first = s->level_offset[j];
      const uint32_t last = (j + 1 < s->levels ? s->level_offset[j + 1] : s->end()) - 1;
      for (uint32_t i : {first, last}) {
        EXPECT_EQ(pc->contexts[i].prob, 2048) << i;
        EXPECT_EQ(pc->contexts[i].count, 0) << i;
      }
    }
  }
  for (const adaptive_context& c : pc->contexts) {
    ASSERT_EQ(c.prob, 2048);
    ASSERT_EQ(c.count, 0);
  }
  EXPECT_EQ(pc->qbase_run, 0u);
  EXPECT_EQ(pc->qbase_last_sign, 0u);
  EXPECT_EQ(pc->qbase_prev, 0u);
  EXPECT_EQ(pc->qbase_prev_class, 0u);
  EXPECT_EQ(pc->qbase_kept, 0u);
  // The rest of the record is not the reset's business.
  EXPECT_EQ(pc->nb_words[0], 0x5A5A5A5Au);
  EXPECT_EQ(pc->nb_words[3], 0x5A5A5A5Au);
  EXPECT_EQ(pc->level_context.block_quant, 0x5A5A5A5Au);
}

}  // namespace
}  // namespace vuk
