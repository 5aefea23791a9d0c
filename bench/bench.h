// Whole-routine benchmarks (threads, full pictures); the kernel benchmark's
// main runs them after the per-kernel figures.
#pragma once

namespace vuk::bench {
void bench_input_stage(double min_seconds);
void bench_output_conversion(double min_seconds);
void bench_entropy_coding(double min_seconds);
void bench_frame_transform(double min_seconds);
}  // namespace vuk::bench
