// Plane analysis benchmark on a 1920 x 1080 picture (coded 1920 x 1088) on 1
// and 8 threads: the key-frame analysis (luma, weights, both chroma planes,
// with the caller's barriers) and the pre-analysis.
#include <algorithm>
#include <cstdio>

#include "bench.h"
#include "tests/analysis/plane_analysis_rig.h"

namespace vuk::bench {

namespace {

using plane_rig::scene;
using plane_rig::thread_body;

// Milliseconds per frame over at least about `seconds`: one run of a frame
// sets the count of frames that one run of the workers then takes.
double time_analysis(int32_t threads, const thread_body& body, double seconds) {
  scene s(1920, 1088, threads);
  s.fill_random(1);
  const double first = time_frames([&] { s.run_frames(body); }, 0);
  const int frames = std::max(1, static_cast<int>(seconds * 1e3 / std::max(first, 1e-3)));
  return time_frames([&] { s.run_frames(body, frames); }, 0) / frames;
}

void pre_analysis(frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block) {
  pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
}

}  // namespace

// The decimations and mirrors exist in SIMD form only: no summary rows.
std::vector<stage_row> bench_plane_analysis(double seconds) {
  if (probe_simd_support() != 1) return {};
  std::printf("\nplane analysis, 1920x1088, whole frame\n");
  std::printf("%-22s %14s %14s %8s\n", "routine", "1 thread ms", "8 threads ms", "scaling");
  const struct {
    const char* name;
    thread_body body;
  } rows[] = {{"key-frame analysis", plane_rig::key_frame}, {"pre_analyse_frame", pre_analysis}};
  for (const auto& r : rows) {
    const double one = time_analysis(1, r.body, seconds);
    const double eight = time_analysis(8, r.body, seconds);
    std::printf("%-22s %14.3f %14.3f %8.2f\n", r.name, one, eight, eight > 0 ? one / eight : 0.0);
  }
  return {};
}

}  // namespace vuk::bench
