// The partitions of a 1920x1088 picture of random node trees (eight
// partitions), decoded by the node-tree walks on 1 and on 8 threads: a key
// frame (frames and megabytes of partition data per second, and the 8/1
// scaling), and an inter frame's side-information and residual passes after
// that key frame (macroblocks per second, and the side information's share:
// the encoder's pass over a scripted motion field ahead of the residual).
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench.h"
#include "decoder/decoder_seams.h"
#include "decoder/side_info_decoder.h"
#include "motion/side_info_coder.h"
#include "tests/decoder/tree_writer.h"
#include "tests/entropy/partition_rig.h"
#include "tests/motion/side_info_pass_rig.h"

namespace vuk::bench {

namespace {

constexpr int32_t width = 1920, height = 1088;
constexpr int32_t macroblocks = (width / 16) * (height / 16);

// The timed call repeated for at least min_seconds of its own time; ms per
// call. `before` runs untimed ahead of each call.
template <class untimed, class timed>
double time_calls(double min_seconds, untimed&& before, timed&& call) {
  int calls = 0;
  double seconds = 0;
  do {
    before();
    const auto t0 = std::chrono::steady_clock::now();
    call();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ++calls;
  } while (seconds < min_seconds);
  return 1e3 * seconds / calls;
}

}  // namespace

std::vector<stage_row> bench_partition_decoding(double min_seconds) {
  test::tree_writer writer(width, height, 3);
  const test::frame_data frame = writer.frame(true, 1);
  std::printf("partition decoding, 1920x1088 key frame, 8 partitions (%.2f MB)\n",
              frame.sizes.total / 1e6);
  std::vector<stage_row> rows;
  double ms[2] = {};
  const int32_t counts[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    test::partition_set dec(width, height, counts[k], 3);
    ms[k] = time_frames([&] { dec.run(frame.sizes, decode_pass_key, decoder_library_ops()); },
                        min_seconds);
    std::printf("  %d thread(s): %8.2f ms/frame %8.1f frames/s %8.1f MB/s (result %u)\n", counts[k],
                ms[k], 1e3 / ms[k], frame.sizes.total / 1e3 / ms[k], dec.results[0]);
    rows.push_back({counts[k] == 1 ? "partition_decoding_1" : "partition_decoding_8", 0, ms[k]});
  }
  std::printf("  scaling 8/1: %.2f\n", ms[0] / ms[1]);
  return rows;
}

std::vector<stage_row> bench_inter_partition_decoding(double min_seconds) {
  const test::reference_levels refs(width, height, 2);
  test::tree_writer writer(width, height, 3);
  writer.enc.set_reference_levels(refs.planes);
  const test::frame_data key = writer.frame(true, 3);
  // The side information of a scripted field of mixed depths with five
  // references, coded by the encoder's pass after a key frame.
  test::pass_rig fields(width, height, 3, 5);
  fields.key_frame();
  fields.script(4);
  uint32_t side_bytes = 0;
  writer.side_info = [&](uint32_t i, range_encoder& e) {
    const uint64_t before = range_encoder_bytes(e);
    encode_partition_side_info(fields.coders.get(), i, fields.pair, &e);
    side_bytes += static_cast<uint32_t>(range_encoder_bytes(e) - before);
  };
  const test::frame_data inter = writer.frame(false, 4, -1, -1, -1, true);
  std::printf(
      "inter partition decoding, 1920x1088, 8 partitions (%.2f MB, side information "
      "%.3f MB)\n",
      inter.sizes.total / 1e6, side_bytes / 1e6);
  uint32_t pool_ages[max_ref_slots + 1] = {};
  std::copy_n(fields.current().ref_ages, max_ref_slots, pool_ages);
  pool_ages[max_ref_slots] = fields.current().ref_age_count;
  const decoder_stage_ops& ops = decoder_library_ops();
  std::vector<stage_row> rows;
  double ms[2] = {};
  const int32_t counts[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    test::partition_set dec(width, height, counts[k], 3);
    dec.set_reference_levels(refs.planes);
    set_reference_ages_source(dec.side_info.get(), pool_ages);
    double side_ms = 0;
    int calls = 0;
    uint32_t result = 0;
    ms[k] = time_calls(
        min_seconds,
        [&] {
          // The key frame resets the side information's contexts and fields.
          dec.run(key.sizes, decode_pass_key, ops);
          load_reference_ages(dec.side_info.get());
        },
        [&] {
          const auto t0 = std::chrono::steady_clock::now();
          dec.run(inter.sizes, decode_pass_side_info, ops);
          side_ms += 1e3 * std::chrono::duration<double>(std::chrono::steady_clock::now() - t0)
                               .count();
          dec.run(inter.sizes, decode_pass_residual, ops);
          result |= dec.results[0];
          ++calls;
        });
    const double total_ms = ms[k];
    std::printf("  %d thread(s): %8.2f ms/frame %10.0f macroblocks/s, side information %.1f%% "
                "(result %u)\n",
                counts[k], total_ms, macroblocks * 1e3 / total_ms,
                100.0 * side_ms / (calls * total_ms), result);
    rows.push_back({counts[k] == 1 ? "inter_partition_decoding_1" : "inter_partition_decoding_8",
                    0, ms[k]});
  }
  std::printf("  scaling 8/1: %.2f\n", ms[0] / ms[1]);
  return rows;
}

}  // namespace vuk::bench
