/*
 * Measures detail energy between neighbouring luma-sized pyramid levels for one thread's band of
 * macroblock rows, then sums the maps per macroblock. Each driver turns the band's start row into
 * row offsets on its own level, so callers pass whole-plane pointers. Coarse rows go through a
 * three-slot ring of upsampled rows held in the context and are compared with the finer level.
 * Levels 1 to 3 then wait at a barrier and reduce their energies, while level 4 stops after
 * measuring. The sums read the finished maps over the same band.
 */
#include "analysis/energy_maps.h"

#include "analysis/detail_energy.h"

namespace vuk {

namespace {

// Steps shared by the band drivers: upsample the band's coarse rows through
// the ring and measure them pairwise against the finer level; with an odd
// row count the last row alone.
void measure_band(frame_analysis_context* ctx, int level, const int16_t* coarse,
                  const int16_t* fine, uint32_t* energy, uint32_t rows) {
  const detail_energy_kernels& k = *ctx->energy_kernels;
  const plane_analysis_context& g = ctx->planes[plane_luma];
  const int32_t wc = static_cast<int32_t>(g.level_width[level]);
  const int32_t wf = static_cast<int32_t>(g.level_width[level - 1]);
  const ptrdiff_t cp = g.level_pitch_of[level], fp = g.level_pitch_of[level - 1];
  // A macroblock spans 16 >> level rows here, and the finer level has twice as many. At level 2
  // with band_start_row 3, coarse and energy start at row 12 and fine at row 24.
  const ptrdiff_t first = static_cast<ptrdiff_t>(16 >> level) * ctx->band_start_row;
  coarse += first * cp;
  fine += 2 * first * fp;
  energy += first * wc;

  // The ring rotates by permuting these indices, so no samples are copied. buffer(i) looks the
  // index up at each call and therefore follows the current order: 0 is above, 1 the centre, 2
  // below.
  uint32_t* order = ctx->upsample_ring_order;
  for (uint32_t i = 0; i < 3; ++i) order[i] = i;
  auto buffer = [&](int i) { return ctx->upsample_ring[order[i]]; };
  // Primes the above and centre slots with the pairs starting at coarse rows -2 and 0, so the loop
  // has to upsample just one new pair per step.
  k.upsample_row_pair(coarse - 2 * cp, buffer(0), wc, cp, fp);
  k.upsample_row_pair(coarse, buffer(1), wc, cp, fp);
  for (uint32_t p = 0; p < rows / 2; ++p) {
    k.upsample_row_pair(coarse + (2 * p + 2) * cp, buffer(2), wc, cp, fp);
    const int16_t* ring[3] = {buffer(0), buffer(1), buffer(2)};
    k.upsample_error_row_pair(ring, energy + 2 * p * wc, fine + 4 * p * fp, wf, fp, wc);
    // The centre becomes the row pair above and the lower one the centre; the oldest buffer is
    // freed for the next upsample.
    const uint32_t oldest = order[0];
    order[0] = order[1];
    order[1] = order[2];
    order[2] = oldest;
  }
  // Only level 4 can get here, as levels 1 to 3 have 8, 4 or 2 rows per macroblock row. The
  // rotation has left row r - 1 in the centre slot, so only the pair below is still needed. With r
  // = 1 the loop never ran and the primed slots are used directly.
  if (rows & 1) {
    const ptrdiff_t r = rows;
    k.upsample_row_pair(coarse + (r + 1) * cp, buffer(2), wc, cp, fp);
    const int16_t* ring[3] = {buffer(0), buffer(1), buffer(2)};
    k.upsample_error_row(ring, energy + (r - 1) * wc, fine + 2 * (r - 1) * fp, wf, fp);
  }
}

void measure_and_reduce(frame_analysis_context* ctx, int level, const int16_t* coarse,
                        const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                        thread_sync* sync) {
  const uint32_t rows = (16u >> level) * ctx->band_rows;
  measure_band(ctx, level, coarse, fine, energy, rows);
  // The reduction must not start before the neighbouring bands have written their energy rows, so
  // each thread of the band split has to arrive here.
  barrier_sync(sync);
  const plane_analysis_context& g = ctx->planes[plane_luma];
  const uint32_t win = g.level_width[level];
  // The reduced map has half the rows and half the width: at level 1 with band_start_row 3, energy
  // starts at row 24 and reduced at row 12.
  const ptrdiff_t first = static_cast<ptrdiff_t>(16 >> level) * ctx->band_start_row;
  ctx->energy_kernels->reduce_energy_map(
      energy + first * win, static_cast<int32_t>(win), reduced + (first / 2) * (win / 2),
      static_cast<int32_t>(rows / 2), static_cast<int32_t>(ctx->band_position));
}

// The band's positions on the macroblock grid.
struct mb_band {
  ptrdiff_t first;
  size_t count;
};

// Level 4 of luma has one sample per macroblock, so its width is the macroblock column count. With
// 120 columns, start row 3 and 2 rows, first is 360 and count 240. Chroma sums use this grid too.
mb_band band_of(const frame_analysis_context* ctx) {
  const ptrdiff_t cols = ctx->planes[plane_luma].level_width[4];
  return {cols * ctx->band_start_row, static_cast<size_t>(cols) * ctx->band_rows};
}

// All four maps and the sum are dense macroblock arrays sharing one index, so a single offset and
// count cover the band as one run.
void sum_four(frame_analysis_context* ctx, uint32_t* const (&maps)[4], uint32_t* sum,
              uint64_t* totals) {
  const mb_band b = band_of(ctx);
  const uint32_t* at[4];
  for (int i = 0; i < 4; ++i) at[i] = maps[i] + b.first;
  ctx->energy_kernels->sum_energy_maps4(at, sum + b.first, b.count, totals);
}

void sum_three(frame_analysis_context* ctx, uint32_t* const (&maps)[3], uint32_t* sum) {
  const mb_band b = band_of(ctx);
  const uint32_t* at[3];
  for (int i = 0; i < 3; ++i) at[i] = maps[i] + b.first;
  ctx->energy_kernels->sum_energy_maps3(at, sum + b.first, b.count);
}

}  // namespace

void measure_detail_energy_l1(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                              thread_sync* sync) {
  measure_and_reduce(ctx, 1, coarse, fine, reduced, energy, sync);
}

void measure_detail_energy_l2(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                              thread_sync* sync) {
  measure_and_reduce(ctx, 2, coarse, fine, reduced, energy, sync);
}

void measure_detail_energy_l3(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                              thread_sync* sync) {
  measure_and_reduce(ctx, 3, coarse, fine, reduced, energy, sync);
}

// 16 >> 4 is 1, so the energy rows equal the band's macroblock rows and already lie on the
// macroblock grid, which is why nothing is reduced.
void measure_detail_energy_l4(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* energy, thread_sync*) {
  measure_band(ctx, 4, coarse, fine, energy, ctx->band_rows);
}

void sum_detail_energy_luma_intra(frame_analysis_context* ctx, plane_analysis_context* p) {
  sum_four(ctx, {p->energy_l1_at_l4, p->energy_l2_at_l4, p->energy_l3_at_l4, p->energy_l4},
           p->energy_sum, ctx->energy_totals);
}

void sum_detail_energy_luma_inter(frame_analysis_context* ctx, plane_analysis_context* p) {
  sum_four(ctx,
           {p->residual_energy_l1_at_l4, p->residual_energy_l2_at_l4, p->residual_energy_l3_at_l4,
            p->residual_energy_l4},
           p->residual_energy_sum, ctx->residual_energy_totals);
}

// Chroma level 3 takes the place of luma level 4, so its maps already match the macroblock grid
// that band_of describes.
void sum_detail_energy_chroma_intra(frame_analysis_context* ctx, plane_analysis_context* p) {
  sum_three(ctx, {p->energy_l3, p->energy_l1_at_l3, p->energy_l2_at_l3}, p->energy_sum);
}

void sum_detail_energy_chroma_inter(frame_analysis_context* ctx, plane_analysis_context* p) {
  sum_three(ctx, {p->residual_energy_l3, p->residual_energy_l1_at_l3, p->residual_energy_l2_at_l3},
            p->residual_energy_sum);
}

}  // namespace vuk
