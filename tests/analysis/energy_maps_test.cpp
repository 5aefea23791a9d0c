// The band drivers and the per-macroblock sums: a random bordered pyramid
// measured by T = 1..4 threads on a real barrier gives the same energy,
// reduced and summed maps and totals, equal to the scalar model; the
// drivers keep to their band and to the set the context chose.
#include "analysis/energy_maps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/detail_energy.h"
#include "core/geometry.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/energy_model.h"
#include "tests/core/lock_step.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;

// Luma levels 0..4 of a picture, borders included, filled at random.
struct pyramid {
  std::vector<std::vector<int16_t>> store;
  ptrdiff_t pitch[5];
  int16_t* level[5];
  pyramid(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(-2048, 6143), extreme(0, 15);
    for (uint32_t k = 0; k < 5; ++k) {
      pitch[k] = level_pitch(w, k, 0);
      store.emplace_back(static_cast<size_t>(pitch[k] * level_padded_height(h, k, 0)));
      for (int16_t& s : store.back())
        s = extreme(rng) == 0 ? (any(rng) & 1 ? 32767 : -32768) : int16_t(any(rng));
      level[k] = store.back().data() + level_origin_offset(w, k, 0);
    }
  }
};

// The maps the drivers and the luma sum write, copied out after a run.
struct energy_result {
  std::vector<std::vector<uint32_t>> maps;
  uint64_t totals[4] = {0, 0, 0, 0};
};

struct band_job {
  laid_out_analysis* analysis;
  const pyramid* source;
};

void measure_band_of(band_job& job, thread_record* rec) {
  frame_analysis_context* ctx = &job.analysis->context(static_cast<int>(rec->thread_index));
  plane_analysis_context* p = &ctx->planes[plane_luma];
  int16_t* const* l = job.source->level;
  measure_detail_energy_l1(ctx, l[1], l[0], p->energy_l1_at_l2, p->energy_l1, &rec->sync);
  measure_detail_energy_l2(ctx, l[2], l[1], p->energy_l2_at_l3, p->energy_l2, &rec->sync);
  measure_detail_energy_l3(ctx, l[3], l[2], p->energy_l3_at_l4, p->energy_l3, &rec->sync);
  measure_detail_energy_l4(ctx, l[4], l[3], p->energy_l4, &rec->sync);
  sum_detail_energy_luma_intra(ctx, p);
}

energy_result measure_on_threads(int32_t w, int32_t h, int threads, kernel_set set,
                                 const pyramid& src) {
  laid_out_analysis a(w, h, threads, 0, set);
  band_job job{&a, &src};
  auto step = [&job](thread_record* rec) { measure_band_of(job, rec); };
  EXPECT_TRUE(test::run_in_lock_step(threads, step));

  const plane_analysis_context& p = a.context(0).planes[plane_luma];
  auto grid = [&](int k) { return size_t{p.level_width[k]} * p.level_height[k]; };
  energy_result r;
  const std::pair<const uint32_t*, int> maps[] = {
      {p.energy_l1, 1},       {p.energy_l2, 2},       {p.energy_l3, 3},       {p.energy_l4, 4},
      {p.energy_l1_at_l2, 2}, {p.energy_l2_at_l3, 3}, {p.energy_l3_at_l4, 4}, {p.energy_sum, 4}};
  for (auto [m, k] : maps) r.maps.emplace_back(m, m + grid(k));
  for (int t = 0; t < threads; ++t)
    for (int k = 0; k < 4; ++k) r.totals[k] += a.context(t).energy_totals[k];
  return r;
}

std::vector<kernel_set> sets() {
  std::vector<kernel_set> s{kernel_set::portable};
  if (probe_simd_support()) s.push_back(kernel_set::simd);
  return s;
}

