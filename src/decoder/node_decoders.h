// The node decoders and their dispatch. A node decoder takes only the plane's
// level context: the walk has selected the block (neighbour mask), bound the
// level and set the row windows, stored the quantiser index and the node
// code, and pointed active_coder at the plane's coder, whose range decoder
// the values come from. The decoder leaves the node's values in node_params
// (one, two or four of them) for the pattern writer.
//
// Slots 0-7 serve key and intra frames, by mode. The intra modes of inter
// frames (16-23) and the inter modes (8-15, repeated at 24-31) belong to the
// predicted-frame decoding; until it fills them, those slots hold a
// placeholder that writes zero values (and stops a debug build).
#pragma once

#include <cassert>
#include <cstdint>

#include "core/level_context.h"

namespace vuk {

using node_decoder_fn = void (*)(mb_level_context* ctx);

constexpr uint32_t node_decoder_slots = 32;
constexpr uint32_t node_decoder_intra_slots = 8;

extern const node_decoder_fn pattern_decoder_table[node_decoder_slots];

// The intra-mode decoders of key and intra frames: the value-plane samples
// around the node predict each value, the decoded residual moves it by the
// dequantised magnitude.
void decode_node_intra_rest(mb_level_context* ctx);
void decode_node_intra_rest4x4(mb_level_context* ctx);
void decode_node_intra_vert(mb_level_context* ctx);
void decode_node_intra_gor(mb_level_context* ctx);
void decode_node_intra_diag_r(mb_level_context* ctx);
void decode_node_intra_diag_l(mb_level_context* ctx);
void decode_node_intra_vert4(mb_level_context* ctx);
void decode_node_intra_gor4(mb_level_context* ctx);

// Key and intra frames: the decoder of `mode` (0..15; the walks of these
// frames give 0-7 only).
inline void decode_node(mb_level_context* ctx, uint32_t mode) {
  assert(mode < 16);
  pattern_decoder_table[mode & 15](ctx);
}

}  // namespace vuk
