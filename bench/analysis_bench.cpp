// Plane analysis benchmark on a 1920 x 1080 picture (coded 1920 x 1088) on 1
// and 8 threads: the key-frame plane analysis (luma, then both chroma planes,
// with the caller's barriers) and the pre-analysis.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "analysis/plane_analysis.h"
#include "analysis/pre_analysis.h"
#include "bench.h"
#include "tests/analysis/plane_analysis_rig.h"

namespace vuk::bench {

namespace {

using plane_rig::scene;
using plane_rig::thread_body;

struct analysis_loop {
  scene* s;
  const thread_body* body;
};

void run_body(analysis_loop& loop, uint32_t t, thread_sync* sync) {
  (*loop.body)(&loop.s->analysis.context(static_cast<int>(t)), sync,
               t == 0 ? loop.s->analysis.block.get() : nullptr);
}

void analysis_worker(thread_record* rec) {
  auto& loop = *static_cast<analysis_loop*>(rec->handle);
  while (barrier_sync(&rec->sync) == 0) run_body(loop, rec->thread_index, &rec->sync);
}

// Milliseconds per frame over at least `seconds`, the workers kept running.
double time_analysis(int32_t threads, const thread_body& body, double seconds) {
  scene s(1920, 1088, threads);
  s.fill_random(1);
  analysis_loop loop{&s, &body};
  std::unique_ptr<thread_record[]> rec(new thread_record[max_threads]);
  std::memset(static_cast<void*>(rec.get()), 0, sizeof(thread_record) * max_threads);
  for (int i = 0; i < max_threads; ++i) {
    rec[i].handle = &loop;
    rec[i].thread_index = static_cast<uint32_t>(i);
  }
  init_sync_records(threads, rec.get());
  if (!start_worker_threads(threads, rec.get(), analysis_worker)) return 0;
  auto frame = [&] {
    barrier_sync(&rec[0].sync);
    run_body(loop, 0, &rec[0].sync);
  };
  using clock = std::chrono::steady_clock;
  frame();  // warm up
  long frames = 0;
  const auto t0 = clock::now();
  double elapsed = 0;
  do {
    frame();
    ++frames;
    elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  } while (elapsed < seconds);
  stop_worker_threads(rec.get());
  return elapsed * 1e3 / static_cast<double>(frames);
}

}  // namespace

// The decimations and mirrors exist in SIMD form only: no summary rows.
std::vector<stage_row> bench_plane_analysis(double seconds) {
  if (probe_simd_support() != 1) return {};
  const thread_body key_planes = [](frame_analysis_context* ctx, thread_sync* sync,
                                    frame_analysis_block* block) {
    analyse_luma_intra(ctx, sync, block);
    barrier_sync(sync);
    analyse_chroma_intra(ctx, &ctx->planes[plane_cr], sync);
    barrier_sync(sync);
    analyse_chroma_intra(ctx, &ctx->planes[plane_cb], sync);
    barrier_sync(sync);
  };
  const thread_body pre = [](frame_analysis_context* ctx, thread_sync* sync,
                             frame_analysis_block* block) {
    pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
  };
  std::printf("\nplane analysis, 1920x1088, whole frame\n");
  std::printf("%-22s %14s %14s %8s\n", "routine", "1 thread ms", "8 threads ms", "scaling");
  const struct {
    const char* name;
    const thread_body* body;
  } rows[] = {{"key-frame planes", &key_planes}, {"pre_analyse_frame", &pre}};
  for (const auto& r : rows) {
    const double one = time_analysis(1, *r.body, seconds);
    const double eight = time_analysis(8, *r.body, seconds);
    std::printf("%-22s %14.3f %14.3f %8.2f\n", r.name, one, eight, eight > 0 ? one / eight : 0.0);
  }
  return {};
}

}  // namespace vuk::bench
