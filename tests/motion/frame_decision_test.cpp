// The lambda maps of 32x32 blocks and superblocks, and the intra/inter
// decision with its factor, averages, cost words and countdown.
#include "motion/frame_decision.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/motion/superblock_rig.h"

namespace {

using namespace vuk;
using testing_rig::pyramid_fixture;

struct factor_case {
  int32_t sub_me_mode, n;
  uint32_t a, b, p, i;
  uint32_t factor;
};

// One row per line of both tables, each reached by the first condition that
// holds, and the wrap-only adjustment of 4.
TEST(IntraInterDecision, FactorTables) {
  const factor_case cases[] = {
      {2, 2, 100, 120, 0, 0, 68},           // n <= 3 and A + A/2 >= B
      {2, 1, 100, 1000, 0, 1000, 68},       // n <= 1
      {2, 3, 100, 1000, 301, 1000, 58},     // n <= 3 and 3A < P
      {2, 3, 100, 1000, 300, 400, 68},      // n <= 3 otherwise
      {2, 4, 100, 1000, 301, 1000, 45},     // 3A < P
      {2, 50, 1000, 1000, 1000, 333, 45},   // 3I < B
      {2, 4, 100, 1000, 201, 1000, 48},     // 2A < P, adj 0
      {2, 4, 500, 1000, 1001, 1000, 49},    // 2A < P, adj 1
      {2, 10, 1000, 1400, 1000, 1400, 80},  // A + A/2 >= B
      {2, 10, 800, 2000, 1500, 2000, 53},   // 2A - A/4 < P
      {2, 10, 800, 2000, 1300, 2000, 54},   // A + A/2 < P
      {2, 121, 800, 2000, 800, 2000, 61},   // n > 120
      {2, 120, 800, 2000, 800, 2000, 62},   // 61 <= n <= 120
      {2, 61, 800, 2000, 800, 2000, 62},
      {2, 60, 800, 2000, 800, 2000, 63},  // 4 <= n <= 60
      {2, 4, 800, 2000, 800, 2000, 63},
      {2, 200, 900, 2000, 900, 2000, 62},           // adj 1 beside n > 120
      {3, 10, 0x66666667, 250, 1000, 100, 52},      // 2A + A/2 wraps to 1: adj 4
      {0, 1, 100, 1000, 301, 1000, 88},             // n <= 1
      {0, 2, 100, 1000, 301, 1000, 64},             // n <= 3 and 3A < P
      {0, 3, 100, 1000, 300, 1000, 88},             // n <= 3 otherwise
      {0, 4, 100, 1000, 301, 1000, 28},             // 3A < P
      {0, 4, 100, 1000, 201, 1000, 38},             // 2A < P
      {0, 4, 1000, 900, 1000, 500, 50},             // 2I - I/4 < B
      {0, 10, 800, 2000, 1500, 2000, 72},           // 4A - A/4 here, not 2A - A/4
      {0, 4, 1000, 1000, 1600, 1000, 72},           // A + A/2 < P
      {0, 4, 1000, 1000, 1000, 1000, 80},           // otherwise
      {0, -5, 1000, 1000, 5000, 1000, 88},          // a negative n counts as small
  };
  for (const factor_case& k : cases) {
    SCOPED_TRACE("sub_me_mode " + std::to_string(k.sub_me_mode) + " n " + std::to_string(k.n) +
                 " A " + std::to_string(k.a) + " B " + std::to_string(k.b) + " P " +
                 std::to_string(k.p) + " I " + std::to_string(k.i));
    EXPECT_EQ(intra_cost_factor(k.sub_me_mode, k.n, k.a, k.b, k.p, k.i), k.factor);
  }
}

struct decider {
  std::unique_ptr<motion_analysis_context> ctx = std::make_unique<motion_analysis_context>();
  uint32_t words[4] = {};
  // Six superblocks, as in a 192x128 picture.
  decider(int32_t sub_me_mode, int32_t key_interval, int32_t countdown, uint32_t a, uint32_t b) {
    ctx->grid_cols[grid64] = 3;
    ctx->grid_rows[grid64] = 2;
    for (int i = 0; i < 4; ++i) ctx->link.motion_cost_slots[i] = &words[i];
    ctx->sub_me_mode = sub_me_mode;
    ctx->key_interval = key_interval;
    ctx->intra_countdown = countdown;
    ctx->avg_inter_cost = a;
    ctx->avg_intra_cost = b;
  }
};

struct decision_case {
  const char* what;
  int32_t sub_me_mode, key_interval, countdown;
  uint32_t a, b, p, i;
  uint32_t words[4];
  uint32_t avg_inter, avg_intra;
  int32_t result, countdown_after;
};

TEST(IntraInterDecision, DecisionTable) {
  const decision_case cases[] = {
      {"wrap-only adj 4 (F 52), intra by cost", 1, 100, 90, 0x66666667, 250, 1000, 100,
       {0x66666667, 1000, 250, 100}, 1125, 112, 0, 0},
      {"adj 1 (F 49), intra by cost", 1, 100, 90, 1000, 2000, 2100, 1900, {1000, 2100, 2000, 1900},
       2362, 2137, 0, 0},
      {"I = 2^24 - 1 is compared unscaled: intra", 0, 100, 100, 20000000, 15000000, 23069024,
       16777215, {20000000, 23069024, 15000000, 16777215}, 25952652, 18874366, 0, 0},
      {"I = 2^24: both sums in 64ths, the 6 superblocks not: equal is inter", 0, 100, 100,
       20000000, 15000000, 23069024, 16777216, {20000000, 23069024, 15000000, 16777216}, 20767256,
       15444304, 99, 99},
      {"I = 2^24 and p one more: intra", 0, 100, 100, 20000000, 15000000, 23069088, 16777216,
       {20000000, 23069088, 15000000, 16777216}, 25952724, 18874368, 0, 0},
      {"first analysed frame after set-up: 9/8 reported, 35/32 kept", 1, 150, 150, 0, 0, 3200, 6400,
       {3600, 3200, 7200, 6400}, 3500, 7000, 149, 149},
      {"an intra average of 0 starts both averages anew", 1, 100, 90, 7, 0, 3200, 6400,
       {3600, 3200, 7200, 6400}, 3500, 7000, 89, 89},
      {"an inter average of 0 alone does not", 1, 100, 90, 0, 5000, 3200, 6400,
       {0, 3200, 5000, 6400}, 800, 5350, 89, 89},
      {"intra by cost (F 45) resets the averages to 9/8", 1, 100, 50, 1000, 1000, 5000, 1000,
       {1000, 5000, 1000, 1000}, 5625, 1125, 0, 0},
      {"countdown-forced intra keeps the updated averages", 1, 100, 1, 1000, 1000, 1200, 1000,
       {1000, 1200, 1000, 1000}, 1050, 1000, 0, 0},
      {"a countdown below 0 restarts from the interval", 2, 100, 0, 1000, 1000, 1000, 1000,
       {1000, 1000, 1000, 1000}, 1000, 1000, 100, 100},
  };
  for (const decision_case& k : cases) {
    SCOPED_TRACE(k.what);
    decider d(k.sub_me_mode, k.key_interval, k.countdown, k.a, k.b);
    EXPECT_EQ(decide_intra_inter(d.ctx.get(), k.p, k.i), k.result);
    for (int w = 0; w < 4; ++w) EXPECT_EQ(d.words[w], k.words[w]) << "word " << w;
    EXPECT_EQ(d.ctx->avg_inter_cost, k.avg_inter);
    EXPECT_EQ(d.ctx->avg_intra_cost, k.avg_intra);
    EXPECT_EQ(d.ctx->intra_countdown, k.countdown_after);
    EXPECT_EQ(d.ctx->key_interval, k.key_interval);
  }
}

// Interval 304: after the restart, 303 inter decisions count down to 1, and
// the next call counts to 0 and returns 0: the frame is intra by the
// countdown, and the averages keep their update.
TEST(IntraInterDecision, CountdownOfInterval304) {
  decider d(1, 0, 0, 0, 0);
  set_keyint_countdown(d.ctx.get(), 304);
  for (int k = 1; k <= 303; ++k)
    ASSERT_EQ(decide_intra_inter(d.ctx.get(), 1000, 1000000), 304 - k) << "call " << k;
  EXPECT_EQ(d.ctx->intra_countdown, 1);
  d.ctx->avg_inter_cost = 2000;
  d.ctx->avg_intra_cost = 3000000;
  EXPECT_EQ(decide_intra_inter(d.ctx.get(), 1000, 1000000), 0);
  EXPECT_EQ(d.ctx->intra_countdown, 0);
  EXPECT_EQ(d.ctx->avg_inter_cost, 1750u);
  EXPECT_EQ(d.ctx->avg_intra_cost, 2500000u);
  EXPECT_EQ(d.words[0], 2000u);
  EXPECT_EQ(d.words[2], 3000000u);
}

// --- Block statistics ---------------------------------------------------------

struct statistics_case {
  int32_t width, height, threads;
};

// Pictures whose last superblock column and row are 48, 32 and 16 samples
// wide and high, split over several runs: every 32x32 quarter with a 16x16
// block inside takes the minima of its inside blocks, the superblock the
// minima of its quarters, and quarters wholly outside keep their canaries.
TEST(BlockStatistics, MinimaOverTheInsideBlocks) {
  constexpr uint16_t weight_canary = 0xBEEF;
  constexpr uint32_t scale_canary = 0xDEADBEEF;
  for (const statistics_case& k :
       {statistics_case{176, 112, 1}, statistics_case{208, 80, 3}, statistics_case{176, 112, 2},
        statistics_case{208, 80, 1}, statistics_case{160, 96, 2}}) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " T " +
                 std::to_string(k.threads));
    pyramid_fixture f(k.width, k.height, k.threads, 1);
    const int32_t cols16 = f.cols(grid16), rows16 = f.rows(grid16);
    const int32_t cols32 = f.cols(grid32), rows32 = f.rows(grid32);
    // Random values, with the smallest of each row at its first block, where
    // a read past the previous row's end would land.
    uint32_t seed = 12345;
    for (int32_t y = 0; y < rows16; ++y)
      for (int32_t x = 0; x < cols16; ++x) {
        seed = seed * 1103515245u + 12345u;
        const bool first = x == 0;
        f.weight16[y * cols16 + x] = static_cast<uint16_t>(first ? 1 + y : 100 + (seed >> 20) % 900);
        f.scale16[y * cols16 + x] = first ? 2 + y : 1000 + (seed >> 8) % 100000;
      }
    motion_analysis_context& c0 = f[0];
    // Canaries over the whole maps, the entries of no 32x32 block included.
    const int32_t room32 = cols32 * rows32, room64 = f.superblocks();
    std::fill(c0.weight32_map, c0.weight32_map + room32, weight_canary);
    std::fill(c0.scale32_map, c0.scale32_map + room32, scale_canary);
    std::fill(c0.weight64_map, c0.weight64_map + room64, weight_canary);
    std::fill(c0.scale64_map, c0.scale64_map + room64, scale_canary);
    for (int t = 0; t < k.threads; ++t) aggregate_block_statistics(&f[t]);

