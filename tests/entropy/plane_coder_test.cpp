#include "entropy/plane_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "entropy/plane_directions.h"
#include "entropy/range_decoder.h"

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

// The decoder's lazy reset against the whole one: a coder whose table and
// marks start as a pattern, reset lazily at each key packet, reads the same
// symbols as a coder reset in whole, through decisions in every set at
// random indices over three key packets; every line it marked then holds
// what the whole coder's line holds, the coarse tables too, and a line no
// decision used still holds the pattern.
TEST(PlaneCoder, LazyResetReadsAsAWholeOne) {
  auto lazy = std::make_unique<plane_coder>();
  auto whole = std::make_unique<plane_coder>();
  std::memset(static_cast<void*>(lazy.get()), 0x5A, sizeof(plane_coder));
  std::vector<uint8_t> lazy_marks(plane_line_mark_bytes, 0x5A);
  // Reset in whole: every line counts as reset.
  std::vector<uint8_t> whole_marks(plane_line_mark_bytes, 1);
  lazy->reset_lines = lazy_marks.data();
  whole->reset_lines = whole_marks.data();

  std::mt19937 rng(86);
  std::vector<uint8_t> bytes(1 << 16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  for (int packet = 0; packet < 3; ++packet) {
    SCOPED_TRACE("packet " + std::to_string(packet));
    lazy->qbase_prev = 9;
    reset_plane_contexts_lazily(*lazy);
    EXPECT_EQ(lazy->qbase_prev, 0u);
    reset_plane_contexts(*whole);
    range_decoder a, b;
    start_range_decoder(a, bytes.data() + packet * 1000, bytes.size() - packet * 1000);
    start_range_decoder(b, bytes.data() + packet * 1000, bytes.size() - packet * 1000);
    lazy->decoder = &a;
    whole->decoder = &b;
    const plane_decoding read_lazy(*lazy), read_whole(*whole);
    // Set by set, the first index and then the last: each adapts the start
    // or the end of the coarse tables before the other first uses the line
    // that its fine table may share with them. Then few fine contexts, each
    // used often enough to code by itself.
    for (const context_set* set : plane_context_sets) {
      for (const uint32_t index : {0u, 0u, 0u, set->fine_size - 1, set->fine_size - 1})
        ASSERT_EQ(read_lazy.decide(*set, index, 0), read_whole.decide(*set, index, 0));
    }
    for (int k = 0; k < 20000; ++k) {
      const context_set& set = *plane_context_sets[rng() % 12];
      const uint32_t pick = rng() % 66;
      const uint32_t index =
          pick == 64 ? 0 : (pick == 65 ? set.fine_size - 1 : pick * (set.fine_size / 64) + packet);
      ASSERT_EQ(read_lazy.decide(set, index, 0), read_whole.decide(set, index, 0)) << k;
    }
    for (uint32_t line = 0; line < plane_context_lines; ++line) {
      if (lazy_marks[line] == 0) continue;
      ASSERT_EQ(std::memcmp(&lazy->contexts[line * 16], &whole->contexts[line * 16],
                            std::min(16u, plane_context_count - line * 16) * 4),
                0)
          << "line " << line;
    }
    for (const context_set* s : plane_context_sets) {
      const uint32_t coarse = s->level_offset[1];
      EXPECT_EQ(std::memcmp(&lazy->contexts[coarse], &whole->contexts[coarse],
                            (s->end() - coarse) * sizeof(adaptive_context)),
                0);
    }
    const uint32_t unused = value_level_contexts.offset + 16 * 3 + 5;
    ASSERT_EQ(lazy_marks[unused / 16], 0);
    EXPECT_EQ(lazy->contexts[unused].prob, 0x5A5A);
  }

  // A coder without marks (the encoder's) is reset in whole.
  lazy->reset_lines = nullptr;
  reset_plane_contexts_lazily(*lazy);
  for (const adaptive_context& c : lazy->contexts) {
    ASSERT_EQ(c.prob, context_prob_reset);
    ASSERT_EQ(c.count, 0);
  }
}

}  // namespace
}  // namespace vuk
