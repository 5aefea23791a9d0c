/*
 * Prepares one context per thread for a frame and runs intra reconstruction, inter reconstruction
 * or reference decimation on it. The caller sizes the work area, initialises the contexts, binds
 * the level planes, and then has each thread run its own context. With several threads, each takes
 * a band of macroblock rows and meets the others at a barrier after every pass. A thread alone
 * covers the whole picture one component at a time, using the line pipeline where the component
 * allows it.
 */
#include "transform/frame_transform.h"

#include <algorithm>
#include <cassert>

#include "core/border.h"
#include "core/geometry.h"
#include "transform/decimate.h"
#include "transform/transform_passes.h"

namespace vuk {

namespace {

// Room kept free before the first work buffer and after the last one.
constexpr int64_t work_edge_bytes = 256;

// A request of zero or fewer threads still yields one context.
int32_t context_count(int32_t threads) { return std::clamp(threads, 1, max_threads); }

// Rounds up to a multiple of 64: 65 becomes 128, while 64 stays 64.
int64_t align64(int64_t v) { return (v + 63) & ~int64_t{63}; }

// The component planes by position, as the passes see them.
pass_plane component(frame_transform_context* ctx, int plane) {
  // The three planes of a context share its kernels, heights and work buffer, so one thread must
  // not process two of them at the same time.
  return pass_plane{&ctx->planes[plane], ctx->kernels, ctx->heights, plane != plane_luma,
                    ctx->work_buffer};
}

void barrier(thread_sync* sync) { (void)barrier_sync(sync); }

// Mode 0 (intra) or an inter mode over a band: every luma pass, then each
// chroma pass for both chroma components, a barrier after each.
void reconstruct_banded(frame_transform_context* ctx, thread_sync* sync, const pass_band& band,
                        pass_kind kind) {
  const pass_plane luma = component(ctx, plane_luma);
  const pass_plane chroma[2] = {component(ctx, plane_cr), component(ctx, plane_cb)};
  for (pass_stage s : pass_stages_in_order) {
    // The test depends on the plane and stage, not on the band. All threads must skip the same
    // stages, or their barrier counts would differ and they would wait on each other in different
    // places.
    if (!stage_applies(luma, s)) continue;
    run_pass(luma, s, kind, band);
    barrier(sync);
  }
  for (pass_stage s : pass_stages_in_order) {
    // Testing Cr alone is enough because both chroma planes get their geometry from the same call
    // with the same widths. They then share one barrier per stage.
    if (!stage_applies(chroma[0], s)) continue;
    for (const pass_plane& c : chroma) run_pass(c, s, kind, band);
    barrier(sync);
  }
}

// A thread alone, component by component over the whole picture (`whole`):
// the single-thread form, or every pass in order for a component too short
// for it. The components are independent, so their order is free.
void reconstruct_alone(frame_transform_context* ctx, const pass_band& whole, pass_kind kind) {
  using pipeline_routine = void (*)(const pass_plane&, line_pipeline_state*);
  // Indexed by kind and then by the chroma flag, so pass_intra must be 0 and pass_inter 1.
  const pipeline_routine routines[2][2] = {{pipeline_intra_luma, pipeline_intra_chroma},
                                           {pipeline_inter_luma, pipeline_inter_chroma}};
  for (int plane = 0; plane < 3; ++plane) {
    const pass_plane p = component(ctx, plane);
    // The pipeline routine does all the stages of this component itself, so the pass loop below
    // must be skipped. Each component keeps its own pipeline state.
    if (runs_line_pipeline(p)) {
      routines[kind][p.chroma](p, &ctx->pipeline[plane]);
      continue;
    }
    for (pass_stage s : pass_stages_in_order)
      if (stage_applies(p, s)) run_pass(p, s, kind, whole);
  }
}

// Mode 4: the picture decimated into the reference levels, band by band.
void decimate_references(frame_transform_context* ctx, thread_sync* sync, const pass_band& band) {
  decimation_planes planes{};
  // Level 0 is the source of the decimation; run_frame_transform points it at the current frame
  // before this runs.
  for (int l = 0; l < luma_levels; ++l) planes.luma[l] = ctx->planes[plane_luma].start_ref[l];
  for (int l = 0; l < chroma_levels; ++l) {
    planes.chroma_cr[l] = ctx->planes[plane_cr].start_ref[l];
    planes.chroma_cb[l] = ctx->planes[plane_cb].start_ref[l];
  }
  const decimation_band dband{static_cast<uint32_t>(band.first_mb),
                              static_cast<uint32_t>(band.mb_rows), band.position};
  // This call passes no barrier after its last chroma level, so the one below is what keeps a
  // thread from leaving before all bands are finished.
  decimate_frame_levels(planes, ctx->widths, ctx->pitches, dband, ctx->work_buffer, sync);
  barrier(sync);
}

}  // namespace

// Lays out the contexts and their work buffers from next and returns the first address past them.
// The buffers' contents are not touched.
uint8_t* init_frame_transform(frame_transform_context* contexts, uint8_t* next, int32_t width,
                              int32_t height, int32_t threads) {
  const int32_t t_count = context_count(threads);
  frame_transform_context& c0 = contexts[0];
  // The first context is cleared and filled as a template, then copied to the others. Fields
  // common to all threads must therefore be set before the loop below.
  c0 = frame_transform_context{};
  c0.thread_count = static_cast<uint32_t>(t_count);
  int32_t level_widths[5];
  // Each level halves the one before: a width of 640 gives 640, 320, 160, 80 and 40. Level 4 has
  // one row per macroblock row, which run_frame_transform uses as the row count.
  for (uint32_t l = 0; l < 5; ++l) {
    c0.widths[l] = static_cast<uint32_t>(width >> l);
    c0.heights[l] = static_cast<uint32_t>(height >> l);
    c0.pitches[l] = static_cast<uint32_t>(level_pitch(width, l, 0));
    c0.padded_rows[l] = static_cast<uint32_t>(level_padded_height(height, l, 0));
    level_widths[l] = width >> l;
  }
  c0.kernels = init_cell_kernel_tables(1);
  set_luma_plane_geometry(&c0.planes[plane_luma], level_widths);
  set_chroma_plane_geometry(&c0.planes[plane_cr], level_widths);
  set_chroma_plane_geometry(&c0.planes[plane_cb], level_widths);

  // Work buffers: addresses are formed as integers, so a null base only
  // measures.
  const int64_t buffer_bytes = transform_work_bytes(width);
  const uintptr_t base = reinterpret_cast<uintptr_t>(next);
  int64_t p = align64(static_cast<int64_t>(base) + work_edge_bytes);
  const int32_t mb_rows = height >> 4;
  // Several threads need at least two macroblock rows each.
  assert(threads < 2 || t_count <= mb_rows / 2);
  // With 45 rows and 4 threads, q is 11 and r is 1, so the bands have 11, 11, 11 and 12 rows and
  // start at 0, 11, 22 and 33.
  const int32_t q = mb_rows / t_count, r = mb_rows % t_count;
  int32_t first = 0;
  for (int32_t i = 0; i < t_count; ++i) {
    frame_transform_context& c = contexts[i];
    // The copy also brings over the first context's buffer and band, so both are set again below
    // for each context.
    if (i > 0) c = c0;
    p = align64(p);
    c.work_buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p));
    p += buffer_bytes;
    if (threads < 2) {
      c.band_first_row = 0;
      c.band_rows = static_cast<uint32_t>(mb_rows);
      c.band_position = band_whole;
    } else {
      // The r leftover rows go to the last r bands, one each.
      const int32_t rows = q + (i >= t_count - r ? 1 : 0);
      c.band_first_row = static_cast<uint32_t>(first);
      c.band_rows = static_cast<uint32_t>(rows);
      c.band_position = i == 0 ? band_top : i == t_count - 1 ? band_bottom : band_middle;
      first += rows;
    }
  }
  // From a null base with two buffers of B bytes, p ends at 256 + 2B and the result is 512 + 2B,
  // the same as frame_transform_size.
  return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(p + work_edge_bytes));
}

