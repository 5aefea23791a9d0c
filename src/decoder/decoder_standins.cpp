#include "decoder/decoder_standins.h"

#include "core/threads.h"

namespace vuk {

namespace {

// The encoder's stand-in prediction passes as many barriers.
constexpr int prediction_barriers = 3;

}  // namespace

namespace decoder_standin {

// --- Prediction -------------------------------------------------------------

void predict_frame_band(pred_context*, thread_sync* sync, const reference_list*,
                        const block_maps_layout*, frame_planes*) {
  for (int i = 0; i < prediction_barriers; ++i) barrier_sync(sync);
}

// --- Side information -------------------------------------------------------

// Predicted frames are refused until the side information can be decoded.
uint32_t decode_partition_side_info(side_info_decoder*, range_decoder*) { return 1; }

}  // namespace decoder_standin

}  // namespace vuk
