/*
 * Fills two kinds of per-band statistics of a plane: a histogram of its samples, and maps that
 * weigh each 4x4 block by how far residual and prediction differ relative to their size. A block's
 * weight goes from three absolute sums through a reciprocal table to an index into a weight table.
 * Each coarser map is averaged from the next finer one, so the finer one must be filled first. The
 * averaging reads only rows of the thread's own band.
 */
#include "analysis/residual_weights.h"

#include <algorithm>

#include "analysis/detail_energy.h"
#include "analysis/weight_tables.h"

namespace vuk {

namespace {

// Each weight of the coarser map: the rounded mean of the four it covers.
void average_weights(const uint32_t* fine, uint32_t* coarse, uint32_t cols, uint32_t rows) {
  // The maps are packed without padding, and both pointers start at the band's first row. Weights
  // 1, 2, 3 and 4 give (10 + 2) >> 2 = 3, so halves round up.
  const uint32_t fine_cols = 2 * cols;
  for (uint32_t y = 0; y < rows; ++y)
    for (uint32_t x = 0; x < cols; ++x) {
      const uint32_t* f = fine + (2 * y) * fine_cols + 2 * x;
      coarse[y * cols + x] = (f[0] + f[1] + f[fine_cols] + f[fine_cols + 1] + 2) >> 2;
    }
}

// Weights of `rows` rows of `cols` 4x4 blocks from sample row 4 x first_row.
void block_weights(const frame_analysis_context* ctx, const int16_t* residual,
                   const int16_t* prediction, ptrdiff_t pitch, uint32_t first_row, uint32_t rows,
                   uint32_t cols, uint32_t* weights, const std::array<uint32_t, 129>& table) {
  const sum_abs_4x4_fn sum_abs = ctx->energy_kernels->sum_abs_4x4;
  for (uint32_t y = first_row; y < first_row + rows; ++y)
    for (uint32_t x = 0; x < cols; ++x) {
      // Here y counts from the top of the plane, so `weights` must be the start of the map, and
      // both pictures must share `pitch`.
      const ptrdiff_t at = 4 * static_cast<ptrdiff_t>(y) * pitch + 4 * x;
      uint32_t diff = 0, sum_b = 0;
      const uint32_t sum_a = sum_abs(residual + at, prediction + at, &diff, &sum_b, pitch);
      weights[y * cols + x] = residual_block_weight(sum_a, sum_b, diff, table);
    }
}

}  // namespace

void build_sample_histogram(frame_analysis_context* ctx, const int16_t* first, int32_t width,
                            ptrdiff_t pitch, int32_t rows) {
  uint32_t* h = ctx->sample_histogram;
  std::fill(h, h + sample_histogram_bins, 0u);
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t* row = first + y * pitch;
    // There is no tail loop: a width that is not a multiple of 4 would count samples past the
    // row's end.
    for (int32_t x = 0; x < width; x += 4) {
      ++h[sample_histogram_bin(row[x])];
      ++h[sample_histogram_bin(row[x + 1])];
      ++h[sample_histogram_bin(row[x + 2])];
      ++h[sample_histogram_bin(row[x + 3])];
    }
  }
}

uint32_t residual_block_weight(uint32_t sum_a, uint32_t sum_b, uint32_t sum_diff,
                               const std::array<uint32_t, 129>& table) {
  // Halving both keeps the ratio of difference to size while m fits the
  // reciprocal table; the product below stays under 2^31.
  uint32_t m = std::min(sum_a, sum_b), d = sum_diff;
  // For m = 10000 and d = 6000 two steps give 2500 and 1500. As m is the smaller sum, d can still
  // exceed 4090 afterwards, hence the clamp.
  while (m > 4090) {
    m >>= 1;
    d >>= 1;
  }
  d = std::min(d, 4090u);
  const uint32_t r = std::min((d * residual_weight_recip_table[m] + 1024) >> 11, 128u);
  return table[r];
}

void build_luma_residual_weights(frame_analysis_context* ctx, plane_analysis_context* plane) {
  const uint32_t w0 = plane->level_width[0];
  const uint32_t s = ctx->band_start_row, r = ctx->band_rows;
  block_weights(ctx, plane->residual_pyramid[0], plane->analysis_prediction_plane,
                plane->level_pitch_of[0], 4 * s, 4 * r, w0 / 4, plane->residual_weight_4x4,
                luma_residual_weight_table);
  average_weights(plane->residual_weight_4x4 + 4 * s * (w0 / 4),
                  plane->residual_weight_8x8 + 2 * s * (w0 / 8), w0 / 8, 2 * r);
  average_weights(plane->residual_weight_8x8 + 2 * s * (w0 / 8),
                  plane->residual_weight_16x16 + s * (w0 / 16), w0 / 16, r);
}

void build_chroma_residual_weights(frame_analysis_context* ctx, plane_analysis_context* plane) {
  const uint32_t w0 = plane->level_width[0];
  const uint32_t s = ctx->band_start_row, r = ctx->band_rows;
  // level_width[0] is in luma samples here too, so a chroma row holds w0 / 8 blocks. With w0 = 64
  // and s = 3 the band starts at entry 2 * 3 * 8 = 48.
  block_weights(ctx, plane->residual_pyramid[0], plane->analysis_prediction_plane,
                plane->chroma_pitch[0], 2 * s, 2 * r, w0 / 8, plane->residual_weight_4x4,
                chroma_residual_weight_table);
  average_weights(plane->residual_weight_4x4 + 2 * s * (w0 / 8),
                  plane->residual_weight_8x8 + s * (w0 / 16), w0 / 16, r);
}

}  // namespace vuk
