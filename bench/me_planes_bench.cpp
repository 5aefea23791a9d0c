// Motion-search plane benchmark: the band drivers on a 1920 x 1088 reference
// (quarter- and half-sample luma, chroma), on 1 and 8 threads.
#include <chrono>
#include <cstdio>
#include <random>

#include "bench.h"
#include "tests/motion/me_planes_rig.h"

namespace vuk::bench {

namespace {

using namespace testing_rig;

// Milliseconds per frame over at least `seconds`, in batches of frames run
// on the same threads.
double time_driver(plane_fixture& f, driver d, double seconds) {
  using clock = std::chrono::steady_clock;
  run_driver(f, d);  // warm up
  long frames = 0;
  const auto t0 = clock::now();
  double elapsed = 0;
  do {
    run_driver(f, d, 8);
    frames += 8;
    elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  } while (elapsed < seconds);
  return elapsed * 1e3 / static_cast<double>(frames);
}

}  // namespace

// The builders run SIMD kernels only: no summary rows.
std::vector<stage_row> bench_me_planes(double seconds) {
  if (probe_simd_support() != 1) return {};
  std::printf("\nmotion-search planes, 1920x1088 reference\n");
  std::printf("%-22s %14s %14s %8s\n", "driver", "1 thread ms", "8 threads ms", "scaling");
  const struct {
    const char* name;
    driver d;
    int32_t me_mode;
  } drivers[] = {{"qpel 8-tap", driver::qpel, 5},
                 {"qpel 4-tap", driver::qpel, 1},
                 {"hpel 8-tap", driver::hpel, 5},
                 {"hpel 4-tap", driver::hpel, 1},
                 {"chroma", driver::chroma, 5}};
  for (const auto& row : drivers) {
    double ms[2] = {};
    for (int k = 0; k < 2; ++k) {
      plane_fixture f(1920, 1088, k == 0 ? 1 : 8);
      std::mt19937 rng(1);
      f.fill([&](int, int, int) { return static_cast<int16_t>(rng() % 4096); });
      f.pad_plain();
      set_mode(f, row.me_mode);
      ms[k] = time_driver(f, row.d, seconds);
    }
    std::printf("%-22s %14.3f %14.3f %8.2f\n", row.name, ms[0], ms[1],
                ms[1] > 0 ? ms[0] / ms[1] : 0.0);
  }
  return {};
}

}  // namespace vuk::bench
