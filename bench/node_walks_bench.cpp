// The partitions of a 1920x1088 key frame of random node trees (eight
// partitions), decoded by the node-tree walks on 1 and on 8 threads: frames
// and megabytes of partition data per second, and the 8/1 scaling.
#include <chrono>
#include <cstdio>

#include "bench.h"
#include "decoder/decoder_seams.h"
#include "tests/decoder/tree_writer.h"

namespace vuk::bench {

std::vector<stage_row> bench_partition_decoding(double min_seconds) {
  constexpr int32_t width = 1920, height = 1088;
  test::tree_writer writer(width, height, 3);
  const test::frame_data frame = writer.frame(true, 1);
  std::printf("partition decoding, 1920x1088 key frame, 8 partitions (%.2f MB)\n",
              frame.sizes.total / 1e6);
  std::vector<stage_row> rows;
  double ms[2] = {};
  const int32_t counts[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    test::partition_set dec(width, height, counts[k], 3);
    dec.run(frame.sizes, decode_pass_key, decoder_library_ops());  // warm-up
    int frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
      dec.run(frame.sizes, decode_pass_key, decoder_library_ops());
      ++frames;
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } while (seconds < min_seconds);
    ms[k] = 1e3 * seconds / frames;
    std::printf("  %d thread(s): %8.2f ms/frame %8.1f frames/s %8.1f MB/s (result %u)\n", counts[k],
                ms[k], 1e3 / ms[k], frame.sizes.total / 1e3 / ms[k], dec.results[0]);
    rows.push_back({counts[k] == 1 ? "partition_decoding_1" : "partition_decoding_8", 0, ms[k]});
  }
  std::printf("  scaling 8/1: %.2f\n", ms[0] / ms[1]);
  return rows;
}

}  // namespace vuk::bench
