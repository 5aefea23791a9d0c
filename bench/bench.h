// Whole-routine benchmarks (threads, full pictures); the kernel benchmark's
// main runs them after the per-kernel figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vuk::bench {

// One whole-stage figure: milliseconds per frame of the portable and the SIMD
// set (0 where a set has no such converter).
struct stage_row {
  std::string name;
  double portable_ms;
  double simd_ms;
};

// Milliseconds per call of `one_frame` over at least `seconds`, after one
// call to warm up.
template <typename Frame>
double time_frames(Frame&& one_frame, double seconds) {
  using clock = std::chrono::steady_clock;
  one_frame();
  long frames = 0;
  const auto t0 = clock::now();
  double elapsed = 0;
  do {
    one_frame();
    ++frames;
    elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  } while (elapsed < seconds);
  return elapsed * 1e3 / static_cast<double>(frames);
}

// Runs work(p) for partitions p = 0..partitions-1: in turn on this thread,
// or with threads > 1 on a thread of its own each, started per call.
template <class Work>
void run_partitions(int32_t threads, int32_t partitions, Work&& work) {
  if (threads == 1) {
    for (int32_t p = 0; p < partitions; ++p) work(p);
    return;
  }
  std::vector<std::thread> pool;
  for (int32_t p = 0; p < partitions; ++p) pool.emplace_back(work, p);
  for (std::thread& t : pool) t.join();
}

std::vector<stage_row> bench_input_stage(double min_seconds);
std::vector<stage_row> bench_output_conversion(double min_seconds);
std::vector<stage_row> bench_entropy_coding(double min_seconds);
std::vector<stage_row> bench_node_counting(double min_seconds);
std::vector<stage_row> bench_frame_transform(double min_seconds);
std::vector<stage_row> bench_block_patterns(double min_seconds);
std::vector<stage_row> bench_me_planes(double min_seconds);
std::vector<stage_row> bench_frame_prediction(double min_seconds);
std::vector<stage_row> bench_fine_search(double min_seconds);
std::vector<stage_row> bench_superblock_search(double min_seconds);
std::vector<stage_row> bench_block_searches(double min_seconds);
std::vector<stage_row> bench_hierarchical_search(double min_seconds);
std::vector<stage_row> bench_frame_motion(double min_seconds);
std::vector<stage_row> bench_predicted_frame_encoding(double min_seconds);
std::vector<stage_row> bench_plane_analysis(double min_seconds);
std::vector<stage_row> bench_second_pass(double min_seconds);
std::vector<stage_row> bench_partition_coding(double min_seconds);
std::vector<stage_row> bench_side_info_coding(double min_seconds);
std::vector<stage_row> bench_side_info_decoding(double min_seconds);
std::vector<stage_row> bench_partition_decoding(double min_seconds);
std::vector<stage_row> bench_inter_partition_decoding(double min_seconds);
std::vector<stage_row> bench_key_picture_decoding(double min_seconds);
std::vector<stage_row> bench_predicted_picture_decoding(double min_seconds);
std::vector<stage_row> bench_key_frame_encoding(double min_seconds);

}  // namespace vuk::bench