// 80 wide: level 4 is 5 wide (level 3 is 8n + 2, its reduction ends in a
// half group); 64 wide: level 4 is 4 wide. 144 high: 9 macroblock rows, so
// bands of 9, 4 + 5, 3 x 3 and 2, 2, 2, 3 rows (odd R at level 4).
TEST(EnergyBands, ThreadCountsAgreeWithTheModel) {
  for (auto [w, h] : {std::pair{80, 144}, std::pair{64, 144}}) {
    const pyramid src(w, h, 7);
    const energy_result one = measure_on_threads(w, h, 1, kernel_set::portable, src);
    // The single band against the model: every energy and reduced map.
    uint32_t widths[5], heights[5];
    for (uint32_t k = 0; k < 5; ++k) {
      widths[k] = static_cast<uint32_t>(w) >> k;
      heights[k] = static_cast<uint32_t>(h) >> k;
    }
    for (int k = 1; k <= 4; ++k) {
      const std::vector<uint32_t>& e = one.maps[k - 1];
      for (uint32_t y = 0; y < heights[k]; ++y)
        for (uint32_t x = 0; x < widths[k]; ++x)
          ASSERT_EQ(e[y * widths[k] + x],
                    energy_model::energy(src.level[k], src.pitch[k], src.level[k - 1],
                                         src.pitch[k - 1], int(y), int(x)))
              << w << " level " << k << " row " << y << " col " << x;
      if (k < 4) {
        const std::vector<uint32_t> want = energy_model::reduce(
            e.data(), int(widths[k]), 0, int(heights[k + 1]), int(heights[k]), false, false);
        EXPECT_EQ(one.maps[3 + k], want) << w << " reduction of level " << k;
      }
    }
    std::vector<uint32_t> sum(one.maps[3].size());
    uint64_t totals[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < sum.size(); ++i) {
      sum[i] = one.maps[3][i] + one.maps[6][i];  // energy_l4 + energy_l3_at_l4; the rest 0
      totals[2] += one.maps[6][i];
      totals[3] += one.maps[3][i];
    }
    EXPECT_EQ(one.maps[7], sum);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(one.totals[k], totals[k]) << k;

    for (kernel_set set : sets())
      for (int threads = 1; threads <= 4; ++threads) {
        const energy_result many = measure_on_threads(w, h, threads, set, src);
        for (size_t m = 0; m < one.maps.size(); ++m)
          EXPECT_EQ(many.maps[m], one.maps[m]) << w << ", " << threads << " threads, map " << m;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(many.totals[k], one.totals[k]);
      }
  }
}

// The sums over one band: every map position of the band and none outside,
// the totals cleared first; the residual and chroma forms read their own maps.
TEST(EnergyBands, SumsCoverTheBandOnly) {
  laid_out_analysis a(64, 128, 2, 0, kernel_set::portable);
  frame_analysis_context& c1 = a.context(1);  // band rows 4..7
  for (int plane : {plane_luma, plane_cr}) {
    plane_analysis_context& p = c1.planes[plane];
    const size_t n = size_t{p.level_width[4]} * p.level_height[4];
    const bool luma = plane == plane_luma;
    std::vector<uint32_t*> src, res;
    if (luma) {
      src = {p.energy_l1_at_l4, p.energy_l2_at_l4, p.energy_l3_at_l4, p.energy_l4};
      res = {p.residual_energy_l1_at_l4, p.residual_energy_l2_at_l4, p.residual_energy_l3_at_l4,
             p.residual_energy_l4};
    } else {
      src = {p.energy_l3, p.energy_l1_at_l3, p.energy_l2_at_l3};
      res = {p.residual_energy_l3, p.residual_energy_l1_at_l3, p.residual_energy_l2_at_l3};
    }
    // Map k holds k + 1, its residual twin 100 (k + 1); outside the band
    // the sums must keep their fill.
    for (size_t k = 0; k < src.size(); ++k) {
      std::fill(src[k], src[k] + n, uint32_t(k + 1));
      std::fill(res[k], res[k] + n, uint32_t(100 * (k + 1)));
    }
    std::fill(p.energy_sum, p.energy_sum + n, 0xEEEEEEEEu);
    std::fill(p.residual_energy_sum, p.residual_energy_sum + n, 0xEEEEEEEEu);
    std::fill(c1.energy_totals, c1.energy_totals + 4, 5u);
    std::fill(c1.residual_energy_totals, c1.residual_energy_totals + 4, 5u);
    if (luma) {
      sum_detail_energy_luma_intra(&c1, &p);
      sum_detail_energy_luma_inter(&c1, &p);
    } else {
      sum_detail_energy_chroma_intra(&c1, &p);
      sum_detail_energy_chroma_inter(&c1, &p);
    }
    const size_t first = 4 * 4, last = 8 * 4;  // 4 macroblocks per row
    const uint32_t want = luma ? 1 + 2 + 3 + 4 : 1 + 2 + 3;
    for (size_t i = 0; i < n; ++i) {
      const bool in = i >= first && i < last;
      EXPECT_EQ(p.energy_sum[i], in ? want : 0xEEEEEEEEu) << plane << " " << i;
      EXPECT_EQ(p.residual_energy_sum[i], in ? 100 * want : 0xEEEEEEEEu) << plane << " " << i;
    }
    if (luma) {
      for (uint64_t k = 0; k < 4; ++k) {
        EXPECT_EQ(c1.energy_totals[k], 16 * (k + 1));
        EXPECT_EQ(c1.residual_energy_totals[k], 16 * 100 * (k + 1));
      }
    } else {
      EXPECT_EQ(c1.energy_totals[0], 5u);  // the chroma sums keep no totals
    }
  }
}

}  // namespace
}  // namespace vuk
