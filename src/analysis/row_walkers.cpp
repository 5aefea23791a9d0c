/*
 * Runs a per-macroblock function over the thread's share of a plane in raster order, for both
 * decision passes. One common walk positions the plane context before each step, and the entries
 * differ in the function they pass and in whether stream cursors are switched. Cursor state lives
 * in the plane context, so a partition met again resumes where it was left. Only the luma first
 * pass synchronises the threads itself.
 */
#include "analysis/row_walkers.h"

#include <cassert>

#include "analysis/analysis_levels.h"
#include "analysis/level_exchange.h"
#include "core/block_select.h"

namespace vuk {

namespace {

// The active cursors of the partition being decided, kept in the plane
// context while its macroblocks are walked.
void load_cursors(plane_analysis_context* p, int s) {
  p->active_streams = stream_cursors{p->partition_cursors.param[s], p->partition_cursors.weight[s],
                                     p->partition_cursors.mode[s]};
}
void store_cursors(plane_analysis_context* p, int s) {
  p->partition_cursors.param[s] = p->active_streams.param;
  p->partition_cursors.weight[s] = p->active_streams.weight;
  p->partition_cursors.mode[s] = p->active_streams.mode;
}

// The walk over the thread's run in raster order; with `switch_partitions`
// the stream cursors follow each macroblock's partition.
void walk_run(frame_analysis_context* ctx, int plane, mb_step_fn step, bool switch_partitions) {
  plane_analysis_context* p = &ctx->planes[plane];
  const uint32_t cols = p->level_width[0] / 16;
  const uint32_t rows = p->level_height[0] / 16;
  // A run may start and end inside a row: with 4 columns, a start at column 3 of row 0 and a count
  // of 3, it visits (3, 0), (0, 1) and (1, 1).
  uint32_t col = ctx->run_start_col, row = ctx->run_start_row;
  int partition = -1;
  for (uint32_t left = ctx->run_mb_count; left > 0 && row < rows; --left) {
    set_mb_positions(ctx, plane, col, row);
    compute_mb_neighbour_flags(&p->level_context, static_cast<int32_t>(col),
                               static_cast<int32_t>(row));
    if (switch_partitions) {
      const int s = ctx->mb_partition_map[row * cols + col];
      if (s != partition) {
        // Storing comes first because the steps advance only the active cursors; loading over them
        // would lose the position in the partition just left.
        if (partition >= 0) store_cursors(p, partition);
        load_cursors(p, s);
        partition = s;
      }
    }
    step(p);
    if (++col == cols) {
      col = 0;
      ++row;
    }
  }
  // An empty run leaves partition at -1 and stores nothing.
  if (partition >= 0) store_cursors(p, partition);
}

int plane_index(const frame_analysis_context* ctx, const plane_analysis_context* p) {
  const int plane = static_cast<int>(p - ctx->planes);
  assert(plane >= 0 && plane < 3 && "the plane context belongs to the context");
  return plane;
}

}  // namespace

void luma_first_pass_rows(frame_analysis_context* ctx, thread_sync* sync) {
  plane_analysis_context* luma = &ctx->planes[plane_luma];
  if (luma->tr_mode != 0) load_luma_levels(ctx);
  walk_run(ctx, plane_luma, luma->first_pass_function, false);
  // finish_luma_levels must wait until every thread has walked its run.
  barrier_sync(sync);
  finish_luma_levels(ctx);
}

void chroma_first_pass_rows(frame_analysis_context* ctx, int plane) {
  walk_run(ctx, plane, ctx->planes[plane].first_pass_function, false);
}

void decide_luma_rows(frame_analysis_context* ctx, [[maybe_unused]] plane_analysis_context* luma,
                      mb_step_fn decide) {
  // The walk takes the luma plane by its index, so the parameter serves this check alone.
  assert(plane_index(ctx, luma) == plane_luma);
  walk_run(ctx, plane_luma, decide, true);
}

void decide_chroma_rows(frame_analysis_context* ctx, plane_analysis_context* chroma,
                        mb_step_fn decide) {
  const int plane = plane_index(ctx, chroma);
  assert(plane != plane_luma);
  walk_run(ctx, plane, decide, true);
}

}  // namespace vuk
