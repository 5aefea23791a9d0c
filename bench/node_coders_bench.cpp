// Node value coders in counting mode, as the encoder's decisions run them:
// every coder slot over nodes of random targets and neighbourhood cases, in
// nodes per second.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench.h"
#include "entropy/node_coders.h"

namespace vuk::bench {

namespace {

// The six context windows start two rows apart from row 0 to row 10, so 12 rows give each window
// two rows of its own; origin is row 4, column 16, the start of window 2.
constexpr int32_t rows = 12, pitch = 64, origin = 4 * pitch + 16;

}  // namespace

// Each figure times repeated passes over the same 4096 prepared nodes, with targets and masks
// drawn beforehand so that random generation stays outside the clock.
std::vector<stage_row> bench_node_counting(double min_seconds) {
  std::vector<int16_t> value(rows * pitch), diff(rows * pitch), ref(rows * pitch);
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> sample(-2000, 2000);
  for (auto* p : {&value, &diff, &ref})
    for (int16_t& v : *p) v = static_cast<int16_t>(sample(rng));
  constexpr int node_count = 4096;
  std::vector<int16_t> targets(4 * node_count);
  std::vector<uint8_t> masks(node_count);
  for (int16_t& t : targets) t = static_cast<int16_t>(sample(rng));
  for (uint8_t& m : masks) m = static_cast<uint8_t>(rng() & 15);

  mb_level_context ctx;
  std::memset(&ctx, 0, sizeof(ctx));
  for (int k = 0; k < 6; ++k) {
    // Steps of two rows around origin: k = 0 gives 4 - 4 = row 0, k = 2 row 4 and k = 5 row 10,
    // all at column 16.
    ctx.win_value[k] = value.data() + origin + (2 * k - 4) * pitch;
    ctx.win_diff[k] = diff.data() + origin + (2 * k - 4) * pitch;
    ctx.win_ref[k] = ref.data() + origin + (2 * k - 4) * pitch;
  }
  ctx.win_pitch = ctx.win_ref_pitch = pitch;
  ctx.block_quant = 12;

  static const char* const names[8] = {"rest",   "rest4x4", "vert",  "gor",
                                       "diag_r", "diag_l",  "vert4", "gor4"};
  std::printf("node coders, counting: nodes per second by slot\n");
  std::printf("%-10s %14s %14s %14s\n", "mode", "intra", "intra_pframe", "inter");
  uint64_t sink = 0;
  for (uint32_t mode = 0; mode < 8; ++mode) {
    double rate[3];
    // The order must match the printed columns: intra, intra_pframe, inter.
    const uint32_t slots[3] = {mode, pframe_slot_base + mode, 8 + mode};
    for (int f = 0; f < 3; ++f) {
      const node_coder_fn coder = pattern_coder_table[slots[f]];
      // Modes 6 and 7, the vert4 and gor4 rows, add 16 to the slot's low four bits: mode 6 in the
      // inter column uses slot 14 and gets code 30.
      ctx.node_code = (mode >= 6 ? 16 : 0) + slots[f] % 16;
      for (int n = 0; n < node_count; ++n) {  // warm-up
        ctx.block_neighbours = masks[n];
        ctx.node_targets = targets.data() + 4 * n;
        coder(&ctx);
      }
      uint64_t nodes = 0;
      const auto t0 = std::chrono::steady_clock::now();
      double seconds = 0;
      // The clock is read once per 4096 nodes, which keeps its cost out of the rate; min_seconds
      // must be above zero, as the rate divides by the time measured here.
      while (seconds < min_seconds) {
        // Every timed pass starts from the same activity, whatever the warm-up or the previous
        // pass left there.
        ctx.value_activity = 0;
        for (int n = 0; n < node_count; ++n) {
          ctx.block_neighbours = masks[n];
          ctx.node_targets = targets.data() + 4 * n;
          coder(&ctx);
          sink += ctx.node_bits;
        }
        nodes += node_count;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      }
      rate[f] = static_cast<double>(nodes) / seconds;
    }
    std::printf("%-10s %14.3g %14.3g %14.3g\n", names[mode], rate[0], rate[1], rate[2]);
  }
  // Printing the sum keeps the node_bits reads in use; it grows with the number of passes, so it
  // varies from run to run.
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(sink % 1000));
  return {};
}

}  // namespace vuk::bench
