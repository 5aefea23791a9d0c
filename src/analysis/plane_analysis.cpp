#include "analysis/plane_analysis.h"

#include "analysis/detail_energy.h"
#include "analysis/energy_maps.h"
#include "analysis/frame_lambda.h"
#include "analysis/residual_weights.h"
#include "core/border.h"
#include "transform/decimate.h"
#include "transform/mirror.h"
#include "transform/plane_diff.h"

namespace vuk {

namespace {

// The thread's band at one level, in the geometry of luma level g (chroma
// level j has the geometry of luma level j + 1, so the chroma entries pass
// g = j + 1). Level-plane pointers address row 0 of their level.
struct band_levels {
  frame_analysis_context* ctx;

  const plane_analysis_context& geometry() const { return ctx->planes[plane_luma]; }
  int32_t width(int g) const { return static_cast<int32_t>(geometry().level_width[g]); }
  ptrdiff_t pitch(int g) const { return geometry().level_pitch_of[g]; }
  int32_t rows(int g) const { return static_cast<int32_t>((16u >> g) * ctx->band_rows); }
  ptrdiff_t first_row(int g) const { return static_cast<ptrdiff_t>(16 >> g) * ctx->band_start_row; }
  int32_t position() const { return static_cast<int32_t>(ctx->band_position); }
  int16_t* at(int16_t* plane, int g) const { return plane + first_row(g) * pitch(g); }

