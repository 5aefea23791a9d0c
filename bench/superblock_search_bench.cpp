// Superblock search benchmark: the coarse search of stage 1, the superblocks'
// reference selection and both pyramid-level superblock searches over a
// 1920 x 1080 picture whose references show it moved, with one and three
// references, every me_mode, on 1 and 8 threads (each thread its own
// context and run); milliseconds per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench.h"
#include "core/threads.h"
#include "motion/frame_decision.h"
#include "motion/reference_selection.h"
#include "motion/superblock_search.h"
#include "tests/core/lock_step.h"
#include "tests/motion/superblock_rig.h"

namespace vuk::bench {

namespace {

using namespace testing_rig;

constexpr int32_t width = 1920, height = 1080;

struct superblock_bench {
  pyramid_fixture f;
  superblock_bench(int32_t threads, int32_t refs) : f(width, height, threads, refs) {
    f.fill_source(textured_picture);
    const int32_t moves[3][2] = {{12, -6}, {-20, 8}, {4, 30}};
    for (int32_t r = 0; r < refs; ++r)
      f.fill_reference(r, moves[r][0], moves[r][1], textured_picture);
    for (size_t i = 0; i < f.weight16.size(); ++i) {
      f.weight16[i] = static_cast<uint16_t>(180 + i % 61);
      f.scale16[i] = static_cast<uint32_t>(12 + i % 7);
    }
    for (int32_t t = 0; t < threads; ++t) aggregate_block_statistics(&f[t]);
  }
};

double time_searches(superblock_bench& b, double seconds) {
  using clock = std::chrono::steady_clock;
  auto step = [&b](thread_record* rec) {
    motion_analysis_context* c = &b.f[static_cast<int>(rec->thread_index)];
    search_superblocks_coarse(c);
    select_superblock_references(c);
    search_quarter_res_superblock(c);
    search_half_res_superblock(c);
    // Stage 2 ends at a barrier; it also keeps thread 0 from stopping the
    // workers before they have seen the frame's start.
    barrier_sync(&rec->sync);
  };
  // The threads start once per batch: a first batch sizes the timed one.
  auto batch = [&](int frames) {
    const auto t0 = clock::now();
    if (!test::run_in_lock_step(b.f.threads, step, frames)) return 0.0;
    return std::chrono::duration<double>(clock::now() - t0).count();
  };
  const double first = batch(4);
  if (first <= 0) return 0;
  const int frames = std::max(8, static_cast<int>(seconds / (first / 4)));
  return batch(frames) * 1e3 / frames;
}

}  // namespace

// The searches run SIMD kernels only: no summary rows.
std::vector<stage_row> bench_superblock_search(double seconds) {
  if (probe_simd_support() != 1) return {};
  std::printf("\nsuperblock searches (coarse, selection, quarter and half level), 1920x1080\n");
  std::printf("%-6s %-8s %14s %14s %8s\n", "refs", "me_mode", "1 thread ms", "8 threads ms",
              "scaling");
  for (int32_t refs : {1, 3}) {
    superblock_bench one(1, refs), eight(8, refs);
    for (int32_t me_mode = 0; me_mode < 8; ++me_mode) {
      one.f.set_me_mode(me_mode);
      eight.f.set_me_mode(me_mode);
      const double ms1 = time_searches(one, seconds), ms8 = time_searches(eight, seconds);
      std::printf("%-6d %-8d %14.3f %14.3f %8.2f\n", refs, me_mode, ms1, ms8,
                  ms8 > 0 ? ms1 / ms8 : 0.0);
    }
  }
  return {};
}

}  // namespace vuk::bench
