// The side-information pass of a 1920x1080 inter frame (1088 coded rows, 30 x
// 17 superblocks) in eight partitions, from a scripted field of mixed depths
// with five references, on 1 and on 8 threads, in superblocks per second;
// and the share of the four header-form evaluations (the first one storing
// the motion) in the single-thread time.
#include <cstdio>
#include <vector>

#include "bench.h"
#include "motion/side_info_coder.h"
#include "tests/motion/side_info_pass_rig.h"

namespace vuk::bench {

std::vector<stage_row> bench_side_info_coding(double min_seconds) {
  const int32_t width = 1920, height = 1088, partitions = 8;
  test::pass_rig rig(width, height, 3, 5);
  rig.key_frame();
  rig.script(1);
  rig.encode();
  rig.swap();
  rig.script(2);
  const int64_t superblocks = int64_t{rig.cols[4]} * rig.rows[4];
  std::vector<std::vector<uint8_t>> buffers(partitions, std::vector<uint8_t>(1 << 20));
  auto code = [&](int32_t p) {
    range_encoder e{};
    start_range_encoder(e, buffers[p].data(), buffers[p].size());
    encode_partition_side_info(rig.coders.get(), static_cast<uint32_t>(p), rig.pair, &e);
    flush_range_encoder(e);
  };
  double single_ms = 0;
  for (int32_t threads : {1, 8}) {
    const double ms = time_frames([&] { run_partitions(threads, partitions, code); }, min_seconds);
    if (threads == 1) single_ms = ms;
    std::printf(
        "side-information coding 1920x1088 inter, P 8, T %d: %.0f superblocks/s (%.2f ms/frame)\n",
        threads, 1000.0 * static_cast<double>(superblocks) / ms, ms);
  }
  // The header-form choice alone, over the same walk.
  const double choice_ms = time_frames(
      [&] {
        for (int32_t p = 0; p < partitions; ++p)
          rig.walk(p,
                   [](side_info_coder& c) { choose_header_form(c, header_form_index(c.state)); });
      },
      min_seconds);
  std::printf(
      "side-information coding: the four-form pricing takes %.0f%% of the pass on 1 thread\n",
      100.0 * choice_ms / single_ms);
  return {};
}

}  // namespace vuk::bench
