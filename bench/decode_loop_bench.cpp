// Whole key pictures from the encoder library (eight partitions), decoded by
// the library on 1 and on 8 threads into 8-bit I420: frames per second and
// the 8/1 scaling. The 96x64 picture shows the fixed cost of a key packet,
// the 1918x1080 one the cost per sample.
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/encoded_stream.h"

namespace vuk::bench {

namespace {

// One picture size: a row per thread count (the effective one: 96x64 runs
// on 2 threads when 8 are asked for).
bool time_key_pictures(int32_t width, int32_t height, double min_seconds,
                       std::vector<stage_row>& rows) {
  const std::vector<coded_test::coded_picture> stream =
      coded_test::encode_stream(coded_test::stream_settings(width, height, 3, 46), 1);
  if (stream.empty()) return false;
  const std::vector<uint8_t>& packet = stream[0].packet;
  std::printf("key picture decoding, %dx%d, 8 partitions (%zu bytes)\n", width, height,
              packet.size());
  std::vector<uint8_t> picture(coded_test::i420_bytes(width, height, 6));
  double ms[2] = {};
  const uint32_t counts[2] = {1, 8};
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  for (int k = 0; k < 2; ++k) {
    dec_test::decoder_under_test d;
    if (d.start(dec_test::small_settings(width, height, counts[k])) != 1) return false;
    uint32_t result = 0;
    ms[k] = time_frames(
        [&] {
          result |=
              vd_process_dec_frame(d.h, packet.data(), packet.size(), nullptr, picture.data());
        },
        min_seconds);
    std::printf("  %u thread(s): %8.3f ms/frame %8.1f frames/s (result %u)\n",
                d.h->settings.threads, ms[k], 1e3 / ms[k], result);
    rows.push_back({"key_picture_decoding_" + size + "_" + std::to_string(counts[k]), 0, ms[k]});
  }
  std::printf("  scaling 8/1: %.2f\n", ms[0] / ms[1]);
  return true;
}

}  // namespace

std::vector<stage_row> bench_key_picture_decoding(double min_seconds) {
  std::vector<stage_row> rows;
  if (!time_key_pictures(96, 64, min_seconds, rows)) return rows;
  time_key_pictures(1918, 1080, min_seconds, rows);
  return rows;
}

}  // namespace vuk::bench
