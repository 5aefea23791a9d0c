#include "entropy/plane_coder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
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

bool every_context_reset(const plane_coder& pc) {
  for (const adaptive_context& c : pc.contexts)
    if (c.prob != context_prob_reset || c.count != 0) return false;
  return true;
}

bool no_line_marked(const std::vector<uint8_t>& marks) {
  for (uint8_t m : marks)
    if (m != 0) return false;
  return true;
}

// The decoder's reset through its line marks: the first reset after set-up
// writes the whole table, whatever it held; after that only the coarse
// tables and the lines that decisions marked, and the table ends where a
// whole reset leaves it, for decisions in every set at random indices.
TEST(PlaneCoder, ResetOfWrittenLines) {
  auto pc = std::make_unique<plane_coder>();
  std::memset(static_cast<void*>(pc.get()), 0x5A, sizeof(plane_coder));
  std::vector<uint8_t> marks(plane_line_mark_bytes, 0x5A);
  pc->written_lines = marks.data();
  pc->lines_marked = 0;
  reset_written_plane_contexts(*pc);
  EXPECT_TRUE(every_context_reset(*pc));
  EXPECT_TRUE(no_line_marked(marks));
  EXPECT_EQ(pc->lines_marked, 1u);
  EXPECT_EQ(pc->qbase_prev, 0u);

  std::mt19937 rng(86);
  std::vector<uint8_t> bytes(1 << 16);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  for (int packet = 0; packet < 3; ++packet) {
    range_decoder d;
    start_range_decoder(d, bytes.data() + packet * 1000, bytes.size() - packet * 1000);
    pc->decoder = &d;
    const plane_decoding dir(*pc);
    // Few fine contexts, each used often enough to hand coding over to it.
    for (int k = 0; k < 20000; ++k) {
      const context_set& set = *plane_context_sets[rng() % 12];
      const uint32_t index = (rng() % 64) * (set.fine_size / 64) + packet;
      dir.decide(set, index, 0);
    }
    pc->qbase_prev = 9;
    // A fine context of an unmarked line that holds no reset value shows
    // which lines the reset writes.
    const uint32_t unmarked = value_level_contexts.offset + 16 * 3 + 5;
    ASSERT_EQ(marks[unmarked / 16], 0);
    pc->contexts[unmarked] = {1000, 3};
    EXPECT_FALSE(no_line_marked(marks));
    reset_written_plane_contexts(*pc);
    EXPECT_EQ(pc->contexts[unmarked].prob, 1000);
    pc->contexts[unmarked] = {context_prob_reset, 0};
    EXPECT_TRUE(every_context_reset(*pc)) << "packet " << packet;
    EXPECT_TRUE(no_line_marked(marks));
    EXPECT_EQ(pc->qbase_prev, 0u);
  }

  // A coder without marks (the encoder's) is reset in whole.
  pc->written_lines = nullptr;
  pc->contexts[plane_context_count - 1] = {100, 7};
  reset_written_plane_contexts(*pc);
  EXPECT_TRUE(every_context_reset(*pc));
}

}  // namespace
}  // namespace vuk
