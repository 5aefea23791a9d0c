// The decoder's side-information pass over a 1920x1080 inter frame (1088
// coded rows, 30 x 17 superblocks) in eight partitions, coded by the
// encoder's pass from a scripted field of mixed depths with five references
// after a first inter frame (so the previous field is one of mixed depths
// too), on 1 and on 8 threads (one thread per partition, started per
// frame), in superblocks per second. Each repetition starts from the same
// contexts; the copy that restores them is timed apart and taken off.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench.h"
#include "decoder/side_info_decoding.h"
#include "entropy/range_decoder.h"
#include "tests/decoder/side_info_decoders_rig.h"
#include "tests/motion/side_info_pass_rig.h"

namespace vuk::bench {

std::vector<stage_row> bench_side_info_decoding(double min_seconds) {
  const int32_t width = 1920, height = 1088, partitions = 8;
  test::pass_rig enc(width, height, 3, 5);
  test::side_info_decoders_rig dec(width, height, 3);
  enc.key_frame();
  dec.key_frame();
  enc.script(1);
  dec.read(enc.encode(), enc.current().ref_ages, enc.current().ref_age_count);
  enc.swap();
  enc.script(2);
  const std::vector<std::vector<uint8_t>> parts = enc.encode();
  dec.set_pool_ages(enc.current().ref_ages, enc.current().ref_age_count);
  load_reference_ages(dec.decoders.get());
  const int64_t superblocks = int64_t{enc.cols[4]} * enc.rows[4];
  std::vector<side_info_state> start(partitions);
  for (int32_t p = 0; p < partitions; ++p) start[p] = dec.decoders[p].state;
  std::atomic<uint32_t> failures{0};
  auto restore = [&](int32_t p) {
    std::memcpy(dec.decoders[p].state.contexts, start[p].contexts, sizeof start[p].contexts);
  };
  auto decode = [&](int32_t p) {
    range_decoder d{};
    start_range_decoder(d, parts[p].data(), parts[p].size());
    failures += decode_partition_side_info(&dec.decoders[p], &d) + d.overrun;
  };
  const double copy_ms = time_frames([&] { run_partitions(1, partitions, restore); }, min_seconds);
  for (int32_t threads : {1, 8}) {
    const double ms = time_frames(
        [&] {
          run_partitions(1, partitions, restore);
          run_partitions(threads, partitions, decode);
        },
        min_seconds);
    const double pass_ms = ms - copy_ms;
    std::printf(
        "side-information decoding 1920x1088 inter, P 8, T %d: %.0f superblocks/s (%.2f ms/frame, "
        "context copy %.2f ms taken off)\n",
        threads, 1000.0 * static_cast<double>(superblocks) / pass_ms, pass_ms, copy_ms);
  }
  if (failures != 0) std::printf("side-information decoding: %u failed passes\n", failures.load());
  return {};
}

}  // namespace vuk::bench
