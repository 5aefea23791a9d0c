// Kernel benchmark: for every registered kernel case, the time of the SIMD
// member and of its portable twin (or scalar model), and their ratio.
// Usage: vuk_bench [name-substring] [seconds-per-figure]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench.h"
#include "kcheck/kernel_check.h"

namespace {
struct routine_bench {
  const char* name;
  void (*run)(double min_seconds);
};
const routine_bench routine_benches[] = {
    {"input_conversion", vuk::bench::bench_input_stage},
    {"output_conversion", vuk::bench::bench_output_conversion},
    {"entropy_coding", vuk::bench::bench_entropy_coding},
    {"frame_transform", vuk::bench::bench_frame_transform},
};
}  // namespace

int main(int argc, char** argv) {
  const char* filter = argc > 1 ? argv[1] : "";
  const double seconds = argc > 2 ? std::atof(argv[2]) : 0.05;
  std::printf("%-28s %-24s %12s %12s %8s\n", "family", "case", "ref ns", "simd ns", "ratio");
  for (const auto& c : vuk::kcheck::registered_cases()) {
    if (*filter && c.family.find(filter) == std::string::npos) continue;
    const auto f = vuk::kcheck::bench_case(c, seconds);
    std::printf("%-28s %-24s %12.1f %12.1f %8.2f  (%s)\n", c.family.c_str(), c.name.c_str(),
                f.reference_ns, f.simd_ns, f.simd_ns > 0 ? f.reference_ns / f.simd_ns : 0.0,
                c.reference_kind.c_str());
  }
  for (const auto& r : routine_benches) {
    if (*filter && std::strstr(r.name, filter) == nullptr) continue;
    std::printf("\n%s\n", r.name);
    r.run(seconds < 0.2 ? 0.2 : seconds);
  }
  return 0;
}