// The figure assumes a base aligned to 64 bytes; aligning any other base can use up to 63 bytes
// more.
int64_t frame_transform_size(frame_transform_context*, int32_t width, int32_t, int32_t threads) {
  // The layout of init_frame_transform from an aligned base: every buffer
  // size is a multiple of 64, so no gap opens between them.
  return 2 * work_edge_bytes + context_count(threads) * transform_work_bytes(width);
}

// Must follow init_frame_transform, which sets the thread count read here and clears the contexts.
// Every thread's context gets the same plane pointers, and the planes must outlive their use.
void bind_frame_transform_planes(frame_transform_context* contexts, const level_plane_set* sets) {
  const int32_t t_count = static_cast<int32_t>(contexts[0].thread_count);
  for (int32_t t = 0; t < t_count; ++t) {
    for (int plane = 0; plane < 3; ++plane) {
      mb_level_context& c = contexts[t].planes[plane];
      const level_plane_set& s = sets[plane];
      const int levels = plane == plane_luma ? luma_levels : chroma_levels;
      for (int l = 0; l < levels; ++l) {
        c.start_type_map[l] = s.type_map[l];
        c.start_value[l] = s.value[l];
        c.start_ref[l] = s.ref[l];
        c.start_diff[l] = s.diff[l];
      }
    }
  }
}

void run_frame_transform(frame_transform_context* ctx, thread_sync* sync, frame_planes* frame,
                         int32_t mode) {
  // The frame can change between calls, so the level 0 pointers are replaced on each run,
  // including the reference bound earlier.
  for (int plane = 0; plane < 3; ++plane) {
    ctx->planes[plane].cell_frame_plane = frame->planes[plane][0];
    ctx->planes[plane].start_ref[0] = frame->planes[plane][0];
  }
  const bool alone = sync->worker_count == 0;
  // Only the first band can switch between whole and top. This lets a context laid out for several
  // threads run alone and later return to its band; middle and bottom positions stay as they are.
  if (ctx->band_position == band_whole || ctx->band_position == band_top)
    ctx->band_position = alone ? band_whole : band_top;
  // A thread alone covers the whole picture, whatever band it was laid out with.
  const pass_band band = alone ? pass_band{0, static_cast<int32_t>(ctx->heights[4]), band_whole}
                               : pass_band{static_cast<int32_t>(ctx->band_first_row),
                                           static_cast<int32_t>(ctx->band_rows),
                                           static_cast<int32_t>(ctx->band_position)};
  if (mode == transform_decimate) {
    decimate_references(ctx, sync, band);
    return;
  }
  // Any mode other than decimation and intra is treated as inter.
  const pass_kind kind = mode == transform_intra ? pass_intra : pass_inter;
  if (!alone) {
    reconstruct_banded(ctx, sync, band, kind);
    return;
  }
  // The passes inside run without barriers, so the single one afterwards marks the end of the
  // picture.
  reconstruct_alone(ctx, band, kind);
  barrier(sync);
}

}  // namespace vuk
