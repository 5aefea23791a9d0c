/*
 * Runs the search from large blocks to small ones, each stage working from what the context and
 * motion field already hold. The barrier after a stage keeps a thread from starting a smaller
 * block size before all threads have finished the larger one. Within a stage, the order is coarse
 * resolution, reference selection, then finer resolutions.
 */
#include "motion/hierarchical_search.h"

#include "motion/band_searches.h"
#include "motion/reference_selection.h"
#include "motion/subblock_searches.h"
#include "motion/superblock_search.h"

namespace vuk {

void search_motion_hierarchical(motion_analysis_context* ctx, thread_sync* sync) {
  block_search_context& c = ctx->block_search;
  c.level0_geometry = {ctx->luma_pitch[0], ctx->luma_rows[0], ctx->chroma_pitch[0],
                       ctx->chroma_rows[0]};
  c.quarter_width = ctx->level_width[2];
  const int32_t refs = c.ref_count;

  // Stages 1 and 2: each thread goes on with its own superblocks.
  search_superblocks_coarse(ctx);
  select_superblock_references(ctx);
  search_quarter_res_superblock(ctx);
  search_half_res_superblock(ctx);
  search_full_res_64x64(ctx);
  barrier_sync(sync);

  // Every reference is searched before the selection; the passes after it take no reference index.
  for (int32_t r = 0; r < refs; ++r) search_band_quarter_res_32(ctx, r);
  select_block32_references(ctx);
  search_band_half_res_32(ctx);
  search_band_32x32(ctx);
  barrier_sync(sync);

  for (int32_t r = 0; r < refs; ++r) search_band_quarter_res_16(ctx, r);
  select_block16_references(ctx);
  search_band_half_res_16(ctx);
  search_band_16x16(ctx);
  barrier_sync(sync);

  search_band_half_res_8(ctx);
  search_band_8x8(ctx);
  barrier_sync(sync);

  search_band_4x4(ctx);
  barrier_sync(sync);
}

}  // namespace vuk
