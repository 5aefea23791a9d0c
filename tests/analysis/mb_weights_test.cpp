// The macroblock weights against the formula over a band, at the segment
// bounds of the energy curve; the brightness weights over a run that starts
// and ends inside a row, the worked values and clamped extreme indices.
#include "analysis/mb_weights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/power_lookups.h"
#include "analysis/weight_tables.h"
#include "tests/analysis/analysis_fixture.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;

uint32_t mb_weight_model(uint32_t energy, uint32_t mean, uint32_t scale) {
  const uint64_t f = energy_curve(mean);
  const uint64_t lo = (f * 28) >> 5, hi = (f * 34) >> 5;
  const uint64_t c = std::clamp<uint64_t>(energy_curve(energy), lo, hi);
  return static_cast<uint32_t>((((((c + 1) >> 1) * scale + 128) & 0xFFFFFFFFu) >> 8) + 32);
}

// Context 1 of two on 64x128 owns macroblock rows 4..7; the energies sit at
// the curve's segment bounds and around the mean.
TEST(MbWeights, BandAgainstTheFormula) {
  laid_out_analysis a(64, 128, 2, 0, kernel_set::portable);
  frame_analysis_context& c = a.context(1);
  plane_analysis_context& luma = c.planes[plane_luma];
  const size_t n = 4 * 8;
  const uint32_t energies[] = {0,     1,      511,    512,      16383,    16384,
                               65536, 524287, 524288, 16777215, 16777216, 0xFFFFFFFFu};
  for (size_t i = 0; i < n; ++i) luma.energy_sum[i] = energies[i % std::size(energies)];
  std::fill(luma.mb_weight, luma.mb_weight + n, 0xEEEEEEEEu);
  for (const auto& [mean, scale] : {std::pair{0u, 77u}, std::pair{20000u, 200u},
                                    std::pair{16777216u, 96u}, std::pair{600u, 8u}}) {
    c.mean_energy_sum = mean;
    c.mb_weight_scale = scale;
    build_mb_weights(&c, &luma);
    for (size_t i = 0; i < n; ++i) {
      const bool band = i >= 16;
      EXPECT_EQ(luma.mb_weight[i],
                band ? mb_weight_model(luma.energy_sum[i], mean, scale) : 0xEEEEEEEEu)
          << mean << " " << i;
    }
  }
  // A flat picture: F = 8, c = 8.
  std::fill(luma.energy_sum, luma.energy_sum + n, 0u);
  c.mean_energy_sum = 0;
  c.mb_weight_scale = 150;
  build_mb_weights(&c, &luma);
  EXPECT_EQ(luma.mb_weight[20], ((4u * 150 + 128) >> 8) + 32);
}

TEST(MbWeights, BrightnessIndexAndItsEnds) {
  EXPECT_EQ(brightness_index(0, 190), 128u);
  EXPECT_EQ(brightness_index(2048, 128), 256u);
  EXPECT_EQ(brightness_weight_table[256], 129);
  EXPECT_EQ(brightness_weight_inv_table[256], 127);
  EXPECT_EQ(brightness_index(5518, 190), 639u);
  EXPECT_EQ(brightness_index(5530, 190), 639u);  // just beyond the table
  EXPECT_EQ(brightness_index(32767, 190), 639u);
  EXPECT_EQ(brightness_index(-1380, 190), 0u);
  EXPECT_EQ(brightness_index(-1400, 190), 0u);
  EXPECT_EQ(brightness_index(-32768, 190), 0u);
  EXPECT_EQ(brightness_index(-16, 128), 127u);  // the shift is arithmetic
}

// A run of 7 macroblocks on an 80x64 picture (5 columns) from column 3 of
// row 1 to column 4 of row 2: exactly its blocks are written, each from its
// own samples of levels 2, 3 and 4.
TEST(MbWeights, BrightnessOverARunInsideRows) {
  laid_out_analysis a(80, 64, 1, 0, kernel_set::portable);
  frame_analysis_context& c = a.context(0);
  plane_analysis_context& luma = c.planes[plane_luma];
  c.run_start_col = 3;
  c.run_start_row = 1;
  c.run_mb_count = 7;
  c.brightness_scale = 16384 / (200 + 1);
  // Samples of every kind: black, ordinary, and extreme both ways.
  const int16_t kinds[] = {0, 2048, 3200, 4000, 32767, -32768, -500, 1000, 6000};
  for (uint32_t k = 2; k <= 4; ++k)
    for (uint32_t y = 0; y < luma.level_height[k]; ++y)
      for (uint32_t x = 0; x < luma.level_width[k]; ++x)
        luma.source_pyramid[k][y * luma.level_pitch_of[k] + x] =
            kinds[(7 * y + 3 * x + k) % std::size(kinds)];
  for (int k = 0; k < 3; ++k) {
    const size_t n = size_t{luma.level_width[k + 2]} * luma.level_height[k + 2];
    std::fill(c.brightness_weight[k], c.brightness_weight[k] + n, 0xEEEE);
    std::fill(c.brightness_weight_inv[k], c.brightness_weight_inv[k] + n, 0xEEEE);
  }
  build_brightness_weights(&c);
  for (uint32_t k = 2; k <= 4; ++k) {
    const uint32_t side = 16u >> k;
    for (uint32_t y = 0; y < luma.level_height[k]; ++y)
      for (uint32_t x = 0; x < luma.level_width[k]; ++x) {
        const uint32_t mb = (y / side) * 5 + x / side;
        const bool in_run = mb >= 1 * 5 + 3 && mb < 1 * 5 + 3 + 7;
        const size_t at = size_t{y} * luma.level_width[k] + x;
        const int16_t s = luma.source_pyramid[k][y * luma.level_pitch_of[k] + x];
        int32_t i = ((int32_t{s} * int32_t(c.brightness_scale)) >> 11) + 128;
        i = std::clamp(i, 0, 639);
        EXPECT_EQ(c.brightness_weight[k - 2][at], in_run ? brightness_weight_table[i] : 0xEEEE)
            << k << ": " << y << "," << x;
        EXPECT_EQ(c.brightness_weight_inv[k - 2][at],
                  in_run ? brightness_weight_inv_table[i] : 0xEEEE)
            << k << ": " << y << "," << x;
      }
  }
  // Black gives 52 and 315, whatever the reference brightness.
  for (uint32_t scale : {64u, 128u, 190u}) {
    c.brightness_scale = scale;
    luma.source_pyramid[4][luma.level_pitch_of[4] + 3] = 0;
    build_brightness_weights(&c);
    EXPECT_EQ(c.brightness_weight[2][8], 52);
    EXPECT_EQ(c.brightness_weight_inv[2][8], 315);
  }
  // With reference brightness 127 a sample of 2048 gives 129 and 127.
  c.brightness_scale = 16384 / (127 + 1);
  luma.source_pyramid[4][luma.level_pitch_of[4] + 4] = 2048;
  build_brightness_weights(&c);
  EXPECT_EQ(c.brightness_weight[2][9], 129);
  EXPECT_EQ(c.brightness_weight_inv[2][9], 127);
}

}  // namespace
}  // namespace vuk