  void mirror(int16_t* plane, int g) const {
    mirror_extend_plane16(at(plane, g), width(g), rows(g), pitch(g), position());
  }
  // Level g into g + 1 with the full filter.
  void decimate(int16_t* src, int16_t* dst, int g) const {
    decimate_level_plane(at(src, g), at(dst, g + 1), width(g), rows(g + 1), pitch(g), pitch(g + 1),
                         ctx->decimation_work, position());
  }
  // A frame buffer's level 0 into level 1 with the main filter alone.
  void decimate_base(int16_t* src, int16_t* dst, int g) const {
    decimate_base_plane(at(src, g), at(dst, g + 1), width(g), rows(g + 1), pitch(g), pitch(g + 1),
                        ctx->decimation_work, position());
  }
  // Level g into g + 1 and, from the same sums, the motion search's plane
  // of level g + 1 at the 8-bit scale with its replicated border.
  void decimate_two_out(int16_t* src, int16_t* dst, int16_t* motion, int g) const {
    decimate_plane_two_out(at(src, g), at(dst, g + 1), at(motion, g + 1), width(g), rows(g + 1),
                           pitch(g), pitch(g + 1), ctx->decimation_work);
    pad_pyramid_plane16(at(motion, g + 1), width(g + 1), rows(g + 1),
                        static_cast<int32_t>(pitch(g + 1)), position());
  }
  // residual = sat16(source - prediction), four rows per call.
  void subtract(int16_t* source, int16_t* prediction, int16_t* residual, int g) const {
    for (int32_t r = 0; r < rows(g); r += 4)
      subtract_planes_sat16(at(source, g) + r * pitch(g), at(prediction, g) + r * pitch(g),
                            pitch(g), at(residual, g) + r * pitch(g), width(g));
  }
  // A map on the grid of luma level g into its reduction on the grid g + 1.
  void reduce(const uint32_t* in, uint32_t* out, int g) const {
    const int32_t w = width(g);
    ctx->energy_kernels->reduce_energy_map(
        in + first_row(g) * w, w, out + first_row(g + 1) * (w / 2), rows(g + 1), position());
  }
};

bool is_top_band(const frame_analysis_context* ctx) { return (ctx->band_position & 2) == 0; }

// The first steps of both inter entries, level 0 in the geometry of luma
// level g: the residual, then level 1 of the residual and of the prediction,
// each step followed by a barrier.
void first_inter_levels(const band_levels& b, plane_analysis_context& plane, int g,
                        thread_sync* sync) {
  int16_t* const* r = plane.residual_pyramid;
  int16_t* const* q = plane.prediction_pyramid;
  b.subtract(plane.source_pyramid[0], q[0], r[0], g);
  barrier_sync(sync);
  b.mirror(r[0], g);
  b.decimate(r[0], r[1], g);
  b.mirror(r[1], g + 1);
  b.decimate_base(q[0], q[1], g);
  b.mirror(q[1], g + 1);
  barrier_sync(sync);
}

}  // namespace

void analyse_luma_source(frame_analysis_context* ctx, thread_sync* sync,
                         int16_t* const* motion_levels) {
  const band_levels b{ctx};
  plane_analysis_context& p = ctx->planes[plane_luma];
  int16_t* const* l = p.source_pyramid;
  // Levels 1..3: with the motion search's planes one filter pass yields both.
  auto next_level = [&](int k) {
    if (motion_levels) {
      b.decimate_two_out(l[k], l[k + 1], motion_levels[k + 1], k);
    } else {
      b.decimate(l[k], l[k + 1], k);
    }
    b.mirror(l[k + 1], k + 1);
  };

  b.mirror(l[0], 0);
  next_level(0);
  barrier_sync(sync);
  measure_detail_energy_l1(ctx, l[1], l[0], p.energy_l1_at_l2, p.energy_l1, sync);
  next_level(1);
  barrier_sync(sync);
  build_sample_histogram(ctx, b.at(l[2], 2), b.width(2), b.pitch(2), b.rows(2));
  measure_detail_energy_l2(ctx, l[2], l[1], p.energy_l2_at_l3, p.energy_l2, sync);
  next_level(2);
  barrier_sync(sync);
  measure_detail_energy_l3(ctx, l[3], l[2], p.energy_l3_at_l4, p.energy_l3, sync);
  b.decimate(l[3], l[4], 3);
  barrier_sync(sync);
  b.mirror(l[4], 4);
  barrier_sync(sync);
  measure_detail_energy_l4(ctx, l[4], l[3], p.energy_l4, sync);
  b.reduce(p.energy_l1_at_l2, p.energy_l1_at_l3, 2);
  barrier_sync(sync);
  b.reduce(p.energy_l1_at_l3, p.energy_l1_at_l4, 3);
  b.reduce(p.energy_l2_at_l3, p.energy_l2_at_l4, 3);
  sum_detail_energy_luma_intra(ctx, &p);
}

void analyse_luma_intra(frame_analysis_context* ctx, thread_sync* sync,
                        frame_analysis_block* block) {
  analyse_luma_source(ctx, sync, nullptr);
  barrier_sync(sync);
  // Every thread's histogram and totals are complete; the others have left.
  if (is_top_band(ctx)) merge_thread_statistics(ctx, block);
}

void analyse_chroma_intra(frame_analysis_context* ctx, plane_analysis_context* plane,
                          thread_sync* sync) {
  const band_levels b{ctx};
  int16_t* const* c = plane->source_pyramid;
  b.mirror(c[0], 1);
  b.decimate(c[0], c[1], 1);
  b.mirror(c[1], 2);
  barrier_sync(sync);
  measure_detail_energy_l2(ctx, c[1], c[0], plane->energy_l1_at_l2, plane->energy_l1, sync);
  b.decimate(c[1], c[2], 2);
  b.mirror(c[2], 3);
  barrier_sync(sync);
  measure_detail_energy_l3(ctx, c[2], c[1], plane->energy_l2_at_l3, plane->energy_l2, sync);
  b.decimate(c[2], c[3], 3);
  barrier_sync(sync);
  b.mirror(c[3], 4);
  barrier_sync(sync);
  measure_detail_energy_l4(ctx, c[3], c[2], plane->energy_l3, sync);
  b.reduce(plane->energy_l1_at_l2, plane->energy_l1_at_l3, 3);
  sum_detail_energy_chroma_intra(ctx, plane);
}

// The prediction pyramid is the encoder's set of reference levels: it is
// built exactly as the decoder builds its own (levels 1 and 2 mirrored, the
// coarsest reference level without a border, nothing beyond it), so that
// both sides hold the same samples, borders included.
void analyse_luma_inter(frame_analysis_context* ctx, thread_sync* sync) {
  const band_levels b{ctx};
  plane_analysis_context& p = ctx->planes[plane_luma];
  int16_t* const* r = p.residual_pyramid;
  int16_t* const* q = p.prediction_pyramid;
  first_inter_levels(b, p, 0, sync);
  measure_detail_energy_l1(ctx, r[1], r[0], p.residual_energy_l1_at_l2, p.residual_energy_l1, sync);
  b.decimate(r[1], r[2], 1);
  b.mirror(r[2], 2);
  b.decimate(q[1], q[2], 1);
  b.mirror(q[2], 2);
  barrier_sync(sync);
  build_luma_residual_weights(ctx, &p);
  measure_detail_energy_l2(ctx, r[2], r[1], p.residual_energy_l2_at_l3, p.residual_energy_l2, sync);
  b.reduce(p.residual_energy_l1_at_l2, p.residual_energy_l1_at_l3, 2);
  b.decimate(r[2], r[3], 2);
  b.mirror(r[3], 3);
  b.decimate(q[2], q[3], 2);
  barrier_sync(sync);
  measure_detail_energy_l3(ctx, r[3], r[2], p.residual_energy_l3_at_l4, p.residual_energy_l3, sync);
  b.decimate(r[3], r[4], 3);
  b.mirror(r[4], 4);
  barrier_sync(sync);
  measure_detail_energy_l4(ctx, r[4], r[3], p.residual_energy_l4, sync);
  b.reduce(p.residual_energy_l1_at_l3, p.residual_energy_l1_at_l4, 3);
  b.reduce(p.residual_energy_l2_at_l3, p.residual_energy_l2_at_l4, 3);
  sum_detail_energy_luma_inter(ctx, &p);
}

void analyse_chroma_inter(frame_analysis_context* ctx, plane_analysis_context* plane,
                          thread_sync* sync) {
  const band_levels b{ctx};
  int16_t* const* r = plane->residual_pyramid;
  int16_t* const* q = plane->prediction_pyramid;
  first_inter_levels(b, *plane, 1, sync);
  measure_detail_energy_l2(ctx, r[1], r[0], plane->residual_energy_l1_at_l2,
                           plane->residual_energy_l1, sync);
  b.decimate(r[1], r[2], 2);
  b.mirror(r[2], 3);
  b.decimate(q[1], q[2], 2);
  barrier_sync(sync);
  build_chroma_residual_weights(ctx, plane);
  measure_detail_energy_l3(ctx, r[2], r[1], plane->residual_energy_l2_at_l3,
                           plane->residual_energy_l2, sync);
  b.decimate(r[2], r[3], 3);
  b.mirror(r[3], 4);
  barrier_sync(sync);
  measure_detail_energy_l4(ctx, r[3], r[2], plane->residual_energy_l3, sync);
  b.reduce(plane->residual_energy_l1_at_l2, plane->residual_energy_l1_at_l3, 3);
  sum_detail_energy_chroma_inter(ctx, plane);
}

}  // namespace vuk
