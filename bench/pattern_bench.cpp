// Block-pattern writer benchmark: nanoseconds per node for the SIMD and the
// portable set, per table and node size, averaged over every mode the table
// has at that size.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "pattern/pattern_families.h"

namespace vuk::bench {

namespace {

// One node of each size at the top-left of planes of 32 x 32 samples at
// level 0, every level with a pitch of 64 samples.
struct node_planes {
  static constexpr int pitch = 64;
  std::vector<int16_t> value[4], diff[4], ref[4];
  std::vector<uint16_t> types[4];
  mb_level_context ctx{};

  // The context holds raw pointers into this object's own vectors, so a copy would still point at
  // the original's samples; pass the fixture by reference.
  node_planes() {
    for (int l = 0; l < 4; ++l) {
      value[l].assign(size_t(pitch) * 34, 0);
      diff[l].assign(size_t(pitch) * 34, 0);
      ref[l].assign(size_t(pitch) * 34, 0);
      // The ramp wraps in 16 bits and so covers both signs: i = 885 gives 32745, while i = 886
      // gives 32782, stored as -32754.
      for (size_t i = 0; i < ref[l].size(); ++i) ref[l][i] = int16_t(i * 37);
      types[l].assign(size_t(pitch) * 18, 0);
      ctx.pitch[l] = ctx.ref_pitch[l] = pitch;
      ctx.entry_stride[l] = pitch;
      ctx.block_type_map[l] = types[l].data();
    }
    // Level 0 has four row pointers, at rows 0, 4, 8 and 12; level 1 has two, at rows 0 and 4, and
    // levels 2 and 3 have one each at the plane's start.
    for (int g = 0; g < 4; ++g) {
      ctx.block_value0[g] = value[0].data() + 4 * g * pitch;
      ctx.block_diff0[g] = diff[0].data() + 4 * g * pitch;
      ctx.block_ref0[g] = ref[0].data() + 4 * g * pitch;
    }
    for (int g = 0; g < 2; ++g) {
      ctx.block_value1[g] = value[1].data() + 4 * g * pitch;
      ctx.block_diff1[g] = diff[1].data() + 4 * g * pitch;
      ctx.block_ref1[g] = ref[1].data() + 4 * g * pitch;
    }
    ctx.block_value2 = value[2].data(), ctx.block_diff2 = diff[2].data();
    ctx.block_ref2 = ref[2].data();
    ctx.block_value3 = value[3].data(), ctx.block_diff3 = diff[3].data();
    ctx.block_ref3 = ref[3].data();
  }
};

// Nanoseconds per call over the writers, each called in turn.
double time_writers(node_planes& p, const std::vector<block_pattern_writer>& writers,
                    double seconds) {
  // Both sets get the same four parameters, with large and small values of either sign, so their
  // times compare like with like.
  const int16_t params[4] = {1200, -340, 5600, 78};
  using clock = std::chrono::steady_clock;
  long calls = 0;
  const auto t0 = clock::now();
  double elapsed = 0;
  do {
    // The whole list runs 256 times between clock reads, which makes the clock's cost negligible
    // even for very short writers: 10 writers give 2560 calls per reading. The list must not be
    // empty, or the division below would have no calls to divide by.
    for (int rep = 0; rep < 256; ++rep)
      for (block_pattern_writer w : writers) w(&p.ctx, params, 0, 0);
    calls += 256 * static_cast<long>(writers.size());
    elapsed = std::chrono::duration<double>(clock::now() - t0).count();
  } while (elapsed < seconds);
  return elapsed * 1e9 / static_cast<double>(calls);
}

}  // namespace

// Members of all families are pooled and regrouped by table and size, so one row may average
// writers from several families. Each group is timed twice, once per set; if all 12 have members,
// 0.2 seconds per figure means at least 4.8 seconds in total.
std::vector<stage_row> bench_block_patterns(double seconds) {
  std::vector<stage_row> rows;
  std::vector<block_pattern_member> members;
  for (const pattern_family& f : pattern_families)
    members.insert(members.end(), f.members.begin(), f.members.end());
  const char* size_names[4] = {"2x2", "4x4", "8x8", "16x16"};
  const char* table_names[3] = {"value", "diff", "both"};
  node_planes planes;
  std::printf("\nblock-pattern writers, ns per node, every mode of the table at that size\n");
  std::printf("%8s %8s %6s %12s %12s %8s\n", "table", "size", "modes", "portable ns", "simd ns",
              "ratio");
  for (int t = 0; t < 3; ++t)
    for (int size = 0; size < 4; ++size) {
      std::vector<block_pattern_writer> simd, portable;
      for (const auto& m : members)
        if (static_cast<int>(m.table) == t && m.size == size) {
          // Both lists grow together, so they hold the same modes in the same order and the ratio
          // compares equal work.
          simd.push_back(m.sse4);
          portable.push_back(m.c);
        }
      // A table without modes at this size gets no row, which also keeps empty lists out of
      // time_writers.
      if (simd.empty()) continue;
      const double c = time_writers(planes, portable, seconds);
      const double s = time_writers(planes, simd, seconds);
      std::printf("%8s %8s %6zu %12.2f %12.2f %8.2f\n", table_names[t], size_names[size],
                  simd.size(), c, s, s > 0 ? c / s : 0.0);
      // The row's fields are in milliseconds, hence the factor 1e-6: 20 ns becomes 0.00002 ms, and
      // the ratio main derives is unchanged.
      rows.push_back({std::string(table_names[t]) + " " + size_names[size], c * 1e-6, s * 1e-6});
    }
  return rows;
}

}  // namespace vuk::bench
