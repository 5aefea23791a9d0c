// Whole-stage benchmark of the input stage (needs threads, so it runs
// outside the per-kernel harness timing).
#pragma once

namespace vuk::bench {

// Prints milliseconds per 1920 x 1080 I420 frame on 1 and 8 threads for the
// portable and the SIMD converters, and their ratio.
void bench_input_stage(double seconds);

}  // namespace vuk::bench
