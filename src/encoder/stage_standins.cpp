#include "encoder/stage_standins.h"

#include <algorithm>

#include "core/border.h"
#include "motion/field_writeout.h"
#include "motion/motion_analysis.h"

namespace vuk {

namespace standin {

// The searches and the decision: every superblock of the thread's run whole
// with no motion, and every frame inter until the countdown runs out. As the
// real analysis does, thread 0 gives the current field the frame's reference
// ages before the barrier, after which the side information reads them.
int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync, uint8_t* const*,
                             reference_list* refs, const int32_t*) {
  const bool first = ctx->band_flag == band_whole || ctx->band_flag == band_top;
  if (first) write_reference_ages(*ctx->field_pair[0], *refs);
  write_trivial_motion_field(ctx);
  barrier_sync(sync);
  if (!first) return 0;
  ctx->intra_countdown = std::max(ctx->intra_countdown - 1, 0);
  return ctx->intra_countdown;
}

}  // namespace standin

}  // namespace vuk
