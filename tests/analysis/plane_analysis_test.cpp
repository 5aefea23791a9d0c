// The plane analysis entries and the pre-analysis on T threads: every level,
// map, weight and statistic they leave is the same for T = 1..4, borders
// included; the prediction levels are the decoder's reference levels; each
// entry passes its fixed number of barriers; flat pictures, a prediction equal
// to the source, saturation and chroma by position.
#include "analysis/plane_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis_layout.h"
#include "analysis/mb_weights.h"
#include "analysis/power_lookups.h"
#include "analysis/pre_analysis.h"
#include "analysis/residual_weights.h"
#include "tests/analysis/energy_model.h"
#include "tests/analysis/plane_analysis_rig.h"
#include "tests/transform/transform_model.h"
#include "transform/decimate.h"

namespace vuk {
namespace {

using plane_rig::key_frame;
using plane_rig::predicted_frame;
using plane_rig::scene;
using plane_rig::snapshot;
using plane_rig::take_snapshot;
using plane_rig::thread_body;

class PlaneAnalysis : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

snapshot run_scene(int32_t w, int32_t h, int32_t threads, const thread_body& body, uint32_t seed,
                   kernel_set kernels = kernel_set::simd) {
  scene s(w, h, threads, kernels);
  s.fill_random(seed);
  s.run(body);
  return take_snapshot(s);
}

// 80x128 and 112x192: bands of 2 and 3 macroblock rows for T = 1..4, an odd
// number of macroblock columns (level-3 grids end with a half group) and
// level-4 widths 5 and 7; 64x32 alone: level-4 width 4.
TEST_F(PlaneAnalysis, ThreadCountsGiveTheSameResults) {
  struct picture {
    int32_t w, h, max_threads;
  };
  for (const picture pic : {picture{80, 128, 4}, picture{112, 192, 4}, picture{64, 32, 1}})
    for (const bool predicted : {true, false}) {
      const thread_body body = predicted ? predicted_frame : key_frame;
      const char* kind = predicted ? "predicted" : "key";
      const snapshot one = run_scene(pic.w, pic.h, 1, body, 3);
      const snapshot portable = run_scene(pic.w, pic.h, 1, body, 3, kernel_set::portable);
      plane_rig::expect_same(portable, one, std::string(kind) + " portable kernels");
      for (int32_t t = 2; t <= pic.max_threads; ++t)
        plane_rig::expect_same(run_scene(pic.w, pic.h, t, body, 3), one,
                               std::string(kind) + " " + std::to_string(pic.w) + "x" +
                                   std::to_string(pic.h) + " on " + std::to_string(t) + " threads");
    }
}

// The prediction levels are what the decoder's decimation of its reference
// levels writes from the same level-0 planes into planes zeroed at layout,
// borders included, whatever the two thread counts.
TEST_F(PlaneAnalysis, PredictionLevelsAreTheDecodersReferenceLevels) {
  const int32_t w = 80, h = 128;
  for (int32_t analysis_threads = 1; analysis_threads <= 4; ++analysis_threads) {
    scene s(w, h, analysis_threads);
    s.fill_random(11);
    // The decoder's planes: level 0 a copy of the prediction before the
    // analysis extends it, levels 1..3 (chroma 1..2) zero.
    plane_rig::level_store luma[4], cr[3], cb[3];
    for (uint32_t k = 0; k < 4; ++k) luma[k] = plane_rig::level_store(w, h, k, 0);
    for (uint32_t k = 0; k < 3; ++k) {
      cr[k] = plane_rig::level_store(w, h, k, 1);
      cb[k] = plane_rig::level_store(w, h, k, 1);
    }
    luma[0].samples = s.prediction[plane_luma].samples;
    cr[0].samples = s.prediction[plane_cr].samples;
    cb[0].samples = s.prediction[plane_cb].samples;
    s.run(predicted_frame);

    uint32_t widths[5], pitches[5];
    for (uint32_t k = 0; k < 5; ++k) {
      widths[k] = static_cast<uint32_t>(level_width(w, k, 0));
      pitches[k] = static_cast<uint32_t>(level_pitch(w, k, 0));
    }
    decimation_planes planes{};
    for (int k = 0; k < 4; ++k) planes.luma[k] = luma[k].origin;
    for (int k = 0; k < 3; ++k) {
      planes.chroma_cr[k] = cr[k].origin;
      planes.chroma_cb[k] = cb[k].origin;
    }
    for (int32_t decimation_threads = 1; decimation_threads <= 4; ++decimation_threads) {
      // Each round starts from the same level 0; levels 1..3 are rewritten.
      scene d(w, h, decimation_threads);
      const thread_body decimate = [&](frame_analysis_context* ctx, thread_sync* sync,
                                       frame_analysis_block*) {
        const even_share band =
            share_of(h / 16, decimation_threads, static_cast<int32_t>(ctx->thread_index));
        const decimation_band b{static_cast<uint32_t>(band.first),
                                static_cast<uint32_t>(band.count),
                                static_cast<int32_t>(ctx->band_position)};
        decimate_frame_levels(planes, widths, pitches, b, ctx->decimation_work, sync);
      };
      d.run(decimate);
      const std::string at = std::to_string(analysis_threads) + " analysis threads, " +
                             std::to_string(decimation_threads) + " decimation threads";
      for (uint32_t k = 1; k < 4; ++k)
        EXPECT_EQ(plane_rig::capture_plane(s.plane(plane_luma).prediction_pyramid[k], luma[k].width,
                                           luma[k].height, luma[k].pitch, 8),
                  plane_rig::capture_plane(luma[k].origin, luma[k].width, luma[k].height,
                                           luma[k].pitch, 8))
            << at << ", luma level " << k;
      for (uint32_t k = 1; k < 3; ++k)
        for (auto [plane, levels] : {std::pair{plane_cr, cr}, std::pair{plane_cb, cb}})
          EXPECT_EQ(plane_rig::capture_plane(s.plane(plane).prediction_pyramid[k], levels[k].width,
                                             levels[k].height, levels[k].pitch, 8),
                    plane_rig::capture_plane(levels[k].origin, levels[k].width, levels[k].height,
                                             levels[k].pitch, 8))
              << at << ", chroma plane " << plane << " level " << k;
    }
  }
}

// Every thread passes the same number of barriers in each entry.
TEST_F(PlaneAnalysis, EachEntryPassesItsBarriers) {
  struct entry {
    const char* name;
    thread_body body;
    uint64_t waits;
  };
  const entry entries[] = {
      {"analyse_luma_intra",
       [](frame_analysis_context* c, thread_sync* s, frame_analysis_block* b) {
         analyse_luma_intra(c, s, b);
       },
       10},
      {"analyse_luma_inter",
       [](frame_analysis_context* c, thread_sync* s, frame_analysis_block*) {
         analyse_luma_inter(c, s);
       },
       8},
      {"analyse_chroma_intra",
       [](frame_analysis_context* c, thread_sync* s, frame_analysis_block*) {
         analyse_chroma_intra(c, &c->planes[plane_cb], s);
       },
       6},
      {"analyse_chroma_inter",
       [](frame_analysis_context* c, thread_sync* s, frame_analysis_block*) {
         analyse_chroma_inter(c, &c->planes[plane_cr], s);
       },
       6},
      {"pre_analyse_frame",
       [](frame_analysis_context* c, thread_sync* s, frame_analysis_block* b) {
         pre_analyse_frame(c, s, c->motion_analysis, b);
       },
       22},
  };
  for (const entry& e : entries)
    for (int32_t threads : {1, 3}) {
      scene s(80, 128, threads);
      s.fill_random(5);
      s.run(e.body);
      for (int32_t t = 0; t < threads; ++t)
        EXPECT_EQ(s.barriers[t], e.waits)
            << e.name << " on " << threads << " threads, thread " << t;
    }
}

// A flat picture of 8-bit value v: the motion pyramid holds v, the source
// pyramid 16v, every energy is 0, the histogram counts every level-2 sample
// in bin 128 + v and every macroblock weight is the flat one.
TEST_F(PlaneAnalysis, FlatPicture) {
  const int32_t w = 80, h = 128, v = 100;
  for (int32_t threads : {1, 2, 4}) {
    scene s(w, h, threads);
    for (int p = 0; p < 3; ++p)
      s.source[p].fill([](int32_t, int32_t) { return int16_t(16 * v); }, 16 * v);
    s.run([](frame_analysis_context* c, thread_sync* sync, frame_analysis_block* b) {
      pre_analyse_frame(c, sync, c->motion_analysis, b);
    });
    const snapshot got = take_snapshot(s);
    for (const auto& [name, samples] : got.planes) {
      if (name.rfind("motion", 0) == 0) {
        for (int16_t x : samples) ASSERT_EQ(x, v) << name;
      } else if (name.rfind("source", 0) == 0) {
        for (int16_t x : samples) ASSERT_EQ(x, 16 * v) << name;
      }
    }
    for (const auto& [name, map] : got.maps) {
      if (name.find("mb_weight") != std::string::npos) {
        const uint32_t want = ((4 * s.ctx0().mb_weight_scale + 128) >> 8) + 32;
        for (uint32_t x : map) ASSERT_EQ(x, want) << name;
      } else {
        for (uint32_t x : map) ASSERT_EQ(x, 0u) << name;
      }
    }
    for (int b = 0; b < sample_histogram_bins; ++b)
      EXPECT_EQ(s.ctx0().sample_histogram[b], b == 128 + v ? uint32_t((w / 4) * (h / 4)) : 0u)
          << "bin " << b;
    for (int t = 0; t < threads; ++t)
      for (int k = 0; k < 4; ++k) EXPECT_EQ(s.analysis.context(t).energy_totals[k], 0u);
  }
}

// A prediction equal to the source leaves a zero residual; residual samples
// saturate at both ends.
TEST_F(PlaneAnalysis, ResidualIsTheSaturatedDifference) {
  const int32_t w = 80, h = 128;
  scene same(w, h, 2);
  same.fill_random(21);
  for (int p = 0; p < 3; ++p) same.prediction[p].samples = same.source[p].samples;
  same.run(predicted_frame);
  const snapshot got = take_snapshot(same);
  for (const auto& [name, samples] : got.planes) {
    if (name.rfind("residual", 0) != 0) continue;
    for (int16_t x : samples) ASSERT_EQ(x, 0) << name;
  }
  for (const auto& [name, map] : got.maps) {
    if (name.find("residual_energy") == std::string::npos) continue;
    for (uint32_t x : map) ASSERT_EQ(x, 0u) << name;
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(same.ctx0().residual_energy_totals[k], 0u);

  // Even columns 32767 - (-32768), odd columns -32768 - 1.
  scene sat(w, h, 2);
  sat.fill_random(22);
  for (int p = 0; p < 3; ++p) {
    sat.source[p].fill([](int32_t, int32_t c) { return int16_t(c % 2 ? -32768 : 32767); });
    sat.prediction[p].fill([](int32_t, int32_t c) { return int16_t(c % 2 ? 1 : -32768); });
  }
  sat.run(predicted_frame);
  for (int p = 0; p < 3; ++p) {
    const plane_rig::level_store& src = sat.source[p];
    const int16_t* r = sat.plane(p).residual_pyramid[0];
    for (int32_t y = 0; y < src.height; ++y)
      for (int32_t x = 0; x < src.width; ++x)
        ASSERT_EQ(r[y * src.pitch + x], x % 2 ? -32768 : 32767) << p << ": " << y << "," << x;
  }
}

// The pre-analysis writes the key-frame analysis's luma source set.
TEST_F(PlaneAnalysis, PreAnalysisWritesTheKeyFrameSourceSet) {
  const int32_t w = 112, h = 192;
  const snapshot pre = run_scene(w, h, 3, predicted_frame, 31);
  const snapshot key = run_scene(w, h, 3, key_frame, 31);
  auto luma_source = [](const std::string& name) {
    return name.rfind("source luma", 0) == 0 || (name.rfind("luma energy", 0) == 0) ||
           name == "luma mb_weight" || name.rfind("brightness", 0) == 0;
  };
  int compared = 0;
  for (size_t i = 0; i < pre.planes.size(); ++i)
    if (luma_source(pre.planes[i].first)) {
      EXPECT_EQ(pre.planes[i].second, key.planes[i].second) << pre.planes[i].first;
      ++compared;
    }
  for (size_t i = 0; i < pre.maps.size(); ++i)
    if (luma_source(pre.maps[i].first)) {
      EXPECT_EQ(pre.maps[i].second, key.maps[i].second) << pre.maps[i].first;
      ++compared;
    }
  for (size_t i = 0; i < pre.weights.size(); ++i) {
    EXPECT_EQ(pre.weights[i].second, key.weights[i].second) << pre.weights[i].first;
    ++compared;
  }
  EXPECT_EQ(compared, 5 + 12 + 6);
  for (size_t i = 0; i < pre.values.size(); ++i) {
    if (pre.values[i].first.rfind("residual", 0) == 0) continue;
    EXPECT_EQ(pre.values[i].second, key.values[i].second) << pre.values[i].first;
  }
}

// Each chroma plane context is filled from its own position's plane: a
// detailed picture in one position and a flat one in the other.
TEST_F(PlaneAnalysis, ChromaByPosition) {
  for (int detailed : {plane_cr, plane_cb}) {
    const int flat = detailed == plane_cr ? plane_cb : plane_cr;
    scene s(80, 128, 2);
    s.fill_random(41);
    s.source[flat].fill([](int32_t, int32_t) { return int16_t(1600); }, 1600);
    s.prediction[flat].samples = s.source[flat].samples;
    s.run(predicted_frame);
    for (const plane_rig::map_entry& m : plane_rig::analysis_maps()) {
      if (m.chroma_grid == 0 || std::string(m.name).find("residual_weight") == 0) continue;
      const size_t n = size_t(80 >> m.chroma_grid) * size_t(128 >> m.chroma_grid);
      const uint32_t* f = s.plane(flat).*m.field;
      const uint32_t* d = s.plane(detailed).*m.field;
      EXPECT_EQ(std::vector<uint32_t>(f, f + n), std::vector<uint32_t>(n, 0u)) << m.name;
      EXPECT_NE(std::vector<uint32_t>(d, d + n), std::vector<uint32_t>(n, 0u)) << m.name;
    }
    const plane_analysis_context& pf = s.plane(flat);
    for (int k = 1; k < 4; ++k)
      EXPECT_EQ(pf.source_pyramid[k][0], 1600) << "flat plane " << flat << " level " << k;
  }
}

// The luma steps on two bands against the scalar models of each step: every
// source level is the decimation of the one before, every energy map the
// model's energy of its level pair, energy_sum the four maps' sum, the
// histogram the count of level-2 bins and mb_weight the weight formula.
TEST_F(PlaneAnalysis, LumaStepsAgainstTheModels) {
  const int32_t w = 80, h = 128;
  scene s(w, h, 2);
  s.fill_random(51);
  s.run(key_frame);
  const plane_analysis_context& p = s.plane(plane_luma);
  const frame_analysis_context& c0 = s.ctx0();
  for (uint32_t k = 1; k <= 4; ++k) {
    const int32_t cw = w >> k, ch = h >> k;
    const ptrdiff_t cp = p.level_pitch_of[k], fp = p.level_pitch_of[k - 1];
    std::vector<int16_t> want(static_cast<size_t>(ch * cw));
    model::decimate_level_plane(p.source_pyramid[k - 1], want.data(), w >> (k - 1), ch, fp, cw, 0);
    for (int32_t y = 0; y < ch; ++y)
      for (int32_t x = 0; x < cw; ++x) {
        ASSERT_EQ(p.source_pyramid[k][y * cp + x], want[size_t(y * cw + x)])
            << "level " << k << ": " << y << "," << x;
        const uint32_t* map = k == 1   ? p.energy_l1
                              : k == 2 ? p.energy_l2
                              : k == 3 ? p.energy_l3
                                       : p.energy_l4;
        ASSERT_EQ(map[y * cw + x],
                  energy_model::energy(p.source_pyramid[k], cp, p.source_pyramid[k - 1], fp, y, x))
            << "energy of level " << k << ": " << y << "," << x;
      }
  }
  uint32_t bins[sample_histogram_bins] = {};
  for (int32_t y = 0; y < h / 4; ++y)
    for (int32_t x = 0; x < w / 4; ++x)
      ++bins[sample_histogram_bin(p.source_pyramid[2][y * p.level_pitch_of[2] + x])];
  for (int b = 0; b < sample_histogram_bins; ++b) EXPECT_EQ(c0.sample_histogram[b], bins[b]) << b;
  const uint32_t f = energy_curve(c0.mean_energy_sum);
  for (int32_t i = 0; i < (w / 16) * (h / 16); ++i) {
    const uint32_t sum =
        p.energy_l1_at_l4[i] + p.energy_l2_at_l4[i] + p.energy_l3_at_l4[i] + p.energy_l4[i];
    EXPECT_EQ(p.energy_sum[i], sum) << i;
    const uint32_t cl = std::clamp(energy_curve(sum), (f * 28) >> 5, (f * 34) >> 5);
    EXPECT_EQ(p.mb_weight[i], ((((cl + 1) >> 1) * c0.mb_weight_scale + 128) >> 8) + 32) << i;
  }
}

}  // namespace
}  // namespace vuk
