#include <algorithm>

#include "encoder/stage_standins.h"

#include "core/border.h"
#include "entropy/partition_coder.h"
#include "motion/field_writeout.h"
#include "motion/motion_analysis.h"
#include "motion/side_info_coder.h"

namespace vuk {

namespace standin {

namespace {

// Barrier passes of the stand-in stages, as the real stages pass them.
constexpr int motion_barriers = 1;
constexpr int prediction_barriers = 3;

void pass_barriers(thread_sync* sync, int n) {
  for (int i = 0; i < n; ++i) barrier_sync(sync);
}

}  // namespace

// --- Prediction -------------------------------------------------------------

// The record is the real one; the pass ignores it until the encoder has real
// motion fields.
void predict_frame_band(pred_context*, thread_sync* sync, reference_list*, const void*,
                        frame_planes*) {
  pass_barriers(sync, prediction_barriers);
}

// --- Side information -----------------------------------------------------

// Until the side-information pass exists, a partition's side information is
// empty, and the layout it would fill stays as set-up left it (the stand-in
// prediction ignores it).
void encode_partition_side_info(side_info_coder*, uint32_t, const void*, range_encoder*) {}
const void* side_info_motion_field_ref(side_info_coder* coders) { return &coders[0].field_layout; }

// --- Motion analysis --------------------------------------------------------

// The searches and the decision: every superblock of the thread's run whole
// with no motion, and every frame inter until the countdown runs out.
int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync, uint8_t* const*,
                             reference_list*, const int32_t*) {
  write_trivial_motion_field(ctx);
  pass_barriers(sync, motion_barriers);
  if (ctx->band_flag != band_whole && ctx->band_flag != band_top) return 0;
  ctx->intra_countdown = std::max(ctx->intra_countdown - 1, 0);
  return ctx->intra_countdown;
}

}  // namespace standin

}  // namespace vuk
