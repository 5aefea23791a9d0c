#include "decoder/node_decoders.h"

#include "decoder/node_readers.h"
#include "entropy/node_fills.h"
#include "entropy/node_values.h"
#include "entropy/plane_coder.h"

namespace vuk {

namespace {

// The decoding step of the shared value order: the value's cell holds its
// prediction; the residual read against the cell's neighbours moves it by the
// dequantised magnitude, and the reconstruction goes back into the cell
// (where later values see it) and into the next parameter slot.
template <node_shape Shape>
void decode_intra_values(mb_level_context* ctx) {
  plane_coder& pc = *ctx->active_coder;
  const residual_node_contexts node = residual_node_of(ctx->node_code, ctx->block_quant);
  code_node_values<Shape, node_form::intra>(
      ctx, [&pc, &node](mb_level_context* c, uint32_t i, int32_t cell) {
        int16_t* g = c->node_grid + cell;
        uint32_t sign = 0;
        const uint32_t m = decode_residual_value(pc, node, sign, g);
        const int16_t v = reconstruct_value(*g, m, sign != 0, c->block_quant);
        *g = v;
        c->node_params[i] = v;
      });
}

// Slots of the predicted-frame decoding until it is built: no value is read,
// so a stream that reaches one cannot be decoded further anyway.
void node_decoder_awaiting_pframes(mb_level_context* ctx) {
  assert(!"node decoder of predicted frames reached");
  for (int16_t& p : ctx->node_params) p = 0;
}

}  // namespace

void decode_node_intra_rest(mb_level_context* ctx) { decode_intra_values<shape_rest>(ctx); }
void decode_node_intra_rest4x4(mb_level_context* ctx) { decode_intra_values<shape_rest4x4>(ctx); }
void decode_node_intra_vert(mb_level_context* ctx) { decode_intra_values<shape_vert>(ctx); }
void decode_node_intra_gor(mb_level_context* ctx) { decode_intra_values<shape_gor>(ctx); }
void decode_node_intra_diag_r(mb_level_context* ctx) { decode_intra_values<shape_diag_r>(ctx); }
void decode_node_intra_diag_l(mb_level_context* ctx) { decode_intra_values<shape_diag_l>(ctx); }
void decode_node_intra_vert4(mb_level_context* ctx) { decode_intra_values<shape_vert4>(ctx); }
void decode_node_intra_gor4(mb_level_context* ctx) { decode_intra_values<shape_gor4>(ctx); }

const node_decoder_fn pattern_decoder_table[node_decoder_slots] = {
    decode_node_intra_rest,        decode_node_intra_rest4x4,     decode_node_intra_vert,
    decode_node_intra_gor,         decode_node_intra_diag_r,      decode_node_intra_diag_l,
    decode_node_intra_vert4,       decode_node_intra_gor4,        node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
    node_decoder_awaiting_pframes, node_decoder_awaiting_pframes,
};

}  // namespace vuk
