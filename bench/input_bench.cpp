// Input stage benchmark: a whole 1920 x 1080 8-bit I420 picture through
// prepare_input_frame on 1 and 8 threads, SIMD and portable converters.
#include "bench.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/convert/input_fixture.h"

namespace vuk::bench {

namespace {

// One instance, on the stack of time_input_frames, is shared by the threads through each record's
// handle.
struct frame_loop {
  testing_input::stage *stage;
  const void *picture;
};

// Each round takes two barrier waits, matching the two that thread 0 makes in time_input_frames; a
// count that differs on either side would put the threads out of step. A nonzero result from the
// first wait ends the worker.
void input_worker(thread_record *rec) {
  auto *loop = static_cast<frame_loop *>(rec->handle);
  for (;;) {
    if (barrier_sync(&rec->sync))
      return;
    prepare_input_frame(&loop->stage->ctx[rec->thread_index], loop->picture,
                        &rec->sync);
    barrier_sync(&rec->sync);
  }
}

// Milliseconds per frame over at least `seconds`.
double time_input_frames(testing_input::stage &s, const void *picture, int threads,
                         double seconds) {
  frame_loop loop{&s, picture};
  std::unique_ptr<thread_record[]> rec(new thread_record[max_threads]);
  std::memset(static_cast<void *>(rec.get()), 0,
              sizeof(thread_record) * max_threads);
  // Every record gets its handle and index after the clearing, which would otherwise wipe them,
  // and before any worker starts reading them.
  for (int i = 0; i < max_threads; ++i) {
    rec[i].handle = &loop;
    rec[i].thread_index = static_cast<uint32_t>(i);
  }
  init_sync_records(threads, rec.get());
  if (!start_worker_threads(threads, rec.get(), input_worker))
    return 0;
  // The calling thread does thread 0's share. The closing barrier makes the measured time include
  // the slowest thread.
  auto frame = [&] {
    barrier_sync(&rec[0].sync);
    prepare_input_frame(&s.ctx[0], picture, &rec[0].sync);
    barrier_sync(&rec[0].sync);
  };
  const double ms = time_frames(frame, seconds);
  // Workers use `loop` and `rec`, both local here, so they are stopped before the return.
  stop_worker_threads(rec.get());
  return ms;
}

} // namespace

std::vector<stage_row> bench_input_stage(double seconds) {
  constexpr int w = 1920, h = 1080;
  const testing_input::caller_picture pic = testing_input::make_picture(
      input_i420, w, h, w, w / 2, [](int p, int x, int y) {
        // The mask keeps samples in 8 bits: p = 1, x = 100, y = 10 gives 880, stored as 112.
        return static_cast<uint32_t>((x * 7 + y * 13 + p * 50) & 255);
      });
  std::printf(
      "\ninput stage, %dx%d I420 8-bit, whole frame (convert, extend, pad)\n",
      w, h);
  std::printf("%8s %14s %14s %8s\n", "threads", "portable ms", "simd ms",
              "ratio");
  std::vector<stage_row> rows;
  for (int threads : {1, 8}) {
    double ms[2] = {0, 0};
    const int sets[2] = {3, selector_simd};
    for (int k = 0; k < 2; ++k) {
      // Without SIMD support ms[1] stays 0, so the ratio prints as 0.00 and the row carries a
      // zero.
      if (sets[k] == selector_simd && !probe_simd_support())
        continue;
      testing_input::stage s(w, h, threads, sets[k], input_i420);
      ms[k] = time_input_frames(s, pic.picture, threads, seconds);
    }
    std::printf("%8d %14.3f %14.3f %8.2f\n", threads, ms[0], ms[1],
                ms[1] > 0 ? ms[0] / ms[1] : 0.0);
    rows.push_back(
        {"I420 8-bit 1920x1080, " + std::to_string(threads) + " thread(s)",
         ms[0], ms[1]});
  }
  return rows;
}

} // namespace vuk::bench
