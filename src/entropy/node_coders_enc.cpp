/*
 * Builds the node coders from one template and lays them out in the table that encode_node and
 * encode_node_pframe index. Each coder clears the bit count, takes the node's set-up and runs the
 * shared value order with steps that either code or count.
 */
#include "entropy/node_coders.h"

#include "entropy/node_fills.h"
#include "entropy/node_values.h"

namespace vuk {

namespace {

// A coder is the shared fill and value order over the encoder's value steps,
// with the node's set-up taken once and coding or counting chosen once.
template <node_shape Shape, node_form F, bool Coding>
void run_node_values(mb_level_context* ctx, const node_value_setup& s) {
  code_node_values<Shape, F>(ctx, [&s](mb_level_context* c, uint32_t i, int32_t cell) {
    if constexpr (F == node_form::inter) {
      code_inter_value_with<Coding>(c, s, static_cast<int32_t>(i), cell);
    } else {
      // The intra forms hand over the grid entry as it stands when the value's turn comes; the
      // inter form does without it.
      code_value_with<Coding>(c, s, static_cast<int32_t>(i), c->node_grid[cell], cell);
    }
  });
}

template <node_shape Shape, node_form F>
void encode_node_values(mb_level_context* ctx) {
  // Cleared per node, so the count never includes an earlier node.
  ctx->node_bits = 0;
  const node_value_setup s = node_value_setup_of(ctx);
  if (s.coder)
    run_node_values<Shape, F, true>(ctx, s);
  else
    run_node_values<Shape, F, false>(ctx, s);
}

}  // namespace

// The name is pasted into shape_##name, so each mode in the list needs a shape of that name.
#define VUK_DEFINE_NODE_CODERS(name)                                \
  void encode_node_intra_##name(mb_level_context* ctx) {            \
    encode_node_values<shape_##name, node_form::intra>(ctx);        \
  }                                                                 \
  void encode_node_intra_##name##_pframe(mb_level_context* ctx) {   \
    encode_node_values<shape_##name, node_form::intra_pframe>(ctx); \
  }                                                                 \
  void encode_node_inter_##name(mb_level_context* ctx) {            \
    encode_node_values<shape_##name, node_form::inter>(ctx);        \
  }
// The list's order is also the slot order below. Inter mode 11 is slot 11 in encode_node and 16 +
// 11 = 27 in encode_node_pframe, both the inter coder at list position 3.
VUK_NODE_CODER_MODES(VUK_DEFINE_NODE_CODERS)
#undef VUK_DEFINE_NODE_CODERS

#define VUK_INTRA_CODER(name) encode_node_intra_##name,
#define VUK_INTER_CODER(name) encode_node_inter_##name,
#define VUK_PFRAME_CODER(name) encode_node_intra_##name##_pframe,
const node_coder_fn pattern_coder_table[node_coder_slots] = {
    VUK_NODE_CODER_MODES(VUK_INTRA_CODER)   // 0-7
    VUK_NODE_CODER_MODES(VUK_INTER_CODER)   // 8-15
    VUK_NODE_CODER_MODES(VUK_PFRAME_CODER)  // 16-23
    VUK_NODE_CODER_MODES(VUK_INTER_CODER)   // 24-31
};
#undef VUK_INTRA_CODER
#undef VUK_INTER_CODER
#undef VUK_PFRAME_CODER

}  // namespace vuk
