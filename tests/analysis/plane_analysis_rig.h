// A frame analysis with its pictures: the level-0 source and prediction
// planes of the three planes, the motion search's pyramid planes and the link
// record, bound as the frame road binds them; a body run on T threads in lock
// step with each thread's barrier count, and the frame bodies of a key and
// of a predicted picture; a snapshot of everything the plane analysis
// writes, borders included, for comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/frame_analysis.h"
#include "analysis/mb_weights.h"
#include "analysis/plane_analysis.h"
#include "analysis/pre_analysis.h"
#include "core/geometry.h"
#include "core/threads.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/core/lock_step.h"

namespace vuk::plane_rig {

// A bordered 16-bit plane of one level with the analysis's geometry and the
// gap after it that chroma levels 1 and up, whose origin lies 128 samples
// further right, run into.
struct level_store {
  std::vector<int16_t> samples;
  int16_t* origin = nullptr;
  ptrdiff_t pitch = 0;
  int32_t width = 0, height = 0;

  level_store() = default;
  level_store(int32_t w, int32_t h, uint32_t level, int chroma)
      : samples(static_cast<size_t>(level_plane_size(w, h, level, chroma) + plane_gap_bytes / 2)),
        pitch(level_pitch(w, level, chroma)),
        width(level_width(w, level, chroma)),
        height(level_height(h, level, chroma)) {
    origin = samples.data() + level_origin_offset(w, level, chroma);
  }
  // Interior samples from `fill(row, col)`; borders `border`.
  template <class Fill>
  void fill(Fill f, int16_t border = 0) {
    std::fill(samples.begin(), samples.end(), border);
    for (int32_t r = 0; r < height; ++r)
      for (int32_t c = 0; c < width; ++c) origin[r * pitch + c] = f(r, c);
  }
};

// Random 16-bit content at about the analysis's scale, with rare extremes.
inline std::function<int16_t(int32_t, int32_t)> random_content(uint32_t seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng](int32_t, int32_t) {
    std::uniform_int_distribution<int> any(-1024, 5120), rare(0, 63);
    const int r = rare(*rng);
    if (r == 0) return int16_t(32767);
    if (r == 1) return int16_t(-32768);
    return static_cast<int16_t>(any(*rng));
  };
}

using thread_body = std::function<void(frame_analysis_context* ctx, thread_sync* sync,
                                       frame_analysis_block* block)>;

struct scene {
  int32_t width, height, threads;
  analysis_test::laid_out_analysis analysis;
  level_store source[3], prediction[3], motion[4];
  motion_analysis_link link{};
  uint64_t barriers[max_threads] = {};

  scene(int32_t w, int32_t h, int32_t t, kernel_set kernels = kernel_set::simd,
        int32_t log2_partitions = 0)
      : width(w), height(h), threads(t), analysis(w, h, t, log2_partitions, kernels) {
    for (int p = 0; p < 3; ++p) {
      source[p] = level_store(w, h, 0, p != plane_luma);
      prediction[p] = level_store(w, h, 0, p != plane_luma);
    }
    for (uint32_t k = 1; k <= 3; ++k) motion[k] = level_store(w, h, k, 0);
    link_motion_analysis(analysis.block.get(), &link);
    for (int k = 1; k <= 3; ++k) link.source_pyramid[k] = motion[k].origin;
    frame_planes frame{};
    for (int p = 0; p < 3; ++p) frame.planes[p][0] = prediction[p].origin;
    for (int i = 0; i < t; ++i) {
      frame_analysis_context& c = analysis.context(i);
      for (int p = 0; p < 3; ++p) c.planes[p].source_pyramid[0] = source[p].origin;
      set_frame_buffer_planes(&c, &frame);
    }
  }

  frame_analysis_context& ctx0() { return analysis.context(0); }
  plane_analysis_context& plane(int p) { return ctx0().planes[p]; }

  // Random source and prediction pictures and analysis prediction plane.
  void fill_random(uint32_t seed) {
    for (int p = 0; p < 3; ++p) {
      source[p].fill(random_content(seed + 10 * p), -7);
      prediction[p].fill(random_content(seed + 10 * p + 5), -7);
      const int chroma = p != plane_luma;
      int16_t* a = plane(p).analysis_prediction_plane;
      auto content = random_content(seed + 10 * p + 3);
      const ptrdiff_t pitch = level_pitch(width, 0, chroma);
      for (int32_t r = 0; r < level_height(height, 0, chroma); ++r)
        for (int32_t c = 0; c < level_width(width, 0, chroma); ++c)
          a[r * pitch + c] = content(r, c);
    }
  }

  bool run_frames(const thread_body& body, int frames = 1);
  void run(const thread_body& body);
};

