// Whole key pictures of 1920x1080 from the encoder library (eight
// partitions), decoded by the library on 1 and on 8 threads into 8-bit
// I420: frames per second and the 8/1 scaling.
#include <cstdio>
#include <vector>

#include "bench.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/encoded_stream.h"

namespace vuk::bench {

std::vector<stage_row> bench_key_picture_decoding(double min_seconds) {
  constexpr int32_t width = 1918, height = 1080;
  const std::vector<coded_test::coded_picture> stream =
      coded_test::encode_stream(coded_test::stream_settings(width, height, 3, 46), 1);
  std::vector<stage_row> rows;
  if (stream.empty()) return rows;
  const std::vector<uint8_t>& packet = stream[0].packet;
  std::printf("key picture decoding, 1918x1080, 8 partitions (%zu bytes)\n", packet.size());
  std::vector<uint8_t> picture(coded_test::i420_bytes(width, height, 6));
  double ms[2] = {};
  const uint32_t counts[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    dec_test::decoder_under_test d;
    if (d.start(dec_test::small_settings(width, height, counts[k])) != 1) return rows;
    uint32_t result = 0;
    ms[k] = time_frames(
        [&] {
          result |=
              vd_process_dec_frame(d.h, packet.data(), packet.size(), nullptr, picture.data());
        },
        min_seconds);
    std::printf("  %u thread(s): %8.2f ms/frame %8.1f frames/s (result %u)\n",
                d.h->settings.threads, ms[k], 1e3 / ms[k], result);
    rows.push_back(
        {counts[k] == 1 ? "key_picture_decoding_1" : "key_picture_decoding_8", 0, ms[k]});
  }
  std::printf("  scaling 8/1: %.2f\n", ms[0] / ms[1]);
  return rows;
}

}  // namespace vuk::bench
