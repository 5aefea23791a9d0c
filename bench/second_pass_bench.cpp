// Second decision pass benchmark: a 1920x1080 key frame (coded 1920x1088)
// of randomized content on one thread, luma and both chroma planes, after
// the first pass of each work mode (only the second pass is timed).
#include <chrono>
#include <cstdio>
#include <memory>

#include "bench.h"
#include "tests/analysis/second_pass_rig.h"

namespace vuk::bench {

std::vector<stage_row> bench_second_pass(double seconds) {
  using clock = std::chrono::steady_clock;
  using analysis_test::second_pass_frame;
  std::printf("\nsecond decision pass, 1920x1088 key frame, 1 thread\n");
  std::printf("%-12s %14s %14s %14s\n", "first pass", "luma MB/s", "chroma MB/s", "frame ms");
  const auto frame = std::make_unique<second_pass_frame>(1920, 1088, 3);
  frame->randomize(0, 1);
  const double mbs = static_cast<double>(frame->cols) * frame->rows;
  const char* const names[] = {"fast", "medium", "slow"};
  for (int32_t mode = 0; mode < 3; ++mode) {
    double luma = 0, chroma = 0;
    long frames = 0;
    const auto timed = [](auto&& body) {
      const auto t0 = clock::now();
      body();
      return std::chrono::duration<double>(clock::now() - t0).count();
    };
    do {
      frame->rewind_streams();
      frame->each_mb(plane_luma, select_first_pass(mode, plane_luma), false);
      luma += timed([&] { frame->each_mb(plane_luma, decide_block_luma, true); });
      for (int pi : {plane_cr, plane_cb}) {
        frame->each_mb(pi, select_first_pass(mode, pi), false);
        chroma += timed([&] { frame->each_mb(pi, decide_block_chroma, true); });
      }
      ++frames;
    } while (luma + chroma < seconds);
    std::printf("%-12s %14.0f %14.0f %14.3f\n", names[mode], mbs * frames / luma,
                2 * mbs * frames / chroma, (luma + chroma) * 1e3 / static_cast<double>(frames));
  }
  return {};
}

}  // namespace vuk::bench