    for (int32_t r = 0; r < rows32; ++r)
      for (int32_t c = 0; c < cols32; ++c) {
        uint16_t w = UINT16_MAX;
        uint32_t s = UINT32_MAX;
        for (int32_t y = 2 * r; y < std::min(2 * r + 2, rows16); ++y)
          for (int32_t x = 2 * c; x < std::min(2 * c + 2, cols16); ++x) {
            w = std::min(w, f.weight16[y * cols16 + x]);
            s = std::min(s, f.scale16[y * cols16 + x]);
          }
        EXPECT_EQ(c0.weight32_map[r * cols32 + c], w) << "32x32 block " << c << ", " << r;
        EXPECT_EQ(c0.scale32_map[r * cols32 + c], s) << "32x32 block " << c << ", " << r;
      }
    for (int32_t r = 0; r < f.rows(grid64); ++r)
      for (int32_t c = 0; c < f.cols(grid64); ++c) {
        uint16_t w = UINT16_MAX;
        uint32_t s = UINT32_MAX;
        for (int32_t y = 4 * r; y < std::min(4 * r + 4, rows16); ++y)
          for (int32_t x = 4 * c; x < std::min(4 * c + 4, cols16); ++x) {
            w = std::min(w, f.weight16[y * cols16 + x]);
            s = std::min(s, f.scale16[y * cols16 + x]);
          }
        EXPECT_EQ(c0.weight64_map[r * f.cols(grid64) + c], w) << "superblock " << c << ", " << r;
        EXPECT_EQ(c0.scale64_map[r * f.cols(grid64) + c], s) << "superblock " << c << ", " << r;
      }
  }
}

