#include "decoder/node_decoders.h"

#include "decoder/node_readers.h"
#include "entropy/node_values.h"
#include "entropy/plane_coder.h"

namespace vuk {

namespace {

// The decoding step of the shared value order: the value's cell holds its
// spatial prediction. The inter form gates it by the running activity first;
// the residual is read against the cell as it then stands and moves it by
// the dequantised magnitude. The reconstruction goes back into the cell
// (where later values see it) and into the parameter slot; the inter form
// then updates the activity with the ungated prediction.
template <node_form F>
void decode_value(mb_level_context* c, plane_coder& pc, const residual_node_contexts& node,
                  uint32_t i, int32_t cell) {
  int16_t* g = c->node_grid + cell;
  const int16_t spatial = *g;
  if constexpr (F == node_form::inter) *g = gate_prediction(spatial, c->value_activity);
  uint32_t sign = 0;
  const uint32_t m = decode_residual_value(pc, node, sign, g);
  const int16_t v = reconstruct_value(*g, m, sign != 0, c->block_quant);
  *g = v;
  c->node_params[i] = v;
  if constexpr (F == node_form::inter) {
    c->value_activity = update_value_activity(c->value_activity, v, spatial);
  }
}

template <node_shape Shape, node_form F>
void decode_values(mb_level_context* ctx) {
  plane_coder& pc = *ctx->active_coder;
  const residual_node_contexts node = residual_node_of(ctx->node_code, ctx->block_quant);
  code_node_values<Shape, F>(ctx, [&pc, &node](mb_level_context* c, uint32_t i, int32_t cell) {
    decode_value<F>(c, pc, node, i, cell);
  });
}

}  // namespace

#define VUK_DEFINE_NODE_DECODERS(name)                              \
  void decode_node_intra_##name(mb_level_context* ctx) {            \
    decode_values<shape_##name, node_form::intra>(ctx);             \
  }                                                                 \
  void decode_node_intra_##name##_pframe(mb_level_context* ctx) {   \
    decode_values<shape_##name, node_form::intra_pframe>(ctx);      \
  }                                                                 \
  void decode_node_inter_##name(mb_level_context* ctx) {            \
    decode_values<shape_##name, node_form::inter>(ctx);             \
  }
VUK_NODE_CODER_MODES(VUK_DEFINE_NODE_DECODERS)
#undef VUK_DEFINE_NODE_DECODERS

#define VUK_INTRA_DECODER(name) decode_node_intra_##name,
#define VUK_INTER_DECODER(name) decode_node_inter_##name,
#define VUK_PFRAME_DECODER(name) decode_node_intra_##name##_pframe,
const node_decoder_fn pattern_decoder_table[node_decoder_slots] = {
    VUK_NODE_CODER_MODES(VUK_INTRA_DECODER)   // 0-7
    VUK_NODE_CODER_MODES(VUK_INTER_DECODER)   // 8-15
    VUK_NODE_CODER_MODES(VUK_PFRAME_DECODER)  // 16-23
    VUK_NODE_CODER_MODES(VUK_INTER_DECODER)   // 24-31
};
#undef VUK_INTRA_DECODER
#undef VUK_INTER_DECODER
#undef VUK_PFRAME_DECODER

}  // namespace vuk
