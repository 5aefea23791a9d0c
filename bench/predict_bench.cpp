// Frame prediction benchmark: predict_frame_band over a 1920x1088 picture
// from a motion field of mixed split depths, vectors within +-32 samples and
// four references, on 1 and 8 threads, portable and SIMD sets.
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "bench.h"
#include "tests/predict/frame_test_util.h"

namespace vuk::bench {

namespace {

using predtest::frame_rig;

// One instance lives on the timing thread's stack and is shared by the workers through the handle
// of their records.
struct predict_loop {
  frame_rig* rig;
};

// Each barrier release starts one frame; a non-zero return from the barrier ends the loop. The
// thread index picks the worker's own context, while the maps and output picture are shared.
void predict_worker(thread_record* rec) {
  auto* loop = static_cast<predict_loop*>(rec->handle);
  frame_rig& r = *loop->rig;
  while (barrier_sync(&rec->sync) == 0)
    predict_frame_band(&r.ctx[rec->thread_index], &rec->sync, &r.list, &r.maps, &r.out.record);
}

// Milliseconds per frame over at least `seconds`.
double time_prediction(frame_rig& rig, int threads, double seconds) {
  // Set up again for each run, because the same rig is timed with 1 and then 8 threads.
  init_pred_context(rig.ctx.get(), rig.width, rig.height, threads, rig.selector);
  predict_loop loop{&rig};
  std::unique_ptr<thread_record[]> rec(new thread_record[max_threads]);
  std::memset(static_cast<void*>(rec.get()), 0, sizeof(thread_record) * max_threads);
  // Handle and index must be in place before the workers start, since they read both at once.
  for (int i = 0; i < max_threads; ++i) {
    rec[i].handle = &loop;
    rec[i].thread_index = static_cast<uint32_t>(i);
  }
  init_sync_records(threads, rec.get());
  // A failed start yields 0, which the table prints as 0.000 ms.
  if (!start_worker_threads(threads, rec.get(), predict_worker)) return 0;
  // The calling thread acts as thread 0: its barrier call meets the one in the workers' loop
  // condition, then it predicts its own share.
  auto frame = [&] {
    barrier_sync(&rec[0].sync);
    predict_frame_band(&rig.ctx[0], &rec[0].sync, &rig.list, &rig.maps, &rig.out.record);
  };
  const double ms = time_frames(frame, seconds);
  // The workers hold pointers into `loop` and `rec`, so they must be stopped before these go out
  // of scope.
  stop_worker_threads(rec.get());
  return ms;
}

}  // namespace

std::vector<stage_row> bench_frame_prediction(double seconds) {
  constexpr int32_t w = 1920, h = 1088;
  std::vector<stage_row> rows = {{"frame prediction 1080p, 1 thread", 0, 0},
                                 {"frame prediction 1080p, 8 threads", 0, 0}};
  for (int32_t selector : {0, 1}) {
    // Without SIMD support the portable figures stand and the SIMD column stays 0.
    if (selector == 1 && probe_simd_support() != 1) break;
    frame_rig rig(w, h, selector, 4);
    // Reseeded for each selector, so both kernel sets start from the same random sequence.
    std::mt19937 rng(2024);
    rig.fill_refs(rng, 0, 4095);
    predtest::fill_random_maps(rig.maps, w, h, rng, 0.4, predtest::random_motion(rng, 128, 4));
    rig.fill_out(0);
    for (size_t i = 0; i < rows.size(); ++i) {
      const double ms = time_prediction(rig, i == 0 ? 1 : 8, seconds);
      (selector ? rows[i].simd_ms : rows[i].portable_ms) = ms;
    }
  }
  std::printf("\nframe prediction, 1920x1088, mixed split depths, vectors within +-32 samples\n");
  for (const stage_row& r : rows)
    std::printf("%-36s portable %9.3f ms  simd %9.3f ms\n", r.name.c_str(), r.portable_ms,
                r.simd_ms);
  return rows;
}

}  // namespace vuk::bench
