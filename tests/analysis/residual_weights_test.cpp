// The sample histogram and the residual weights: bins at the ends of the
// range and beyond, the weight of a block in the specified cases, and the
// weight maps of every band against a model of the block sums.
#include "analysis/residual_weights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "analysis/weight_tables.h"
#include "tests/analysis/analysis_fixture.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;

TEST(SampleHistogram, BinsAndEnds) {
  struct row {
    int16_t sample;
    uint32_t bin;
  };
  const row rows[] = {{0, 128},    {15, 128},    {16, 129},   {-1, 127},  {-16, 127}, {-17, 126},
                      {4095, 383}, {4080, 383},  {4079, 382}, {-2048, 0}, {-2033, 0}, {-2032, 1},
                      {4096, 383}, {32767, 383}, {-2049, 0},  {-32768, 0}};
  for (const row& r : rows) EXPECT_EQ(sample_histogram_bin(r.sample), r.bin) << r.sample;
}

TEST(SampleHistogram, CountsTheRowsAfterClearing) {
  laid_out_analysis a(64, 64, 1, 0);
  frame_analysis_context& c = a.context(0);
  std::fill(c.sample_histogram, c.sample_histogram + sample_histogram_bins, 9u);
  // Three rows of 8 samples, pitch 12; the samples past the width are not
  // counted.
  std::vector<int16_t> rows(3 * 12, 777);
  const int16_t values[8] = {0, 15, 16, -2048, 4095, 5000, -3000, 2048};
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 8; ++x) rows[y * 12 + x] = values[x];
  build_sample_histogram(&c, rows.data(), 8, 12, 3);
  std::vector<uint32_t> want(sample_histogram_bins, 0);
  for (int16_t v : values) want[sample_histogram_bin(v)] += 3;
  EXPECT_EQ(std::vector<uint32_t>(c.sample_histogram, c.sample_histogram + sample_histogram_bins),
            want);
}

TEST(ResidualWeights, BlockWeights) {
  struct row {
    const char* what;
    uint32_t a, q, d, luma, chroma;
  };
  const row rows[] = {
      {"D = 0", 500, 700, 0, 15, 16},
      {"both blocks zero", 0, 0, 0, 15, 16},
      {"one block zero", 0, 300, 300, 128, 128},
      {"one block zero, other side", 40, 0, 40, 128, 128},
      // m = 180, d = 90: (90 x 2913 + 1024) >> 11 = 128.
      {"d half of m", 180, 400, 90, 128, 128},
      // m = 1000, d = 300: (300 x 524 + 1024) >> 11 = 77.
      {"ratio", 1000, 2000, 300, 40, 41},
      // m = 8000 -> 4000, d = 3000 -> 1500: (1500 x 131 + 1024) >> 11 = 96.
      {"large blocks halved", 8000, 9000, 3000, 90, 90},
      // D capped at 4090 once m is below 4090: r far above 128.
      {"D capped", 5000, 5000, 100000, 128, 128},
      // m = 4090 stays: (4090 x 128 + 1024) >> 11 = 256 -> 128.
      {"m at 4090", 4090, 5000, 4090, 128, 128},
      // m = 4091 -> 2045, d = 1000 -> 500: (500 x 256 + 1024) >> 11 = 63.
      {"m at 4091 halved", 4091, 5000, 1000, 22, 23},
  };
  for (const row& r : rows) {
    EXPECT_EQ(residual_block_weight(r.a, r.q, r.d, luma_residual_weight_table), r.luma) << r.what;
    EXPECT_EQ(residual_block_weight(r.a, r.q, r.d, chroma_residual_weight_table), r.chroma)
        << r.what;
  }
}

// The model of one block's sums: magnitudes of rows 0 + 2 and 1 + 3 added in
// pairs and saturated at 65535, b - a saturated before its magnitude.
struct block_sums {
  uint32_t a, b, d;
};

block_sums model_sums(const int16_t* a, const int16_t* b, ptrdiff_t pitch) {
  auto mag = [](int32_t v) { return uint32_t(v < 0 ? -v : v); };
  auto sat = [](int32_t v) { return std::clamp(v, -32768, 32767); };
  block_sums s{0, 0, 0};
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 4; ++x) {
      const int32_t a0 = a[r * pitch + x], a2 = a[(r + 2) * pitch + x];
      const int32_t b0 = b[r * pitch + x], b2 = b[(r + 2) * pitch + x];
      s.a += std::min(mag(a0) + mag(a2), 65535u);
      s.b += std::min(mag(b0) + mag(b2), 65535u);
      s.d += std::min(mag(sat(b0 - a0)) + mag(sat(b2 - a2)), 65535u);
    }
  return s;
}

