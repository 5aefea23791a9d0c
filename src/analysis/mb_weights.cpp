/*
 * Derives two sets of weights: one from the energy of each macroblock, kept close to the picture's
 * mean, and one from the brightness of level samples, looked up with its reciprocal. The scales
 * and the mean come from the context, so they must be final before either builder runs.
 */
#include "analysis/mb_weights.h"

#include <algorithm>

#include "analysis/power_lookups.h"
#include "analysis/weight_tables.h"

namespace vuk {

void build_mb_weights(frame_analysis_context* ctx, plane_analysis_context* luma) {
  const uint32_t f = energy_curve(ctx->mean_energy_sum);
  // The window spans 28/32 to 34/32 of the mean's curve value, so it reaches further down than up:
  // f = 320 gives 280 to 340, and a macroblock at 400 counts as 340.
  const uint32_t lo = (f * 28) >> 5;
  const uint32_t hi = (f * 34) >> 5;
  const uint32_t scale = ctx->mb_weight_scale;
  const size_t cols = luma->level_width[4];
  const size_t first = cols * ctx->band_start_row;
  const size_t end = first + cols * ctx->band_rows;
  for (size_t i = first; i < end; ++i) {
    const uint32_t c = std::clamp(energy_curve(luma->energy_sum[i]), lo, hi);
    // Half the clamped value, scaled in 1/256 steps with rounding, on a floor of 32: c = 340 and
    // scale = 256 give 170 + 32 = 202.
    luma->mb_weight[i] = ((((c + 1) >> 1) * scale + 128) >> 8) + 32;
  }
}

uint32_t brightness_index(int16_t s, uint32_t brightness_scale) {
  const int32_t i = ((int32_t{s} * static_cast<int32_t>(brightness_scale)) >> 11) + 128;
  return static_cast<uint32_t>(std::clamp(i, 0, brightness_weight_entries - 1));
}

void build_brightness_weights(frame_analysis_context* ctx) {
  const plane_analysis_context& luma = ctx->planes[plane_luma];
  const uint32_t mb_cols = luma.level_width[4];
  uint32_t x = ctx->run_start_col, y = ctx->run_start_row;
  for (uint32_t n = 0; n < ctx->run_mb_count; ++n) {
    // Levels 2, 3 and 4: 4x4, 2x2 and 1 samples of the macroblock.
    for (uint32_t k = 2; k <= 4; ++k) {
      const uint32_t side = 16u >> k;
      const uint32_t grid = luma.level_width[k];
      const ptrdiff_t pitch = luma.level_pitch_of[k];
      for (uint32_t r = 0; r < side; ++r) {
        const uint32_t row = side * y + r;
        const int16_t* s = luma.source_pyramid[k] + row * pitch + side * x;
        const size_t at = static_cast<size_t>(row) * grid + side * x;
        for (uint32_t c = 0; c < side; ++c) {
          const uint32_t i = brightness_index(s[c], ctx->brightness_scale);
          ctx->brightness_weight[k - 2][at + c] = brightness_weight_table[i];
          ctx->brightness_weight_inv[k - 2][at + c] = brightness_weight_inv_table[i];
        }
      }
    }
    // The run may begin inside a row, so only the column wraps here; the next row starts at column
    // 0.
    if (++x == mb_cols) {
      x = 0;
      ++y;
    }
  }
}

}  // namespace vuk
