#include "entropy/node_coders.h"

#include <gtest/gtest.h>

#include "tests/core/level_fixture.h"

namespace vuk {
namespace {

TEST(NodeCoders, Table) {
  for (uint32_t slot = 0; slot < node_coder_slots; ++slot) {
    EXPECT_NE(pattern_coder_table[slot], nullptr) << slot;
  }
  // Inter modes code the same in both passes.
  for (uint32_t mode = 8; mode < 16; ++mode) {
    EXPECT_EQ(pattern_coder_table[pframe_slot_base + mode], pattern_coder_table[mode]) << mode;
  }
}

#ifndef NDEBUG
// Until the mode coders are installed, a node that reaches a slot stops a
// debug build.
TEST(NodeCodersDeathTest, SlotsWaitForTheModeCoders) {
  auto ctx = test::fresh_context();
  const int16_t values[4] = {};
  EXPECT_DEATH(encode_node(ctx.get(), values, 3), "");
  EXPECT_DEATH(encode_node_pframe(ctx.get(), values, 3), "");
}
#else
TEST(NodeCoders, DispatchersHandOverTheTargets) {
  auto ctx = test::fresh_context();
  const int16_t values[4] = {};
  ctx->node_bits = 99;
  encode_node(ctx.get(), values, 3);
  EXPECT_EQ(ctx->node_targets, values);
  EXPECT_EQ(ctx->node_bits, 0u);
  encode_node_pframe(ctx.get(), values + 1, 15);
  EXPECT_EQ(ctx->node_targets, values + 1);
}
#endif

}  // namespace
}  // namespace vuk
