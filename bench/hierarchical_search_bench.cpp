// Hierarchical search benchmark: search_motion_hierarchical over a 1920 x
// 1080 picture (coded 1920 x 1088) that is reference 0 seen through a
// known vector with a little noise, the other references showing it moved,
// with one and three references, me_mode 0, 2, 4 and 6, on 1 and 8 threads;
// milliseconds per frame and the 8/1 scaling.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench.h"
#include "core/threads.h"
#include "motion/hierarchical_search.h"
#include "tests/core/lock_step.h"
#include "tests/motion/hierarchy_rig.h"

namespace vuk::bench {

namespace {

using testing_rig::hierarchy_rig;

double time_hierarchy(hierarchy_rig& rig, double seconds) {
  using clock = std::chrono::steady_clock;
  auto step = [&rig](thread_record* rec) {
    search_motion_hierarchical(&rig.analysis[static_cast<int>(rec->thread_index)], &rec->sync);
  };
  auto batch = [&](int frames) {
    const auto t0 = clock::now();
    if (!test::run_in_lock_step(rig.analysis.threads, step, frames)) return 0.0;
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  const double first = batch(2);
  if (first <= 0) return 0;
  const int frames = std::max(4, static_cast<int>(seconds / (first / 2)));
  return batch(frames) * 1e3 / frames;
}

}  // namespace

// The searches run SIMD kernels only: no summary rows.
std::vector<stage_row> bench_hierarchical_search(double seconds) {
  if (probe_simd_support() != 1) return {};
  std::printf(
      "\nhierarchical search, 1920x1080 (coded 1920x1088), vector (13, -6) quarter samples\n");
  std::printf("%-6s %-8s %14s %14s %8s\n", "refs", "me_mode", "1 thread ms", "8 threads ms",
              "scaling");
  for (int32_t refs : {1, 3}) {
    hierarchy_rig one(1920, 1088, refs, 1), eight(1920, 1088, refs, 8);
    for (hierarchy_rig* rig : {&one, &eight}) {
      rig->set_lambda(64, 64);
      rig->build_scene({{0, 0}, {12, -6}, {-20, 8}}, 0, 13, -6);
    }
    for (int32_t me_mode : {0, 2, 4, 6}) {
      one.configure(me_mode, true, false);
      eight.configure(me_mode, true, false);
      const double ms1 = time_hierarchy(one, seconds), ms8 = time_hierarchy(eight, seconds);
      std::printf("%-6d %-8d %14.3f %14.3f %8.2f\n", refs, me_mode, ms1, ms8,
                  ms8 > 0 ? ms1 / ms8 : 0.0);
    }
  }
  return {};
}

}  // namespace vuk::bench
