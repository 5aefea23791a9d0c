// Whole-routine benchmarks (threads, full pictures); the kernel benchmark's
// main runs them after the per-kernel figures.
#pragma once

#include <string>
#include <vector>

namespace vuk::bench {

// One whole-stage figure: milliseconds per frame of the portable and the SIMD
// set (0 where a set has no such converter).
struct stage_row {
  std::string name;
  double portable_ms;
  double simd_ms;
};

std::vector<stage_row> bench_input_stage(double min_seconds);
std::vector<stage_row> bench_output_conversion(double min_seconds);
std::vector<stage_row> bench_entropy_coding(double min_seconds);
std::vector<stage_row> bench_node_counting(double min_seconds);
std::vector<stage_row> bench_frame_transform(double min_seconds);
std::vector<stage_row> bench_block_patterns(double min_seconds);
std::vector<stage_row> bench_me_planes(double min_seconds);
std::vector<stage_row> bench_frame_prediction(double min_seconds);
std::vector<stage_row> bench_fine_search(double min_seconds);
std::vector<stage_row> bench_plane_analysis(double min_seconds);

}  // namespace vuk::bench
