// The node coders and their dispatch. A node coder takes only the plane's
// level context: the caller has selected the block, set the row windows,
// the quantiser index, the node code and active_coder (null to count), and
// the dispatcher hands it the node's target values. Slots 0-15 serve key and
// intra frames and the encoder's decisions (by mode), slots 16-23 the intra
// modes of inter frames, slots 24-31 repeat slots 8-15. Encoder only.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/level_context.h"
#include "entropy/node_fills.h"

namespace vuk {

using node_coder_fn = void (*)(mb_level_context* ctx);

constexpr uint32_t node_coder_slots = 32;
constexpr uint32_t pframe_slot_base = 16;

extern const node_coder_fn pattern_coder_table[node_coder_slots];

// The 24 coders: per mode (VUK_NODE_CODER_MODES), the intra form of key and
// intra frames, the intra form of inter frames (_pframe) and the inter form.
#define VUK_DECLARE_NODE_CODERS(name)                            \
  void encode_node_intra_##name(mb_level_context* ctx);          \
  void encode_node_intra_##name##_pframe(mb_level_context* ctx); \
  void encode_node_inter_##name(mb_level_context* ctx);
VUK_NODE_CODER_MODES(VUK_DECLARE_NODE_CODERS)
#undef VUK_DECLARE_NODE_CODERS

// Key and intra frames, and every estimate of the decisions; mode 0..15.
inline void encode_node(mb_level_context* ctx, const int16_t* values, uint32_t mode) {
  assert(mode < pframe_slot_base);
  ctx->node_targets = values;
  pattern_coder_table[mode](ctx);
}

// The residual pass of inter frames; mode 0..15.
inline void encode_node_pframe(mb_level_context* ctx, const int16_t* values, uint32_t mode) {
  assert(mode < pframe_slot_base);
  ctx->node_targets = values;
  pattern_coder_table[pframe_slot_base + mode](ctx);
}

}  // namespace vuk
