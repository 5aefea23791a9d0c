// The frame partition coding: a 1920x1080 key frame (1088 coded rows) of random stand-in
// trees in eight partitions, coded on 1 and on 8 threads, in macroblocks per
// second; and a stress picture of raw 2x2 cells with random targets at
// quantiser 0 in one partition, which reports the most bytes per luma
// sample seen against the 16 the output buffer holds.
//
// For information: a strict bound of the output is about 55 bytes per luma
// sample (every decision at the probability floor, every value at its
// largest magnitude); the buffer's 16 hold real content by a wide margin and
// the range encoder's hard end marks anything beyond.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "bench.h"
#include "tests/entropy/partition_rig.h"

namespace vuk::bench {

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One macroblock of raw 2x2 cells in every plane: each tree split down to
// level 0, every cell Rest 4x4 with four random targets and activity 0.
void append_raw_block(std::mt19937& rng, plane_stream_cursor planes[3]) {
  for (int p = 0; p < 3; ++p) {
    plane_stream_cursor& c = planes[p];
    const int root = p == plane_luma ? 3 : 2;
    // Z order: a split node, then its children; the split bytes lead each
    // subtree.
    auto tree = [&](auto&& self, int level) -> void {
      c.codes[c.code_count++] = 1;
      if (level == 0) {
        for (int k = 0; k < 4; ++k) c.values[c.value_count++] = static_cast<int16_t>(rng() % 65536);
        c.words[c.word_count++] = 0;
        return;
      }
      for (int k = 0; k < 4; ++k) self(self, level - 1);
    };
    // The root's own split byte is written by the first call.
    tree(tree, root);
  }
}

}  // namespace

std::vector<stage_row> bench_partition_coding(double min_seconds) {
  const int32_t width = 1920, height = 1088, cols = width / 16, rows = height / 16;
  const int64_t mbs = int64_t{cols} * rows;
  const test::reference_levels refs(width, height, 1);
  std::mt19937 rng(7);
  test::stream_table_rig streams(8, 1, mbs);
  test::write_runs(streams, 1, 8, cols, rows,
                   standin_source{standin_form::random, false, &rng, {}, 0});
  for (int32_t threads : {1, 8}) {
    test::coder_rig rig(width, height, 3, threads, refs.planes);
    int frames = 0;
    const auto t0 = std::chrono::steady_clock::now();
    do {
      test::run_stage(rig, threads, &streams.table, partitions_key);
      ++frames;
    } while (seconds_since(t0) < min_seconds);
    const double s = seconds_since(t0);
    std::printf("partition coding 1920x1088 key, P 8, T %d: %.0f macroblocks/s (%.1f ms/frame)\n",
                threads, static_cast<double>(mbs) * frames / s, 1000.0 * s / frames);
  }

  // Stress: raw cells, random targets, quantiser 0, one partition.
  const int32_t sw = 256, sh = 256, scols = sw / 16, srows = sh / 16;
  const test::reference_levels srefs(sw, sh, 2);
  test::stream_table_rig raw(1, 1, int64_t{scols} * srows);
  double worst = 0;
  for (int frame = 0; frame < 4; ++frame) {
    plane_stream_cursor planes[3];
    for (int p = 0; p < 3; ++p) {
      planes[p] = {raw.table.stream_buffer[decision_stream_index(mode_stream, p)][0][0],
                   reinterpret_cast<int16_t*>(
                       raw.table.stream_buffer[decision_stream_index(param_stream, p)][0][0]),
                   reinterpret_cast<uint32_t*>(
                       raw.table.stream_buffer[decision_stream_index(weight_stream, p)][0][0]),
                   0,
                   0,
                   0};
    }
    for (int64_t b = 0; b < int64_t{scols} * srows; ++b) append_raw_block(rng, planes);
    for (int p = 0; p < 3; ++p) {
      raw.table.stream_length[decision_stream_index(mode_stream, p)][0][0] = planes[p].code_count;
      raw.table.stream_length[decision_stream_index(param_stream, p)][0][0] = planes[p].value_count;
      raw.table.stream_length[decision_stream_index(weight_stream, p)][0][0] = planes[p].word_count;
    }
    test::coder_rig rig(sw, sh, 0, 1, srefs.planes);
    set_coders_depth_param(rig.coders.get(), 0);
    test::run_stage(rig, 1, &raw.table, partitions_key);
    worst = std::max(worst, static_cast<double>(rig.table.sizes[0]) / (double{sw} * sh));
  }
  std::printf(
      "partition coding stress (raw 2x2 cells, q 0): %.2f bytes per luma sample, buffer 16\n",
      worst);
  return {};
}

}  // namespace vuk::bench
