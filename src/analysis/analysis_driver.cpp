/*
 * Drives one frame-analysis call on each thread, from opening the call to the finished decision
 * streams. A call clears the per-plane level state, then either pre-analyses the picture or
 * decides it plane by plane: plane analysis, a first decision pass, a second pass that appends to
 * the thread's streams. Threads write to their own contexts and buffers and meet at barriers
 * wherever one stage reads what other threads produced. All threads must therefore pass the same
 * kind and take the same path, or their barriers no longer pair up.
 */
#include "analysis/analysis_driver.h"

#include <cassert>
#include <cstring>

#include "analysis/analysis_kinds.h"
#include "analysis/frame_lambda.h"
#include "analysis/level_exchange.h"
#include "analysis/mb_weights.h"
#include "analysis/plane_analysis.h"
#include "analysis/pre_analysis.h"
#include "analysis/row_walkers.h"
#include "analysis/second_pass.h"
#include "core/border.h"
#include "entropy/decision_streams.h"

namespace vuk {

namespace {

// Both chroma planes share barriers with the other threads, so every thread has to walk them in
// this one order.
constexpr int chroma_planes[] = {plane_cr, plane_cb};

// Plane positions have the geometry of this luma level at their level 0.
int base_level(int plane) { return plane == plane_luma ? 0 : 1; }

// Entries between a buffer's start and a cursor into it.
template <class T>
uint32_t entries_between(const uint8_t* start, const T* cursor) {
  // A partition without buffers has a null start and a null cursor; it counts as zero entries.
  if (!start) return 0;
  const ptrdiff_t n = reinterpret_cast<const uint8_t*>(cursor) - start;
  assert(n >= 0 && n % static_cast<ptrdiff_t>(sizeof(T)) == 0);
  // The cursor's type turns bytes into entries: an int16_t cursor 512 bytes past the start gives
  // 256.
  return static_cast<uint32_t>(n / static_cast<ptrdiff_t>(sizeof(T)));
}

}  // namespace

void begin_frame_analysis(frame_analysis_context* ctx, const frame_planes* source, int32_t kind) {
  for (plane_analysis_context& p : ctx->planes) {
    p.level_context.active_coder = nullptr;
    p.level_context.value_activity = 0;
  }
  ctx->frame_kind = static_cast<uint32_t>(kind);
  if (kind == analysis_key || kind == analysis_pre) {
    assert(source);
    // Only the pointer is stored, so the source planes must stay valid through a later intra or
    // inter call that keeps this binding.
    for (int p = 0; p < 3; ++p) ctx->planes[p].source_pyramid[0] = source->planes[p][0];
  }
}

void start_frame_state(frame_analysis_context* ctx, int32_t kind) {
  if (kind == analysis_key) ctx->stats_state = 3;
  if (kind == analysis_intra) ctx->stats_state = 2;
  set_frame_ref_level(ctx, static_cast<uint32_t>(kind));
}

void finish_frame_state(frame_analysis_context* ctx, int32_t kind) {
  if (kind == analysis_inter) {
    ++ctx->frames_since_intra;
    ctx->inter_frame_index = (ctx->inter_frame_index + 1) & 15;
  } else {
    ctx->frames_since_intra = 0;
    ctx->inter_frame_index = 0;
  }
}

void clear_residual_band(frame_analysis_context* ctx, int plane) {
  const plane_analysis_context& p = ctx->planes[plane];
  const int g = base_level(plane);
  const uint32_t mb_rows = 16u >> g;
  const ptrdiff_t pitch = p.level_pitch_of[g];
  // Rounds up to whole groups: a 200-sample chroma row gives (200 + 15) / 16 = 13 groups, so 208
  // samples are cleared.
  const size_t groups = (p.level_width[g] + 15) / 16;
  // The pitch counts samples, not bytes. A macroblock row is 16 sample rows in luma and 8 in
  // chroma, so a band starting at macroblock row 3 starts at chroma row 24.
  int16_t* row = p.residual_pyramid[0] + ptrdiff_t{mb_rows * ctx->band_start_row} * pitch;
  for (uint32_t r = 0; r < mb_rows * ctx->band_rows; ++r, row += pitch)
    std::memset(row, 0, groups * 16 * sizeof(int16_t));
}

void reset_partition_cursors(frame_analysis_context* ctx, int plane) {
  const analysis_slice_table& table = *ctx->slice_table;
  const uint32_t t = ctx->thread_index;
  partition_cursor_set& cur = ctx->planes[plane].partition_cursors;
  // The decision passes move these cursors on, so they must return to the buffer starts before
  // each picture; otherwise streams would grow behind the previous picture's entries.
  for (int s = 0; s < max_partitions; ++s) {
    cur.param[s] = reinterpret_cast<int16_t*>(
        table.stream_buffer[decision_stream_index(param_stream, plane)][s][t]);
    cur.weight[s] = reinterpret_cast<uint32_t*>(
        table.stream_buffer[decision_stream_index(weight_stream, plane)][s][t]);
    cur.mode[s] = table.stream_buffer[decision_stream_index(mode_stream, plane)][s][t];
  }
}

void record_stream_lengths(frame_analysis_context* ctx, int plane) {
  const analysis_slice_table& table = *ctx->slice_table;
  const uint32_t t = ctx->thread_index;
  const partition_cursor_set& cur = ctx->planes[plane].partition_cursors;
  // Covers all eight partitions, not just those in use, so an unused one gets an explicit zero.
  // Call it after the plane's second pass and before the next cursor reset, which would lose the
  // counts.
  for (int s = 0; s < max_partitions; ++s) {
    const auto record = [&](int kind, const auto* cursor) {
      const int k = decision_stream_index(kind, plane);
      table.stream_length[k][s][t] = entries_between(table.stream_buffer[k][s][t], cursor);
    };
    record(param_stream, cur.param[s]);
    record(weight_stream, cur.weight[s]);
    record(mode_stream, cur.mode[s]);
  }
}

void analyse_frame_values(frame_analysis_context* ctx, thread_sync* sync, int32_t kind,
                          frame_analysis_block* block) {
  start_frame_state(ctx, kind);
  if (kind == analysis_key) {
    clear_residual_band(ctx, plane_luma);
    analyse_luma_intra(ctx, sync, block);
    // The weights below build on the luma analysis of the whole picture, so every band has to be
    // finished first.
    barrier_sync(sync);
    build_brightness_weights(ctx);
    build_mb_weights(ctx, &ctx->planes[plane_luma]);
    set_frame_lambda_key(ctx);
    return;
  }
  analyse_luma_inter(ctx, sync);
  barrier_sync(sync);
  // Every thread's residual totals are in; the others keep off the values
  // this step writes into their contexts until the next barrier.
  if ((ctx->band_position & band_bottom) == 0) update_residual_statistics(block);
  // Holds each thread until the top band has written the statistics into its context; the lambda
  // step that follows runs on that context.
  barrier_sync(sync);
  if (kind == analysis_intra) {
    set_frame_lambda_intra(ctx);
  } else {
    set_frame_lambda_inter(ctx);
  }
}

void analyse_chroma_frame_plane(frame_analysis_context* ctx, int plane, thread_sync* sync,
                                int32_t kind) {
  plane_analysis_context* p = &ctx->planes[plane];
  if (kind == analysis_key) {
    clear_residual_band(ctx, plane);
    analyse_chroma_intra(ctx, p, sync);
  } else {
    analyse_chroma_inter(ctx, p, sync);
  }
  barrier_sync(sync);
}

void analyse_frame(frame_analysis_context* ctx, thread_sync* sync, int32_t kind,
                   frame_analysis_block* block) {
  plane_analysis_context* luma = &ctx->planes[plane_luma];
  reset_partition_cursors(ctx, plane_luma);
  analyse_frame_values(ctx, sync, kind, block);
  luma_first_pass_rows(ctx, sync);
  barrier_sync(sync);
  decide_luma_rows(ctx, luma, decide_block_luma);
  // Each plane has its own cursors, so the luma counts are final here and the chroma passes cannot
  // disturb them.
  record_stream_lengths(ctx, plane_luma);
  for (const int plane : chroma_planes) reset_partition_cursors(ctx, plane);
  for (const int plane : chroma_planes) {
    plane_analysis_context* chroma = &ctx->planes[plane];
    analyse_chroma_frame_plane(ctx, plane, sync, kind);
    if (chroma->tr_mode != 0) load_chroma_levels(ctx, plane);
    chroma_first_pass_rows(ctx, plane);
    // chroma_first_pass_rows takes no sync object, so the barriers around the level exchange stand
    // here: this one completes all first passes before finish_chroma_levels, the next completes
    // the exchange before any second pass.
    barrier_sync(sync);
    finish_chroma_levels(ctx, plane);
    barrier_sync(sync);
    decide_chroma_rows(ctx, chroma, decide_block_chroma);
  }
  for (const int plane : chroma_planes) record_stream_lengths(ctx, plane);
  // Each thread advances the counters of its own context; they stay equal across threads because
  // all pass the same kind.
  finish_frame_state(ctx, kind);
  // No thread leaves before all streams and their recorded lengths are complete, so they can be
  // read once the call returns.
  barrier_sync(sync);
}

namespace {

void run_analysis_call(frame_analysis_context* ctx, thread_sync* sync, const frame_planes* source,
                       int32_t kind, frame_analysis_block* block) {
  begin_frame_analysis(ctx, source, kind);
  // Pre-analysis bypasses analyse_frame, so the stream cursors and frame counters handled there
  // are left alone by this branch.
  if (kind > analysis_inter) {
    pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
  } else {
    analyse_frame(ctx, sync, kind, block);
  }
}

}  // namespace

void run_frame_analysis(frame_analysis_block* block, thread_sync* sync, const frame_planes* source,
                        int32_t kind) {
  run_analysis_call(&block->contexts[0], sync, source, kind, block);
}

void run_frame_analysis_worker(frame_analysis_context* ctx, thread_sync* sync,
                               const frame_planes* source, int32_t kind) {
  // The null block is right for workers only: context 0 holds the top band, whose thread needs the
  // block for update_residual_statistics.
  run_analysis_call(ctx, sync, source, kind, nullptr);
}

}  // namespace vuk