// Runs the body on the scene's T threads in lock step, `frames` times; each
// thread's barrier count of the last frame goes into the scene. False when
// the workers could not be started.
inline bool scene::run_frames(const thread_body& body, int frames) {
  auto step = [&](thread_record* rec) {
    const uint32_t t = rec->thread_index;
    const uint64_t before = testing_hooks::barrier_calls();
    body(&analysis.context(static_cast<int>(t)), &rec->sync,
         t == 0 ? analysis.block.get() : nullptr);
    barriers[t] = testing_hooks::barrier_calls() - before;
  };
  return test::run_in_lock_step(threads, step, frames);
}

inline void scene::run(const thread_body& body) { ASSERT_TRUE(run_frames(body)); }

// A picture that is not a key frame: the pre-analysis, then the analysis of
// the residual against the prediction, with the caller's barriers.
inline void predicted_frame(frame_analysis_context* ctx, thread_sync* sync,
                            frame_analysis_block* block) {
  pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
  analyse_luma_inter(ctx, sync);
  barrier_sync(sync);
  analyse_chroma_inter(ctx, &ctx->planes[plane_cr], sync);
  barrier_sync(sync);
  analyse_chroma_inter(ctx, &ctx->planes[plane_cb], sync);
  barrier_sync(sync);
}

// A key frame's plane analysis and weights, with the caller's barriers.
inline void key_frame(frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block) {
  analyse_luma_intra(ctx, sync, block);
  barrier_sync(sync);
  build_brightness_weights(ctx);
  build_mb_weights(ctx, &ctx->planes[plane_luma]);
  analyse_chroma_intra(ctx, &ctx->planes[plane_cr], sync);
  barrier_sync(sync);
  analyse_chroma_intra(ctx, &ctx->planes[plane_cb], sync);
  barrier_sync(sync);
}

// Everything the plane analysis leaves, by name.
struct snapshot {
  std::vector<std::pair<std::string, std::vector<int16_t>>> planes;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> maps;
  std::vector<std::pair<std::string, std::vector<uint16_t>>> weights;
  std::vector<std::pair<std::string, uint64_t>> values;
};

// Rows -border_rows .. height + border_rows - 1 and 8 columns each side.
inline std::vector<int16_t> capture_plane(const int16_t* origin, int32_t width, int32_t height,
                                          ptrdiff_t pitch, int border_rows) {
  std::vector<int16_t> out;
  for (int32_t r = -border_rows; r < height + border_rows; ++r)
    for (int32_t c = -8; c < width + 8; ++c) out.push_back(origin[r * pitch + c]);
  return out;
}

using map_member = uint32_t* plane_analysis_context::*;
struct map_entry {
  const char* name;
  map_member field;
  int luma_grid;    // grid as wide as this luma level; 0: no such luma map
  int chroma_grid;  // the same for chroma
};
inline const std::vector<map_entry>& analysis_maps() {
  using p = plane_analysis_context;
  static const std::vector<map_entry> maps = {
      {"energy_l1", &p::energy_l1, 1, 2},
      {"energy_l2", &p::energy_l2, 2, 3},
      {"energy_l3", &p::energy_l3, 3, 4},
      {"energy_l4", &p::energy_l4, 4, 0},
      {"energy_l1_at_l2", &p::energy_l1_at_l2, 2, 3},
      {"energy_l1_at_l3", &p::energy_l1_at_l3, 3, 4},
      {"energy_l2_at_l3", &p::energy_l2_at_l3, 3, 4},
      {"energy_l1_at_l4", &p::energy_l1_at_l4, 4, 0},
      {"energy_l2_at_l4", &p::energy_l2_at_l4, 4, 0},
      {"energy_l3_at_l4", &p::energy_l3_at_l4, 4, 0},
      {"energy_sum", &p::energy_sum, 4, 4},
      {"mb_weight", &p::mb_weight, 4, 0},
      {"residual_energy_l1", &p::residual_energy_l1, 1, 2},
      {"residual_energy_l2", &p::residual_energy_l2, 2, 3},
      {"residual_energy_l3", &p::residual_energy_l3, 3, 4},
      {"residual_energy_l4", &p::residual_energy_l4, 4, 0},
      {"residual_energy_l1_at_l2", &p::residual_energy_l1_at_l2, 2, 3},
      {"residual_energy_l1_at_l3", &p::residual_energy_l1_at_l3, 3, 4},
      {"residual_energy_l2_at_l3", &p::residual_energy_l2_at_l3, 3, 4},
      {"residual_energy_l1_at_l4", &p::residual_energy_l1_at_l4, 4, 0},
      {"residual_energy_l2_at_l4", &p::residual_energy_l2_at_l4, 4, 0},
      {"residual_energy_l3_at_l4", &p::residual_energy_l3_at_l4, 4, 0},
      {"residual_energy_sum", &p::residual_energy_sum, 4, 4},
      {"residual_weight_4x4", &p::residual_weight_4x4, 2, 3},
      {"residual_weight_8x8", &p::residual_weight_8x8, 3, 4},
      {"residual_weight_16x16", &p::residual_weight_16x16, 4, 0},
  };
  return maps;
}

inline const char* plane_name(int p) {
  return p == plane_luma ? "luma" : p == plane_cr ? "cr" : "cb";
}

