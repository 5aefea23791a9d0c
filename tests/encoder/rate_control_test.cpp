#include "encoder/rate_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace vuk {
namespace {

struct rc_fixture {
  encoder_settings s{};
  std::vector<uint8_t> mem;
  rate_control_state rc{};

  explicit rc_fixture(int32_t mode, int32_t bitrate = 600, int32_t rate = 25, int32_t scale = 1,
                      int32_t buf_s = 10) {
    ve_get_st_setting(&s, 5);
    s.comp_mode = mode;
    s.bitrate = bitrate;
    s.fps_rate = rate;
    s.fps_scale = scale;
    s.rc_buf_s = buf_s;
    layout();
  }
  void layout() {
    mem.assign(static_cast<size_t>(rc_mem_size(s, s.fps_rate, s.fps_scale)), 0xAB);
    uint8_t* end = rc_layout(rc, mem.data(), s, s.fps_rate, s.fps_scale);
    EXPECT_LE(end, mem.data() + mem.size());
  }
  int init(const uint32_t* sizes = nullptr, uint32_t count = 0, int64_t samples = 384 * 288) {
    return rc_init(rc, s, s.fps_rate, s.fps_scale, sizes, count, samples);
  }
};

TEST(RateControl, WindowLength) {
  struct row {
    int32_t buf_s, rate, scale, n;
  };
  const row rows[] = {
      {10, 25, 1, 250},
      {10, 30000, 1001, 299},
      {1, 1, 2, 0},
      {0, 25, 1, 0},
      {-5, 25, 1, 0},
      {10, 25, 0, 0},
      {10, -25, 1, 0},
      {INT32_MAX, INT32_MAX, 1, 1 << 20},
      {INT32_MAX, 1, INT32_MAX, 1},
  };
  for (const row& r : rows) {
    EXPECT_EQ(rc_window_length(r.buf_s, r.rate, r.scale), r.n)
        << r.buf_s << " " << r.rate << "/" << r.scale;
  }
}

TEST(RateControl, LayoutStaysInsideItsSize) {
  struct row {
    int32_t buf_s, rate, scale;
  };
  for (row r : {row{10, 25, 1}, row{0, 25, 1}, row{10, 25, 0}, row{INT32_MAX, 60, 1}}) {
    encoder_settings s{};
    ve_get_st_setting(&s, 5);
    s.rc_buf_s = r.buf_s;
    const int32_t n = rc_window_length(r.buf_s, r.rate, r.scale);
    const int64_t size = rc_mem_size(s, r.rate, r.scale);
    EXPECT_EQ(size, 8 * int64_t{n} + 2048);
    std::vector<uint8_t> mem(static_cast<size_t>(size) + 64);
    for (size_t offset : {0, 1, 13, 63}) {
      SCOPED_TRACE(::testing::Message()
                   << r.buf_s << " " << r.rate << "/" << r.scale << " +" << offset);
      rate_control_state rc;
      std::memset(&rc, 0x77, sizeof(rc));
      uint8_t* base = mem.data() + offset;
      uint8_t* end = rc_layout(rc, base, s, r.rate, r.scale);
      EXPECT_LE(end - base, size);
      const auto sizes = reinterpret_cast<uintptr_t>(rc.ring_sizes);
      const auto targets = reinterpret_cast<uintptr_t>(rc.ring_targets);
      EXPECT_EQ(sizes % 64, 0u);
      EXPECT_EQ(targets % 64, 0u);
      EXPECT_GE(targets, sizes + 4 * static_cast<uintptr_t>(n));
      EXPECT_GE(reinterpret_cast<uintptr_t>(end), targets + 4 * static_cast<uintptr_t>(n));
      EXPECT_EQ(rc.ring_capacity, n);
      // Everything else starts zeroed.
      EXPECT_EQ(rc.quality, 0.0);
      EXPECT_EQ(rc.int_quality, 0);
      EXPECT_EQ(rc.mode, 0);
    }
  }
}

TEST(RateControl, BudgetAndWindow) {
  rc_fixture f(3);
  ASSERT_EQ(f.init(), 1);
  EXPECT_EQ(f.rc.kbytes_per_s, 75.0);
  EXPECT_EQ(f.rc.fps, 25.0);
  EXPECT_EQ(f.rc.budget, 3000.0);
  EXPECT_EQ(f.rc.window_length, 250);
  EXPECT_EQ(f.rc.window_bytes, 750000.0);
  EXPECT_EQ(f.rc.window_sum, 750000.0);
  EXPECT_EQ(f.rc.smoothed_size, 3000.0);
  EXPECT_DOUBLE_EQ(f.rc.smoothing_span, 750000.0 / 7);
  for (int i = 0; i < 250; ++i) ASSERT_EQ(f.rc.ring_sizes[i], 3000);
}

TEST(RateControl, StartQualityPerMode) {
  struct row {
    std::string what;
    int32_t mode, first_pass_mode, bitrate, abr_start;
    int64_t samples;
    int32_t int_quality;
    double floor;
    int32_t quality_level;  // after init
  };
  const row rows[] = {
      // E = pow(pow(110592 * 1152, 0.7) / 3000, 0.64) + 12 = 37.45.
      {"one pass, fast first pass codes a quarter", 1, 2, 600, 0, 192 * 144, 37, 0, 37},
      {"one pass, full size", 1, 1, 600, 0, 384 * 288, 37, 0, 37},
      {"one pass, 1920x1088 at 4000 kbit/s", 1, 1, 4000, 0, 1920 * 1088, 40, 0, 40},
      {"one pass, tiny budget stays a level", 1, 0, 1, 0, 16384LL * 16384, 500, 0, 500},
      {"fixed quality", 0, 2, 600, 0, 384 * 288, 46, 0, 60},
      {"first pass at a level", 5, 2, 600, 0, 384 * 288, 60, 0, 60},
      {"average rate, derived start", 3, 2, 600, 0, 384 * 288, 37, 17, 60},
      {"average rate, given start", 3, 2, 600, 90, 384 * 288, 90, 90, 60},
      {"constant rate", 4, 2, 600, 0, 384 * 288, 37, 0, 60},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rc_fixture f(r.mode, r.bitrate);
    f.s.first_pass_mode = r.first_pass_mode;
    f.s.abr_start_quality = r.abr_start;
    ASSERT_EQ(f.init(nullptr, 0, r.samples), 1);
    EXPECT_EQ(rc_get_quality(f.rc), r.int_quality);
    EXPECT_EQ(f.rc.quality_floor, r.floor);
    EXPECT_EQ(f.s.quality_level, r.quality_level);
    EXPECT_EQ(f.rc.mode, r.mode);
  }
}

// Feeds `frames` packets of `size(i)` bytes (key frames where `key(i)`) and
// checks the integer quality after each stays within [lo, hi].
std::vector<int32_t> run(
    rc_fixture& f, int frames, const std::function<uint32_t(int)>& size, int32_t lo, int32_t hi,
    const std::function<bool(int)>& key = [](int) { return false; }) {
  std::vector<int32_t> q;
  for (int i = 0; i < frames; ++i) {
    EXPECT_EQ(rc_update(f.rc, size(i), key(i) ? 1 : 0), 1);
    const int32_t v = rc_get_quality(f.rc);
    EXPECT_GE(v, lo) << "frame " << i;
    EXPECT_LE(v, hi) << "frame " << i;
    EXPECT_TRUE(std::isfinite(f.rc.quality));
    EXPECT_TRUE(std::isfinite(f.rc.smoothed_size));
    q.push_back(v);
  }
  return q;
}

TEST(RateControl, SteadyTrajectories) {
  struct row {
    std::string what;
    int32_t mode;
    uint32_t size;
    int frames;
    int32_t lo, hi, last;
    double quality;  // continuous quality at the end
  };
  const row rows[] = {
      {"average rate on budget holds", 3, 3000, 600, 37, 37, 37, 37.0},
      {"average rate at double size rises to the cap", 3, 6000, 600, 37, 200, 200, 200.0},
      {"average rate with empty packets falls to the floor", 3, 0, 600, 17, 37, 17, 17.0},
      {"constant rate with empty packets falls to 1", 4, 0, 400, 1, 200, 1, 1.0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rc_fixture f(r.mode);
    ASSERT_EQ(f.init(), 1);
    const auto q = run(
        f, r.frames, [&](int) { return r.size; }, r.lo, r.hi);
    EXPECT_EQ(q.back(), r.last);
    EXPECT_EQ(f.rc.quality, r.quality);
  }
  {
    // Key frames leave the running average of the other frames alone.
    rc_fixture f(3);
    ASSERT_EQ(f.init(), 1);
    run(
        f, 10, [](int) { return 90000u; }, 0, 200, [](int) { return true; });
    EXPECT_EQ(f.rc.smoothed_size, 3000.0);
  }
  {
    // Far over budget the base quality is Q / 0.001 and the result the cap.
    rc_fixture f(4);
    ASSERT_EQ(f.init(), 1);
    const auto q = run(
        f, 3, [](int) { return 1000000000u; }, 1, 200);
    EXPECT_GT(f.rc.coded_sum - f.rc.target_sum, 0.999 * f.rc.window_bytes);
    EXPECT_EQ(q.back(), 200);
  }
}

// Worked steps away from the cap and the floor, with the defaults of 600
// kbit/s at 25/1 and a 10 s window: budget b = 3000, W = 750000, n = 250,
// smoothing step b / (W / 7) = 0.028, start quality 37 (floor 17 in mode 3).
// Mode 3, one inter packet of 30000: window sum 777000, d = 0.036, Qn = 37 /
// 0.964 = 38.381743, Q = 37 + (Qn - 37) x 0.016 = 37.022108; smoothed size
// 3000 + 27000 x 0.028 = 3756, e = 0.252, Q2 = Qn / (1 - 0.1134) = 43.29 -> 43.
// A second one: d = 0.072, Qn = 39.894513, Q = 37.068066, smoothed 4490.832,
// e = 0.496944, Q2 = 51.39 -> 51. A key frame of 90000: d = 0.188, Qn =
// 45.650327, Q = 37.205383, the smoothed size stays, Q2 = 58.80 -> 59.
// Mode 4 adds the running deviation first: base = 37 / 0.964, Qn = base /
// 0.964 = 39.815086, Q = 37.045041, Q2 = 44.91 -> 45; then Qn = 43.016407,
// Q = 37.140583, Q2 = 55.41 -> 55; the key frame: Q = 37.447607, Q2 = 72.55 -> 73.
// Mode 2 with r = 1.5 (start 75) and targets 6000 / 1.5 = 4000: an inter
// packet of 300000 gives d = 296000 / (4W), Qn = 83.210059, Q = 75 + (Qn - 75)
// x 4 x 300000 / W = 88.136095, d2 = (1047000 - 751000) / W, Q2 = Qn / (1 -
// 0.4 d2) = 98.81 -> 99; a key frame counts its target 4000: d is unchanged,
// Qn = 97.784129, Q = 88.341919, the rings take the budget, Q2 = 116.11 -> 116.
// Under budget the other branches: mode 3 with 600 bytes, d = -0.0032, Qn =
// 37 x 0.9968, Q = 36.998106, smoothed 2932.8, e = -0.0224, Q2 = Qn x 0.9888
// = 36.47 -> 36.
TEST(RateControl, WorkedStepsPerMode) {
  struct step {
    uint32_t size;
    bool key;
    double quality;  // continuous quality after the step
    int32_t int_quality;
  };
  struct row {
    const char* what;
    int32_t mode;
    std::vector<step> steps;
  };
  const row rows[] = {
      {"average rate over budget",
       3,
       {{30000, false, 37.022108, 43},
        {30000, false, 37.068066, 51},
        {90000, true, 37.205383, 59}}},
      {"average rate under budget", 3, {{600, false, 36.998106, 36}, {600, false, 36.994317, 36}}},
      {"constant rate over budget",
       4,
       {{30000, false, 37.045041, 45},
        {30000, false, 37.140583, 55},
        {90000, true, 37.447607, 73}}},
      {"constant rate under budget", 4, {{600, false, 36.996217, 36}, {600, false, 36.988665, 36}}},
      {"second pass over target",
       2,
       {{300000, false, 88.136095, 99}, {90000, true, 88.341919, 116}}},
      {"second pass under target", 2, {{1000, false, 74.999600, 75}, {1000, false, 74.998800, 75}}},
  };
  const std::vector<uint32_t> stats = {6000, 6000, 3000, 3000};  // mean 4500: r = 1.5
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rc_fixture f(r.mode);
    f.s.quality_level = 60;
    ASSERT_EQ(f.init(stats.data(), 4), 1);
    ASSERT_EQ(rc_get_quality(f.rc), r.mode == 2 ? 75 : 37);
    for (size_t i = 0; i < r.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const step& st = r.steps[i];
      ASSERT_EQ(rc_update(f.rc, st.size, st.key ? 1 : 0), 1);
      EXPECT_NEAR(f.rc.quality, st.quality, 5e-7);
      EXPECT_EQ(rc_get_quality(f.rc), st.int_quality);
    }
  }
}

TEST(RateControl, SecondPassFromStatistics) {
  // 600 kbit/s at 25/1: budget 3000; the first pass's mean is 4500, r = 1.5.
  const std::vector<uint32_t> block = {60, 4, 6000, 6000, 3000, 3000};
  rc_fixture f(2);
  f.s.quality_level = static_cast<int32_t>(block[0]);
  ASSERT_EQ(f.init(block.data() + 2, block[1]), 1);
  EXPECT_EQ(f.rc.size_ratio, 1.5);
  // (int)(pow(1.5, 0.55) x 60 + 0.5) = (int)75.49.
  EXPECT_EQ(rc_get_quality(f.rc), 75);
  EXPECT_EQ(f.rc.quality, 75.0);
  EXPECT_EQ(f.rc.window_target_sum, 750000.0);

  // One inter frame of 5000 bytes against a target of 6000 / 1.5 = 4000:
  // d = 1000 / (4 x 750000), Qn = 75 / (1 - d) = 75.025008, Q = 75 + (Qn -
  // 75) x 4 x 5000 / 750000 = 75.000667; window sums 752000 and 751000, so
  // Q2 = Qn / (1 - 0.4 x 1000 / 750000) = 75.07 -> 75.
  ASSERT_EQ(rc_update(f.rc, 5000, 0), 1);
  EXPECT_NEAR(f.rc.quality, 75.000667, 5e-7);
  EXPECT_EQ(f.rc.ring_sizes[0], 5000);
  EXPECT_EQ(f.rc.ring_targets[0], 4000);
  EXPECT_EQ(f.rc.window_sum, 752000.0);
  EXPECT_EQ(f.rc.window_target_sum, 751000.0);
  EXPECT_EQ(rc_get_quality(f.rc), 75);

  // A key frame counts its target and puts the budget into both rings.
  ASSERT_EQ(rc_update(f.rc, 90000, 1), 1);
  EXPECT_EQ(f.rc.coded_sum, 5000.0 + 4000.0);
  EXPECT_EQ(f.rc.ring_sizes[1], 3000);
  EXPECT_EQ(f.rc.ring_targets[1], 3000);

  // Past the statistics' last frame the plain budget is the target.
  run(
      f, 2, [](int) { return 3000u; }, 0, 200);
  EXPECT_EQ(f.rc.stats_index, 4);
  const double targets = f.rc.target_sum;
  run(
      f, 5, [](int) { return 3000u; }, 0, 200);
  EXPECT_EQ(f.rc.stats_index, 9);
  EXPECT_EQ(f.rc.target_sum, targets + 5 * 3000.0);
}

TEST(RateControl, RefusedStartsChangeNothing) {
  const uint32_t zeros[3] = {0, 0, 0};
  const uint32_t sizes[3] = {100, 200, 300};
  struct row {
    std::string what;
    std::function<void(rc_fixture&)> change;
    const uint32_t* stats;
    uint32_t count;
  };
  const row rows[] = {
      {"no frame-rate denominator", [](rc_fixture& f) { f.s.fps_scale = 0; }, nullptr, 0},
      {"no frame rate", [](rc_fixture& f) { f.s.fps_rate = 0; }, nullptr, 0},
      {"unknown mode 6", [](rc_fixture& f) { f.s.comp_mode = 6; }, nullptr, 0},
      {"unknown mode -1", [](rc_fixture& f) { f.s.comp_mode = -1; }, nullptr, 0},
      {"empty window", [](rc_fixture& f) { f.s.rc_buf_s = 0; }, nullptr, 0},
      {"window larger than the rings", [](rc_fixture& f) { f.s.rc_buf_s = 20; }, nullptr, 0},
      {"no budget", [](rc_fixture& f) { f.s.bitrate = 0; }, nullptr, 0},
      {"second pass without statistics", [](rc_fixture& f) { f.s.comp_mode = 2; }, nullptr, 3},
      {"second pass with N = 0", [](rc_fixture& f) { f.s.comp_mode = 2; }, sizes, 0},
      {"second pass with all sizes 0", [](rc_fixture& f) { f.s.comp_mode = 2; }, zeros, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    rc_fixture f(3);
    ASSERT_EQ(f.init(), 1);
    rc_update(f.rc, 1234, 0);
    const rate_control_state before = f.rc;
    r.change(f);
    EXPECT_EQ(f.init(r.stats, r.count), 0);
    EXPECT_EQ(std::memcmp(&f.rc, &before, sizeof(before)), 0);
  }
  // Fixed quality needs no budget.
  rc_fixture f(0, 0);
  EXPECT_EQ(f.init(), 1);
  EXPECT_EQ(rc_get_quality(f.rc), 46);
}

TEST(RateControl, OneFrameWindowsStayInRange) {
  const std::vector<uint32_t> stats = {60, 3, 1, 4000000000u, 7};
  for (int32_t mode : {2, 3, 4}) {
    SCOPED_TRACE(mode);
    // rc_buf_s 1 at 1/1: a window of one frame, a smoothing step of 7.
    rc_fixture f(mode, 600, 1, 1, 1);
    ASSERT_EQ(f.init(stats.data() + 2, stats[1]), 1);
    ASSERT_EQ(f.rc.window_length, 1);
    run(
        f, 2000, [](int i) { return (i % 3) ? 0u : 4000000000u; }, mode == 4 ? 1 : 0, 200,
        [](int i) { return i % 7 == 0; });
    EXPECT_GE(f.rc.quality, mode == 4 ? 1.0 : 0.0);
    EXPECT_LE(f.rc.quality, mode == 2 ? 500.0 : 200.0);
  }
}

TEST(RateControl, FixedModesIgnorePackets) {
  for (int32_t mode : {0, 1, 5}) {
    rc_fixture f(mode);
    ASSERT_EQ(f.init(), 1);
    const rate_control_state before = f.rc;
    EXPECT_EQ(rc_update(f.rc, 123456, 0), 1);
    EXPECT_EQ(std::memcmp(&f.rc, &before, sizeof(before)), 0) << mode;
  }
}

TEST(RateControl, SecondPassCheck) {
  // Budget 3000 bytes: the mean size over the budget is the ratio r.
  // The next level is (int)(pow(r, 0.52) x level + 6.5), at most 500.
  struct row {
    uint32_t size;
    int32_t level;
    double ratio;
    int32_t next_level;
    int result;
  };
  const row rows[] = {
      {13500, 60, 4.5, 137, 1},   // 2.18614 x 60 + 6.5 = 137.67
      {900, 60, 0.3, 38, 0},      // 0.53470 x 60 + 6.5 = 38.58
      {600, 60, 0.2, 32, 1},      // 0.43305 x 60 + 6.5 = 32.48
      {12000, 60, 4.0, 129, 0},   // 2.05610 x 60 + 6.5 = 129.87
      {750, 60, 0.25, 35, 0},     // 0.48636 x 60 + 6.5 = 35.68
      {3000, 60, 1.0, 66, 0},     // 60 + 6.5
      {13500, 290, 4.5, 500, 1},  // 2.18614 x 290 + 6.5 = 640.47: stored as 500
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.size << " " << r.level);
    rc_fixture f(1);
    f.s.quality_level = r.level;
    const std::vector<uint32_t> sizes = {r.size, r.size};
    EXPECT_EQ(rc_second_pass_check(f.rc, f.s, 25, 1, sizes.data(), 2), r.result);
    EXPECT_EQ(f.s.quality_level, r.next_level);
    EXPECT_EQ(f.rc.quality, r.next_level);
    EXPECT_DOUBLE_EQ(f.rc.size_ratio, r.ratio);
  }

  const uint32_t zeros[2] = {0, 0};
  const uint32_t some[2] = {10, 20};
  struct refusal {
    const char* what;
    int32_t scale, bitrate;
    const uint32_t* sizes;
    uint32_t count;
  };
  for (const refusal& r :
       {refusal{"no denominator", 0, 600, some, 2}, refusal{"no statistics", 1, 600, nullptr, 2},
        refusal{"N = 0", 1, 600, some, 0}, refusal{"all sizes 0", 1, 600, zeros, 2},
        refusal{"no budget", 1, 0, some, 2}}) {
    SCOPED_TRACE(r.what);
    rc_fixture f(1, r.bitrate);
    const rate_control_state before = f.rc;
    EXPECT_EQ(rc_second_pass_check(f.rc, f.s, 25, r.scale, r.sizes, r.count), -1);
    EXPECT_EQ(f.s.quality_level, 60);
    EXPECT_EQ(std::memcmp(&f.rc, &before, sizeof(before)), 0);
  }
}

}  // namespace
}  // namespace vuk