// Every band of T = 1..3 fills exactly its rows; together they give the maps
// of one band, equal to the model.
TEST(ResidualWeights, MapsOfEveryBand) {
  const int32_t w = 64, h = 96;  // 6 macroblock rows
  for (kernel_set set : {kernel_set::portable, kernel_set::simd}) {
    if (set == kernel_set::simd && !probe_simd_support()) continue;
    for (int threads = 1; threads <= 3; ++threads) {
      laid_out_analysis an(w, h, threads, 0, set);
      std::mt19937 rng(3);
      std::uniform_int_distribution<int> small(-300, 300), any(-32768, 32767);
      for (int plane = 0; plane < 3; ++plane) {
        plane_analysis_context& p0 = an.context(0).planes[plane];
        const bool chroma = plane != plane_luma;
        const int32_t pw = chroma ? w / 2 : w, ph = chroma ? h / 2 : h;
        const ptrdiff_t pitch = chroma ? p0.chroma_pitch[0] : p0.level_pitch_of[0];
        int16_t* res = p0.residual_pyramid[0];
        int16_t* pred = p0.analysis_prediction_plane;
        for (int32_t y = 0; y < ph; ++y)
          for (int32_t x = 0; x < pw; ++x) {
            const bool wild = (x / 4 + y / 4) % 5 == 0;
            res[y * pitch + x] = int16_t(wild ? any(rng) : small(rng));
            pred[y * pitch + x] = int16_t(wild ? any(rng) : small(rng) * (x / 16 + 1));
          }
        const uint32_t cols4 = uint32_t(pw / 4), rows4 = uint32_t(ph / 4);
        std::fill(p0.residual_weight_4x4, p0.residual_weight_4x4 + cols4 * rows4, 7u);
        for (int t = 0; t < threads; ++t) {
          frame_analysis_context& c = an.context(t);
          if (chroma)
            build_chroma_residual_weights(&c, &c.planes[plane]);
          else
            build_luma_residual_weights(&c, &c.planes[plane]);
        }
        const auto& table = chroma ? chroma_residual_weight_table : luma_residual_weight_table;
        std::vector<uint32_t> w4(cols4 * rows4);
        for (uint32_t y = 0; y < rows4; ++y)
          for (uint32_t x = 0; x < cols4; ++x) {
            const ptrdiff_t at = 4 * y * pitch + 4 * x;
            const block_sums s = model_sums(res + at, pred + at, pitch);
            w4[y * cols4 + x] = residual_block_weight(s.a, s.b, s.d, table);
            ASSERT_EQ(p0.residual_weight_4x4[y * cols4 + x], w4[y * cols4 + x])
                << plane << " " << threads << " block " << y << " " << x;
          }
        auto average = [](const uint32_t* f, uint32_t cols, uint32_t y, uint32_t x) {
          return (f[2 * y * 2 * cols + 2 * x] + f[2 * y * 2 * cols + 2 * x + 1] +
                  f[(2 * y + 1) * 2 * cols + 2 * x] + f[(2 * y + 1) * 2 * cols + 2 * x + 1] + 2) >>
                 2;
        };
        for (uint32_t y = 0; y < rows4 / 2; ++y)
          for (uint32_t x = 0; x < cols4 / 2; ++x)
            EXPECT_EQ(p0.residual_weight_8x8[y * (cols4 / 2) + x],
                      average(p0.residual_weight_4x4, cols4 / 2, y, x));
        if (chroma) continue;
        for (uint32_t y = 0; y < rows4 / 4; ++y)
          for (uint32_t x = 0; x < cols4 / 4; ++x)
            EXPECT_EQ(p0.residual_weight_16x16[y * (cols4 / 4) + x],
                      average(p0.residual_weight_8x8, cols4 / 4, y, x));
      }
    }
  }
}

// An 8x8 weight of four 4x4 weights 15, 15, 15, 16 is (61 + 2) >> 2 = 15.
TEST(ResidualWeights, AverageOfFifteensAndASixteen) {
  laid_out_analysis an(64, 64, 1, 0, kernel_set::portable);
  plane_analysis_context& p = an.context(0).planes[plane_luma];
  // A residual equal to the prediction (D = 0) everywhere gives 15; the
  // first block, 100 against 116, has m = 1600 and d = 256: r = 41, 16.
  const ptrdiff_t pitch = p.level_pitch_of[0];
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool first = y < 4 && x < 4;
      p.residual_pyramid[0][y * pitch + x] = first ? 100 : 40;
      p.analysis_prediction_plane[y * pitch + x] = first ? 116 : 40;
    }
  build_luma_residual_weights(&an.context(0), &p);
  EXPECT_EQ(p.residual_weight_4x4[0], 16u);
  EXPECT_EQ(p.residual_weight_4x4[1], 15u);
  EXPECT_EQ(p.residual_weight_8x8[0], 15u);
  EXPECT_EQ(p.residual_weight_16x16[0], 15u);
}

}  // namespace
}  // namespace vuk