// Border rows that readers use: 8 at the finer levels, 4 at luma level 3 and
// chroma level 2, 2 at the coarsest level of each pyramid.
inline int reader_rows(int geometry_level) {
  return geometry_level <= 2 ? 8 : geometry_level == 3 ? 4 : 2;
}

inline snapshot take_snapshot(scene& s) {
  snapshot out;
  const int32_t w = s.width, h = s.height;
  for (int p = 0; p < 3; ++p) {
    const int chroma = p != plane_luma;
    plane_analysis_context& pc = s.plane(p);
    const int levels = chroma ? analysis_chroma_levels : analysis_luma_levels;
    for (int k = 0; k < levels; ++k) {
      const int32_t lw = level_width(w, uint32_t(k), chroma),
                    lh = level_height(h, uint32_t(k), chroma);
      const ptrdiff_t pitch = level_pitch(w, uint32_t(k), chroma);
      const int rows = reader_rows(k + chroma);
      const std::string at = std::string(plane_name(p)) + " level " + std::to_string(k);
      out.planes.emplace_back("source " + at,
                              capture_plane(pc.source_pyramid[k], lw, lh, pitch, rows));
      out.planes.emplace_back("residual " + at,
                              capture_plane(pc.residual_pyramid[k], lw, lh, pitch, rows));
      // The coarsest prediction level has no reader.
      if (k < levels - 1)
        out.planes.emplace_back("prediction " + at,
                                capture_plane(pc.prediction_pyramid[k], lw, lh, pitch, 8));
    }
    for (const map_entry& m : analysis_maps()) {
      const int grid = chroma ? m.chroma_grid : m.luma_grid;
      if (grid == 0) continue;
      const uint32_t* map = pc.*m.field;
      const size_t n = size_t(w >> grid) * size_t(h >> grid);
      out.maps.emplace_back(std::string(plane_name(p)) + " " + m.name,
                            std::vector<uint32_t>(map, map + n));
    }
  }
  for (int k = 1; k <= 3; ++k)
    out.planes.emplace_back(
        "motion level " + std::to_string(k),
        capture_plane(s.motion[k].origin, w >> k, h >> k, s.motion[k].pitch, 8));
  frame_analysis_context& c0 = s.ctx0();
  for (int k = 0; k < 3; ++k) {
    const size_t n = size_t(w >> (k + 2)) * size_t(h >> (k + 2));
    out.weights.emplace_back(
        "brightness_weight " + std::to_string(k + 2),
        std::vector<uint16_t>(c0.brightness_weight[k], c0.brightness_weight[k] + n));
    out.weights.emplace_back(
        "brightness_weight_inv " + std::to_string(k + 2),
        std::vector<uint16_t>(c0.brightness_weight_inv[k], c0.brightness_weight_inv[k] + n));
  }
  for (int b = 0; b < sample_histogram_bins; ++b)
    out.values.emplace_back("histogram bin " + std::to_string(b), c0.sample_histogram[b]);
  uint64_t totals[4] = {}, residual_totals[4] = {};
  for (int t = 0; t < s.threads; ++t)
    for (int k = 0; k < 4; ++k) {
      totals[k] += s.analysis.context(t).energy_totals[k];
      residual_totals[k] += s.analysis.context(t).residual_energy_totals[k];
    }
  for (int k = 0; k < 4; ++k) {
    out.values.emplace_back("energy_totals " + std::to_string(k), totals[k]);
    out.values.emplace_back("residual_energy_totals " + std::to_string(k), residual_totals[k]);
  }
  out.values.emplace_back("ref_brightness", c0.ref_brightness);
  out.values.emplace_back("brightness_scale", c0.brightness_scale);
  out.values.emplace_back("mean_energy_sum", c0.mean_energy_sum);
  out.values.emplace_back("mb_weight_scale", c0.mb_weight_scale);
  return out;
}

inline void expect_same(const snapshot& a, const snapshot& b, const std::string& what) {
  ASSERT_EQ(a.planes.size(), b.planes.size());
  for (size_t i = 0; i < a.planes.size(); ++i)
    EXPECT_EQ(a.planes[i].second, b.planes[i].second) << what << ": " << a.planes[i].first;
  ASSERT_EQ(a.maps.size(), b.maps.size());
  for (size_t i = 0; i < a.maps.size(); ++i)
    EXPECT_EQ(a.maps[i].second, b.maps[i].second) << what << ": " << a.maps[i].first;
  ASSERT_EQ(a.weights.size(), b.weights.size());
  for (size_t i = 0; i < a.weights.size(); ++i)
    EXPECT_EQ(a.weights[i].second, b.weights[i].second) << what << ": " << a.weights[i].first;
  ASSERT_EQ(a.values.size(), b.values.size());
  for (size_t i = 0; i < a.values.size(); ++i)
    EXPECT_EQ(a.values[i].second, b.values[i].second) << what << ": " << a.values[i].first;
}

}  // namespace vuk::plane_rig
