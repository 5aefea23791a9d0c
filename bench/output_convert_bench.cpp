// Whole-picture output conversion: a 1920x1080 picture (coded 1920x1088) to
// 8-bit I420 and to 32-bit RGB, on 1 and 8 threads, each thread running its
// own slot between two barriers as the decoder does. Prints frames per second.
#include <barrier>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "convert/output_converter.h"
#include "core/threads.h"
#include "tests/convert/output_model.h"

namespace vuk::bench {

namespace {

// The calling thread converts slot 0 itself and starts threads - 1 workers for the others, so a
// single-thread run creates no worker and its barriers never block.
double frames_per_second(output_converter_slot *slots, int threads, void *out,
                         const frame_planes *pic, double min_seconds) {
  std::barrier start(threads), done(threads);
  // A plain bool is enough: it is written before the caller arrives at the start barrier and read
  // by workers only after they leave it, so the barrier orders the two.
  bool stop = false;
  auto share = [&](int t) {
    for (;;) {
      start.arrive_and_wait();
      // Checked between the barriers, so a leaving worker skips both the conversion and the done
      // barrier, which the caller does not enter on that round either.
      if (stop)
        return;
      slots[t].converter(&slots[t], out, pic);
      done.arrive_and_wait();
    }
  };
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; ++t)
    workers.emplace_back(share, t);
  using clock = std::chrono::steady_clock;
  long frames = 0;
  const auto t0 = clock::now();
  double seconds = 0;
  do {
    start.arrive_and_wait();
    slots[0].converter(&slots[0], out, pic);
    // A frame counts only once every slot has finished its share, so the slowest thread sets the
    // frame time.
    done.arrive_and_wait();
    ++frames;
    seconds = std::chrono::duration<double>(clock::now() - t0).count();
  } while (seconds < min_seconds);
  stop = true;
  // One extra round releases the workers waiting at start so that they see stop; without it the
  // joins below would never return.
  start.arrive_and_wait();
  for (auto &w : workers)
    w.join();
  return static_cast<double>(frames) / seconds;
}

} // namespace

std::vector<stage_row> bench_output_conversion(double min_seconds) {
  output_model::picture pic(1920, 1088, 1920, 1080);
  pic.fill_random(1);
  // Four bytes per pixel fit the RGB picture, 8,294,400 bytes; I420 needs only 3,110,400 of them.
  std::vector<uint8_t> out(1920 * 1080 * 4);
  std::printf("%-28s %-10s %8s %12s %10s\n", "output conversion 1920x1080",
              "set", "threads", "frames/s", "ms/frame");
  struct row {
    int32_t code;
    const char *name;
  };
  std::vector<stage_row> rows;
  for (const row r : {row{6, "I420 8-bit"}, row{2, "RGB 32-bit"}})
    for (int threads : {1, 8}) {
      // A set that is skipped leaves its time at 0, and main drops rows lacking either time, so
      // RGB is printed here but gets no ratio in the summary.
      stage_row figure{std::string(r.name) + " 1920x1080, " +
                           std::to_string(threads) + " thread(s)",
                       0, 0};
      for (int set : {0, 1}) {
        if (set == 1 && !probe_simd_support())
          continue;
        if (set == 0 && r.code <= 2)
          continue; // the portable set has no RGB
        output_converter_slot slots[max_output_slots]{};
        // Both set-up calls finish before frames_per_second starts any worker, and each
        // combination of format, thread count and set begins with fresh zeroed slots.
        init_output_converter(slots, 1920, 1088, 0, 8, threads, set);
        select_output_format(slots, r.code);
        const double fps = frames_per_second(slots, threads, out.data(),
                                             &pic.planes, min_seconds);
        std::printf("%-28s %-10s %8d %12.1f %10.3f\n", r.name,
                    set == 1 ? "SIMD" : "portable", threads, fps, 1000.0 / fps);
        (set == 1 ? figure.simd_ms : figure.portable_ms) = 1000.0 / fps;
      }
      rows.push_back(figure);
    }
  return rows;
}

} // namespace vuk::bench
