// The decoder's stage table: one named entry per stage operation; tests run
// the decoder with doubles in place of some.
#include "decoder/decoder_seams.h"
#include "decoder/node_walks.h"
#include "decoder/side_info_decoder.h"
#include "decoder/side_info_decoding.h"
#include "predict/frame_pass.h"
#include "predict/pred_context.h"

namespace vuk {

// Hands every caller the same table by reference, so nothing is copied and no caller owns it. The
// entries are const: a test that wants a double has to build its own table.
const decoder_stage_ops& decoder_library_ops() {
  // Built on the first call and kept until the program ends, which keeps the returned reference
  // valid. Designated initialisers must follow the declaration order of the members of
  // decoder_stage_ops, so a new entry goes in at its declared place.
  static const decoder_stage_ops ops{
      .init_pred_context = init_pred_context,
      .predict_frame_band = predict_frame_band,
      .pad_frame_band = pad_frame_band,
      .side_info_decoders_mem_size = side_info_decoders_mem_size,
      .init_side_info_decoders = init_side_info_decoders,
      .split_side_info_decoder_regions = split_side_info_decoder_regions,
      .set_reference_ages_source = set_reference_ages_source,
      .reset_side_info_contexts = reset_side_info_contexts,
      .current_motion_field = current_motion_field,
      .swap_motion_fields = swap_motion_fields,
      .load_reference_ages = load_reference_ages,
      .decode_partition_side_info = decode_partition_side_info,
      .decode_partition_single_pass = decode_partition_single_pass,
      .decode_partition_residual = decode_partition_residual,
  };
  return ops;
}

}  // namespace vuk
