// The node decoders and their dispatch. A node decoder takes only the plane's
// level context: the walk has selected the block (neighbour mask), bound the
// level and set the row windows, stored the quantiser index and the node
// code, and pointed active_coder at the plane's coder, whose range decoder
// the values come from. The decoder leaves the node's values in node_params
// (one, two or four of them) for the pattern writer.
//
// Slots 0-7 serve key and intra frames, by mode; in inter frames the intra
// modes take slots 16-23 and the inter modes slots 24-31 (8-15 hold the same
// inter decoders).
#pragma once

#include <cassert>
#include <cstdint>

#include "core/level_context.h"
#include "entropy/node_fills.h"

namespace vuk {

using node_decoder_fn = void (*)(mb_level_context* ctx);

constexpr uint32_t node_decoder_slots = 32;
constexpr uint32_t node_decoder_intra_slots = 8;
constexpr uint32_t node_decoder_pframe_base = 16;

extern const node_decoder_fn pattern_decoder_table[node_decoder_slots];

// Per mode: the intra form of key and intra frames (the value-plane samples
// around the node predict each value), the intra form of inter frames
// (_pframe: difference plus reference samples) and the inter form
// (difference samples, each prediction gated by the running activity).
// Every value is its prediction moved by the dequantised residual.
#define VUK_DECLARE_NODE_DECODERS(name)                          \
  void decode_node_intra_##name(mb_level_context* ctx);          \
  void decode_node_intra_##name##_pframe(mb_level_context* ctx); \
  void decode_node_inter_##name(mb_level_context* ctx);
VUK_NODE_CODER_MODES(VUK_DECLARE_NODE_DECODERS)
#undef VUK_DECLARE_NODE_DECODERS

// Key and intra frames: the decoder of `mode` (0..15; the walks of these
// frames give 0-7 only).
inline void decode_node(mb_level_context* ctx, uint32_t mode) {
  assert(mode < 16);
  pattern_decoder_table[mode & 15](ctx);
}

// The residual of inter frames: the decoder of `mode` (0..15).
inline void decode_node_pframe(mb_level_context* ctx, uint32_t mode) {
  assert(mode < 16);
  pattern_decoder_table[node_decoder_pframe_base + (mode & 15)](ctx);
}

}  // namespace vuk
