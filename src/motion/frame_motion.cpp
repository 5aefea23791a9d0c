/*
 * Runs one thread's part of a predicted picture's motion analysis. The picture's inputs and
 * settings go into the thread's context first, since the later steps read them from there.
 * Reference planes and borders are then finished behind a barrier, the search fills the current
 * motion field, and the partition decision follows. After the last barrier the thread owning the
 * picture's top adds up the costs of all contexts and decides between intra and inter.
 */
#include "motion/frame_motion.h"

#include <cassert>

#include "core/border.h"
#include "core/motion_link.h"
#include "motion/block_searches.h"
#include "motion/field_writeout.h"
#include "motion/frame_decision.h"
#include "motion/hierarchical_search.h"
#include "motion/me_planes.h"
#include "motion/superblock_decision.h"

namespace vuk {

int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync,
                             uint8_t* const* planes8, reference_list* refs,
                             const int32_t* settings) {
  block_search_context& c = ctx->block_search;
  for (int p = 0; p < 3; ++p) ctx->source8[p] = planes8[p];
  ctx->ref_list = refs;
  assert(refs->count >= 1 && refs->count <= max_ref_slots);
  c.ref_count = refs->count;
  ctx->loaded_ref = 255;
  load_search_reference(ctx, 0);
  ctx->scale16_map = ctx->link.analysis_maps[linked_mb_weight_map];
  ctx->me_mode = settings[0];
  ctx->sub_me_mode = settings[1];
  ctx->quarter_pel = settings[2];
  ctx->chroma_me = settings[3];
  assert(ctx->me_mode >= 0 && ctx->me_mode <= 7 && ctx->sub_me_mode >= 0 && ctx->sub_me_mode <= 3);

  // Read by the side information once the field is the previous one; the
  // first barrier below orders it before any other thread's reads.
  const bool first = ctx->band_flag == band_whole || ctx->band_flag == band_top;
  if (first) write_reference_ages(*ctx->field_pair[0], *refs);
  aggregate_block_statistics(ctx);

  frame_buffer& newest = *refs->ref_buffers[0];
  c.qpel = ctx->quarter_pel;
  c.halfpel_only = ctx->quarter_pel == 0 ? 1 : 0;
  if (ctx->quarter_pel != 0) {
    build_me_planes_qpel(ctx, newest.planes[plane_luma], sync);
  } else {
    build_me_planes_hpel(ctx, newest.planes[plane_luma], sync);
  }
  if (ctx->chroma_me != 0) {
    build_me_chroma_planes(ctx, &newest.planes[plane_cr][0], sync);
  } else {
    // The encoder's prediction still reads the 16-bit chroma borders, so they are padded here. A
    // 16-row band is 8 chroma rows high: band_row16 3 starts at chroma row 24.
    const int32_t pitch = ctx->chroma_pitch[0];
    for (int p = plane_cr; p <= plane_cb; ++p)
      pad_plane16_chroma(newest.planes[p][0] + int64_t{8} * ctx->band_row16 * pitch,
                         ctx->level_width[1], 8 * ctx->band_rows16, pitch, ctx->band_flag);
  }
  // The search may start only when every band's planes and borders are written.
  barrier_sync(sync);
  search_motion_hierarchical(ctx, sync);
  decide_block_partitions(ctx);
  // Makes every thread's band costs final before they are summed.
  barrier_sync(sync);
  if (!first) return 0;

  // Here ctx is context 0, so ctx[t] reaches the workers' contexts.
  uint32_t inter = 0, intra = 0;
  for (int32_t t = 0; t < ctx->thread_count; ++t) {
    inter += ctx[t].band_inter_cost;
    intra += ctx[t].band_intra_cost;
  }
  return decide_intra_inter(ctx, inter, intra);
}

}  // namespace vuk
