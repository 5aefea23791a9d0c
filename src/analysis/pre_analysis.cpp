#include "analysis/pre_analysis.h"

#include "analysis/frame_lambda.h"
#include "analysis/mb_weights.h"
#include "analysis/plane_analysis.h"

namespace vuk {

void pre_analyse_frame(frame_analysis_context* ctx, thread_sync* sync,
                       const motion_analysis_link* motion, frame_analysis_block* block) {
  analyse_luma_source(ctx, sync, motion->source_pyramid);
  analyse_chroma_intra(ctx, &ctx->planes[plane_cr], sync);
  // Every thread finished the luma sums before the first barrier of the
  // chroma analysis just passed. The others may start the second chroma
  // plane meanwhile: it touches no statistic, and its first barrier holds
  // them until the merged values are in their contexts.
  if ((ctx->band_position & 2) == 0) merge_thread_statistics(ctx, block);
  analyse_chroma_intra(ctx, &ctx->planes[plane_cb], sync);
  build_brightness_weights(ctx);
  build_mb_weights(ctx, &ctx->planes[plane_luma]);
  barrier_sync(sync);
}

}  // namespace vuk