// A quarter wholly outside the picture has no entry of its own in the 32x32
// maps: its place is the next row's first entry (or past the map), which
// keeps what it held. Here every superblock of the last column is 16, 32 or
// 48 samples wide, and the last row 16, 32 or 48 high.
TEST(BlockStatistics, QuartersOutsideThePictureAreNotWritten) {
  for (const statistics_case& k :
       {statistics_case{176, 112, 1}, statistics_case{208, 80, 1}, statistics_case{160, 96, 1}}) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
    pyramid_fixture f(k.width, k.height, 1, 1);
    motion_analysis_context& c0 = f[0];
    const int32_t cols32 = f.cols(grid32);
    // Room after the last entry of each map: the gap the layout leaves.
    const int32_t room32 = cols32 * f.rows(grid32);
    std::vector<uint16_t> w(room32 + 8, 0xBEEF);
    std::vector<uint32_t> s(room32 + 8, 0xDEADBEEF);
    c0.weight32_map = w.data();
    c0.scale32_map = s.data();
    f.weight16.assign(f.weight16.size(), 7);
    f.scale16.assign(f.scale16.size(), 9);
    aggregate_block_statistics(&c0);
    for (int32_t at = 0; at < room32 + 8; ++at) {
      const bool inside = at < room32;
      EXPECT_EQ(w[at], inside ? 7 : 0xBEEF) << at;
      EXPECT_EQ(s[at], inside ? 9u : 0xDEADBEEFu) << at;
    }
  }
}

}  // namespace
