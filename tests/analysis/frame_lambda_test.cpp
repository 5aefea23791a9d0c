// The frame statistics and the frame lambda: the merge's brightness, energies
// and lambda by hand-computed cases, the residual statistics by stats_state,
// the lambda of every frame kind against hand values and a second
// transcription of the rules (explicit modulo-2^32 unsigned and exact signed
// arithmetic) over every branch, the extremes of the settings and the
// picture size, and the reference levels against the real reference list.
#include "analysis/frame_lambda.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "analysis/lambda_tables.h"
#include "analysis/power_lookups.h"
#include "core/frame_pool.h"
#include "tests/analysis/analysis_fixture.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;

constexpr uint64_t m32 = 0xFFFFFFFFu;

// 64x64: 16 macroblocks, 256 level-2 samples (the brightest 9 count).
struct lambda_rig {
  laid_out_analysis a;
  explicit lambda_rig(int threads = 1, int32_t w = 64, int32_t h = 64) : a(w, h, threads, 0) {}
  frame_analysis_context& ctx(int t = 0) { return a.context(t); }
  void costs(int64_t ia, int64_t i, int64_t ra, int64_t r) {
    a.block->frame_motion_costs = {uint32_t(ia), uint32_t(i), uint32_t(ra), uint32_t(r)};
  }
  uint32_t lambda(int t = 0) { return ctx(t).planes[plane_luma].plane_lambda; }
};

void put_histogram(frame_analysis_context& c,
                   std::initializer_list<std::pair<int, uint32_t>> bins) {
  std::fill(c.sample_histogram, c.sample_histogram + sample_histogram_bins, 0u);
  for (auto [bin, n] : bins) c.sample_histogram[bin] = n;
}

TEST(MergeStatistics, ReferenceBrightness) {
  struct row {
    const char* what;
    std::initializer_list<std::pair<int, uint32_t>> bins;
    uint32_t q;
  };
  const row rows[] = {
      {"brightest at 8-bit 150", {{128 + 150, 256}}, 214},
      {"black", {{128, 256}}, 85},
      {"white", {{128 + 255, 256}}, 255},
      // 5 samples at b = 236, then 10 at b = 136 reach 9: 2540 / 15.
      {"two bins", {{300, 5}, {200, 10}, {128, 241}}, 169},
      // The walk stops at the bin that reaches 9; bins below b = 1 add no sum.
      {"dark mixed", {{64 + 3, 8}, {64, 100}, {10, 148}}, 85},
      // Out-of-range samples counted in the end bins.
      {"end bins", {{383, 9}, {0, 247}}, 255},
  };
  for (const row& r : rows) {
    lambda_rig rig;
    put_histogram(rig.ctx(), r.bins);
    merge_thread_statistics(&rig.ctx(), rig.a.block.get());
    EXPECT_EQ(rig.ctx().ref_brightness, r.q) << r.what;
    EXPECT_EQ(rig.ctx().brightness_scale, 16384 / (r.q + 1)) << r.what;
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(rig.ctx().planes[p].brightness_norm, brightness_norm_table[r.q]) << r.what;
  }
}

// The cut at a bin edge: the walk stops at the first bin at which the
// running count reaches the target t = (level-2 samples >> 5) + 1 exactly,
// and that bin is in the mean. 64x64: t = 9; 128x64: t = 17.
TEST(MergeStatistics, BrightnessCutAtABinEdge) {
  struct row {
    const char* what;
    int32_t width, height;
    std::initializer_list<std::pair<int, uint32_t>> bins;
    uint32_t q;
  };
  const row rows[] = {
      // 8 at b = 236 and the ninth at b = 136: 2024 / 9.
      {"target met by the second bin's first sample",
       64,
       64,
       {{300, 8}, {200, 1}, {128, 247}},
       224},
      // All 9 in the top bin: the next bin is not read.
      {"target met by the top bin", 64, 64, {{300, 9}, {200, 1}, {128, 246}}, 236},
      // 8 + 2: the whole second bin counts, 2160 / 10.
      {"target passed inside the second bin", 64, 64, {{300, 8}, {200, 2}, {128, 246}}, 216},
      // 16 at b = 236 and the seventeenth at b = 136: 3912 / 17.
      {"target 17 met at a bin edge", 128, 64, {{300, 16}, {200, 1}, {128, 495}}, 230},
      // 16 at b = 236 and 1 at b = 0 (no sum): 3776 / 17.
      {"edge bin below brightness 1", 128, 64, {{300, 16}, {64, 1}, {10, 495}}, 222},
  };
  for (const row& r : rows) {
    lambda_rig rig(1, r.width, r.height);
    put_histogram(rig.ctx(), r.bins);
    merge_thread_statistics(&rig.ctx(), rig.a.block.get());
    EXPECT_EQ(rig.ctx().ref_brightness, r.q) << r.what;
  }
}

// The merge's lambda: modulation row and column, the square root of the
// visual weight and the macroblock-weight scale (vw 156, q 214, base 107).
TEST(MergeStatistics, ModulatedLambda) {
  struct row {
    const char* what;
    uint32_t vw, ref_num, no_ref_modul, fsi, index;
    uint32_t lambda, mb_weight_scale;
  };
  const row rows[] = {
      // g = isqrt(704) = 27; modulation 344: d = 79, F = 329 + 14.
      {"row 2 column 0", 156, 3, 0, 200, 0, 1398, 1995},
      // fsi <= 5: column 9 whatever the index (274: d = 20, F = 284).
      {"fsi 5 uses column 9", 156, 3, 0, 5, 0, 1157, 0},
      {"fsi 0 uses column 9", 156, 3, 0, 0, 15, 1157, 0},
      // no_ref_modul: row 0 (252: d = 2, F = 266).
      {"no_ref_modul", 156, 3, 1, 200, 3, 1084, 0},
      {"one reference", 156, 1, 0, 200, 7, 1084, 0},
      // five or more at index 15: 168, d = -69, F = 181.
      {"five references at 15", 156, 5, 0, 200, 15, 738, 0},
      {"sixteen references at 15", 156, 16, 0, 200, 15, 738, 0},
      // vw 50: g = 0, F = 250: (50 x 107 x 250 + 2048) >> 12 = 327.
      {"small weight", 50, 3, 0, 200, 0, 327, 0},
      // vw 20: (20 x 107 x 250 + 2048) >> 12 = 131: scale 96 - 66 = 30.
      {"lambda at most 175", 20, 3, 0, 200, 0, 131, 30},
  };
  for (const row& r : rows) {
    lambda_rig rig;
    frame_analysis_context& c = rig.ctx();
    put_histogram(c, {{128 + 150, 256}});
    c.visual_weight = r.vw;
    c.ref_num = r.ref_num;
    c.no_ref_modul = r.no_ref_modul;
    c.frames_since_intra = r.fsi;
    c.inter_frame_index = r.index;
    merge_thread_statistics(&c, rig.a.block.get());
    EXPECT_EQ(rig.lambda(), r.lambda) << r.what;
    if (r.mb_weight_scale) {
      EXPECT_EQ(c.mb_weight_scale, r.mb_weight_scale) << r.what;
    }
  }
}

// The merge's lambda either side of its thresholds, worked by hand at q 214
// (base 107): g = isqrt(8 vw - 512) (from 512 on the argument loses its low
// 6 bits), d = ((modulation - 250) x min(g, 36) + 16) >> 5, F = 250 + d, plus
// 2 min(g, 36) - 40 when d > 0 and g > 19; lambda = (vw x 107 x F + 2048) >> 12
// and the macroblock-weight scale from it. The boost is 0 at g = 20, -2 at
// g = 19 were it applied there, and +2 from g = 21 on.
TEST(MergeStatistics, LambdaEitherSideOfItsThresholds) {
  struct row {
    uint32_t vw, ref_num, no_ref_modul, index;
    uint32_t lambda, mb_weight_scale;
  };
  const row rows[] = {
      // Modulation 344 (row 2, column 0): d = (94 g + 16) >> 5.
      {106, 3, 0, 0, 839, 863},    // g 18: d 53, F 303
      {107, 3, 0, 0, 855, 893},    // g 19: d 56, F 306, no boost
      {109, 3, 0, 0, 871, 924},    // g 19
      {110, 3, 0, 0, 879, 935},    // g 19
      {111, 3, 0, 0, 887, 956},    // g 19 (8 vw - 512 = 376)
      {112, 3, 0, 0, 904, 978},    // g 20 (384): d 59, boost 0, F 309
      {113, 3, 0, 0, 912, 1000},   // g 20
      {114, 3, 0, 0, 920, 1011},   // g 20
      {116, 3, 0, 0, 936, 1043},   // g 20 (416)
      {117, 3, 0, 0, 960, 1088},   // g 21 (424): d 62, boost 2, F 314
      {231, 3, 0, 0, 2341, 4353},  // g 36 (1336 read as 1280): d 106, boost 32, F 388
      {232, 3, 0, 0, 2351, 4373},  // g 37 (1344), held at 36: F 388
      // Modulation 168 (row 2, column 15): d < 0, never a boost.
      {113, 3, 0, 15, 587, 454},  // g 20: d -51, F 199
      {117, 3, 0, 15, 599, 473},  // g 21: d -54, F 196
      // Modulation 252 (no_ref_modul): d = 1, the boost from g 21 on.
      {111, 3, 1, 0, 728, 671},  // g 19: F 251
      {112, 3, 1, 0, 734, 678},  // g 20: F 251
      {117, 3, 1, 0, 773, 751},  // g 21: F 253
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "vw " << r.vw << " index " << r.index << " no_ref_modul " << r.no_ref_modul);
    lambda_rig rig;
    frame_analysis_context& c = rig.ctx();
    put_histogram(c, {{128 + 150, 256}});
    c.visual_weight = r.vw;
    c.ref_num = r.ref_num;
    c.no_ref_modul = r.no_ref_modul;
    c.frames_since_intra = 200;
    c.inter_frame_index = r.index;
    merge_thread_statistics(&c, rig.a.block.get());
    EXPECT_EQ(c.ref_brightness, 214u);
    EXPECT_EQ(rig.lambda(), r.lambda);
    EXPECT_EQ(c.mb_weight_scale, r.mb_weight_scale);
  }
}

// Merging T contexts equals merging one context that holds the summed
// histogram and totals, and afterwards every context holds the copied values.
TEST(MergeStatistics, ThreadsEqualOneContext) {
  std::mt19937 rng(11);
  for (int threads : {2, 3, 4}) {
    lambda_rig many(threads, 64, 128), one(1, 64, 128);
    frame_analysis_context& single = one.ctx();
    std::fill(single.sample_histogram, single.sample_histogram + sample_histogram_bins, 0u);
    std::fill(single.energy_totals, single.energy_totals + 4, 0u);
    for (int t = 0; t < threads; ++t) {
      frame_analysis_context& c = many.ctx(t);
      for (int b = 0; b < sample_histogram_bins; ++b) {
        c.sample_histogram[b] = rng() % 5;
        single.sample_histogram[b] += c.sample_histogram[b];
      }
      for (int k = 0; k < 4; ++k) {
        c.energy_totals[k] = rng() % (1ull << 36);
        single.energy_totals[k] += c.energy_totals[k];
      }
    }
    for (lambda_rig* r : {&many, &one})
      for (int t = 0; t < threads; ++t) {
        frame_analysis_context& c = r->ctx(t);
        c.visual_weight = 700;
        c.ref_num = 4;
        c.frames_since_intra = 9;
        c.inter_frame_index = 6;
        c.mean_energy_sum = 5000;
        c.mean_energy_sum_avg = 3000;
      }
    merge_thread_statistics(&many.ctx(), many.a.block.get());
    merge_thread_statistics(&one.ctx(), one.a.block.get());
    const frame_analysis_context& want = one.ctx();
    // K = sum / 32 macroblocks; the average moves with the values before.
    EXPECT_EQ(want.mean_energy_sum_avg, (7u * 3000 + 5000 + 4) >> 3);
    uint64_t s = 0;
    for (int k = 0; k < 4; ++k) s += want.energy_totals[k];
    EXPECT_EQ(want.mean_energy_sum, uint32_t(s / 32));
    EXPECT_EQ(
        want.mean_energy_upper,
        uint32_t((want.energy_totals[1] + want.energy_totals[2] + want.energy_totals[3]) / 32));
    EXPECT_EQ(many.ctx().mean_energy_upper, want.mean_energy_upper);
    for (int t = 0; t < threads; ++t) {
      const frame_analysis_context& c = many.ctx(t);
      EXPECT_EQ(c.ref_brightness, want.ref_brightness) << t;
      EXPECT_EQ(c.brightness_scale, want.brightness_scale) << t;
      EXPECT_EQ(c.planes[plane_luma].plane_lambda, want.planes[plane_luma].plane_lambda) << t;
      for (int p = 0; p < 3; ++p)
        EXPECT_EQ(c.planes[p].brightness_norm, want.planes[p].brightness_norm) << t;
      EXPECT_EQ(c.mean_energy_sum, want.mean_energy_sum) << t;
      EXPECT_EQ(c.mean_energy_sum_avg, want.mean_energy_sum_avg) << t;
      EXPECT_EQ(c.mb_weight_scale, want.mb_weight_scale) << t;
    }
    EXPECT_EQ(std::memcmp(many.ctx().sample_histogram, want.sample_histogram,
                          sizeof want.sample_histogram),
              0);
  }
}

// Residual statistics by stats_state: seeds and the state that follows
// (16 macroblocks; totals 160, 320, 480, 640: M = 100, M12 = 50).
TEST(ResidualStatistics, RunningAveragesByState) {
  struct row {
    uint32_t state, next;
    uint32_t mid, upper, mean, slow, pair;
  };
  // Previous values: mid 40, upper 60, mean avg 80, slow 90, residual_mean
  // 70, pair 120; Ku = 200.
  const row rows[] = {
      // X = M12, Y = Ku, Z = W = V = E = M.
      {3, 0, (3 * 50 + 50 + 2) >> 2, (3 * 200 + 200 + 2) >> 2, (7 * 100 + 100 + 4) >> 3,
       (7 * 100 + 100 + 4) >> 3, (100 + 100 + 1) >> 1},
      // The previous averages carry on.
      {2, 1, (3 * 40 + 50 + 2) >> 2, (3 * 60 + 200 + 2) >> 2, (7 * 80 + 100 + 4) >> 3,
       (7 * 90 + 70 + 4) >> 3, (120 + 100 + 1) >> 1},
      // X = M, Y = Ku, Z = M; W, V, E carry on.
      {1, 0, (3 * 100 + 50 + 2) >> 2, (3 * 200 + 200 + 2) >> 2, (7 * 100 + 100 + 4) >> 3,
       (7 * 90 + 70 + 4) >> 3, (120 + 100 + 1) >> 1},
      {0, 0, (3 * 40 + 50 + 2) >> 2, (3 * 60 + 200 + 2) >> 2, (7 * 80 + 100 + 4) >> 3,
       (7 * 90 + 70 + 4) >> 3, (120 + 100 + 1) >> 1},
  };
  for (const row& r : rows) {
    lambda_rig rig(2, 64, 64);
    for (int t = 0; t < 2; ++t) {
      frame_analysis_context& c = rig.ctx(t);
      const uint64_t totals[2][4] = {{100, 200, 300, 400}, {60, 120, 180, 240}};
      std::copy(totals[t], totals[t] + 4, c.residual_energy_totals);
      c.stats_state = r.state;
      c.residual_mid_avg = 40;
      c.energy_upper_avg = 60;
      c.residual_mean_avg = 80;
      c.residual_mean_slow_avg = 90;
      c.residual_mean = 70;
      c.residual_mean_pair_avg = 120;
      c.mean_energy_upper = t == 0 ? 200 : 999;  // context 0's is the one
    }
    update_residual_statistics(rig.a.block.get());
    for (int t = 0; t < 2; ++t) {
      const frame_analysis_context& c = rig.ctx(t);
      EXPECT_EQ(c.residual_mean, 100u) << r.state;
      EXPECT_EQ(c.residual_mid_avg, r.mid) << r.state;
      EXPECT_EQ(c.energy_upper_avg, r.upper) << r.state;
      EXPECT_EQ(c.residual_mean_avg, r.mean) << r.state;
      EXPECT_EQ(c.residual_mean_slow_avg, r.slow) << r.state;
      EXPECT_EQ(c.residual_mean_pair_avg, r.pair) << r.state;
      EXPECT_EQ(c.stats_state, r.next) << r.state;
    }
  }
}

// ---- A second transcription of the frame lambda, for the tables below ----

struct lambda_inputs {
  uint32_t vw, q, fsi, k, m, avg, slow, pair, mean_avg, mid, upper, lambda, color, shift;
  int32_t ia, i, ra, r;
};

struct lambda_outputs {
  uint32_t lambda, chroma, shift, kind;
  char path;  // 'a'..'d' shift-table row, 'H' high complexity, '2' kind 2
};

// Modulo 2^32.
uint64_t w32(uint64_t v) { return v & m32; }

uint64_t isqrt_signed(int64_t x) { return isqrt_table(int32_t(x & m32)); }

uint32_t by_energy(uint32_t lambda, uint32_t a, uint32_t b) {
  const uint64_t t = w32(w32(uint64_t(energy_factor(a)) * energy_factor(b)) + 64) >> 7;
  return uint32_t(w32(w32(13 * t * lambda) + 2048) >> 12);
}

uint32_t by_key(uint32_t lambda, uint32_t vw, uint32_t a, uint32_t c) {
  const int64_t g = std::min<uint64_t>(isqrt_signed(8 * int64_t(vw) - 1024), 64);
  const int64_t mm = 256 + ((-72 * g + 16) >> 5);
  const uint64_t l1 = w32(w32(uint64_t(mm) * lambda) + 128) >> 8;
  return uint32_t(w32(w32(uint64_t(c) * l1 * key_lambda_factor(a)) + 2048) >> 12);
}

lambda_outputs model_intra(const lambda_inputs& in) {
  const int64_t e = std::min<uint64_t>(isqrt_signed(8 * int64_t(in.vw) - 1024), 54);
  auto f_of = [&](int64_t mult, int64_t add) { return 256 + ((-mult * e + add) >> 5); };
  int64_t f1;
  if (in.fsi <= 3)
    f1 = 256;
  else if (in.fsi <= 12)
    f1 = f_of(24, 16);
  else if (in.fsi <= 24 || in.lambda <= 384)
    f1 = in.q <= 180 ? f_of(24, 16) : f_of(48, 16);
  else
    f1 = in.q <= 89 ? f_of(48, 16) : (in.q <= 127 ? f_of(64, 0) : f_of(72, 16));
  const uint64_t base = w32(uint64_t(lambda_base_table[in.q]) * in.vw);
  const uint64_t lam = w32(w32(uint64_t(f1) * base) + 2048) >> 12;
  const uint64_t big_b = w32(w32(7 * base) + 4) >> 3;
  const int64_t ia = in.ia, i = in.i, ra = in.ra, r = in.r;
  char path = 0;
  if (big_b <= in.m) {
    const uint64_t d = in.m - big_b;
    if (w32(d + (d >> 1)) > in.k || (w32(2 * d) > in.k && 2 * ia < i)) path = 'H';
  }
  if (!path) {
    if (i < ia)
      path = (ra >> 1) > r
                 ? 'H'
                 : ((ra >> 2) + (ra >> 3) > r ? 'a' : ((ra >> 2) + (ra >> 1) > r ? 'b' : 'c'));
    else
      path = (ra >> 2) + (ra >> 3) > r
                 ? 'a'
                 : ((ra >> 1) > r ? 'd' : ((ra >> 2) + (ra >> 1) > r ? 'b' : 'c'));
  }
  lambda_outputs out{};
  out.path = path;
  if (path == 'H') {
    const uint64_t rr = (uint64_t(in.k) << 5 & m32) / (uint64_t(in.avg) + 1);
    const uint64_t f = rr <= 31 ? 175 : energy_ratio_factor(uint32_t(rr));
    const uint64_t u = w32(uint64_t(in.m >> 6) + in.slow);
    uint64_t k = u > big_b ? w32((u - big_b) << 8) : 0;
    if (in.avg > big_b) k /= (uint64_t(in.avg) + 1 - big_b);
    k = std::min<uint64_t>(k, 159);
    const uint64_t l1 = w32(w32(lam * lambda_ramp_table[k]) + 128) >> 8;
    const uint64_t l2 = w32(w32(l1 * f * 47) + 4096) >> 13;
    out.lambda = by_key(uint32_t(l2), in.vw, in.k, 34);
    out.shift = in.shift;
    out.kind = 0;
  } else {
    const int band = in.q <= 84 ? 0 : (in.q <= 109 ? 1 : (in.q <= 142 ? 2 : (in.q <= 185 ? 3 : 4)));
    int64_t p = 0, ep = 0;
    const int64_t c = r < ra ? 1 : 0;
    switch (path) {
      case 'a':
        p = ep = std::vector<int64_t>{-3, 1, 2, 3, 4}[band];
        break;
      case 'b':
        p = std::vector<int64_t>{-5, -1, 0, 1, 2}[band];
        ep = std::vector<int64_t>{-4, 0, 1, 2, 3}[band];
        break;
      case 'c':
        p = c + std::vector<int64_t>{-7, -3, -2, -1, 0}[band];
        ep = 2 * c + std::vector<int64_t>{-7, -3, -2, -1, 0}[band];
        break;
      default:
        p = ep = std::vector<int64_t>{-4, 0, 1, 2, 3}[band];
        break;
    }
    if (8 * ia < i) {
      p += 4;
      ep += 4;
    } else if (4 * ia < i) {
      p += 3;
      ep += 3;
    } else if (2 * ia < i) {
      p += 2;
      ep += 3;
    } else if (ia + (ia >> 1) < i) {
      p += 1;
      ep += 2;
    }
    out.shift = uint32_t(std::clamp<int64_t>(p, 0, 4));
    const uint32_t s = uint32_t(std::max<int64_t>(ep, 0));
    const uint32_t a = in.fsi <= 6 ? in.pair : in.mean_avg;
    out.lambda = by_energy(uint32_t(lam), in.k >> s, a >> s);
    out.kind = 1;
  }
  out.chroma = uint32_t(w32(w32(uint64_t(out.lambda) * in.color) + 16) >> 5);
  return out;
}

lambda_outputs model_inter(const lambda_inputs& in) {
  const uint32_t sq = in.q <= 127 ? 1 : (in.q <= 180 ? 2 : 3);
  const int64_t ia = in.ia, i = in.i, ra = in.ra, r = in.r;
  uint64_t lam = in.lambda;
  uint32_t s, a;
  if (in.fsi >= 7) {
    const uint64_t x = in.mid;
    if (w32(w32(3 * x) - (x >> 2)) > in.upper || ia + (ia >> 3) > ra)
      lam = w32(w32(uint64_t(lambda_base_table[in.q]) * in.vw * 280) + 2048) >> 12;
    if (i > 4 * ia)
      s = sq;
    else if (4 * r >= ra)
      s = 2 * ia < std::min(i, ra) ? sq : (ra <= 3 * r ? 0 : 1 + (in.q > 127));
    else
      s = sq;
    a = in.mean_avg;
  } else {
    s = i > 4 * ia ? sq : (4 * r >= ra ? 0 : sq);
    a = in.pair;
  }
  lambda_outputs out{};
  out.lambda = by_energy(uint32_t(lam), in.k >> s, a >> s);
  out.chroma = uint32_t(w32(w32(uint64_t(out.lambda) * in.color) + 16) >> 5);
  out.shift = s;
  out.kind = 2;
  out.path = '2';
  return out;
}

void load(lambda_rig& rig, const lambda_inputs& in) {
  frame_analysis_context& c = rig.ctx();
  c.visual_weight = in.vw;
  c.ref_brightness = in.q;
  c.frames_since_intra = in.fsi;
  c.mean_energy_sum = in.k;
  c.residual_mean = in.m;
  c.mean_energy_sum_avg = in.avg;
  c.residual_mean_slow_avg = in.slow;
  c.residual_mean_pair_avg = in.pair;
  c.residual_mean_avg = in.mean_avg;
  c.residual_mid_avg = in.mid;
  c.energy_upper_avg = in.upper;
  c.planes[plane_luma].plane_lambda = in.lambda;
  c.color_scaling = in.color;
  for (plane_analysis_context& p : c.planes) {
    p.residual_shift = in.shift;
    p.plane_frame_kind = 9;
  }
  rig.costs(in.ia, in.i, in.ra, in.r);
}

void expect_outputs(lambda_rig& rig, const lambda_outputs& want, const char* what) {
  const frame_analysis_context& c = rig.ctx();
  EXPECT_EQ(c.planes[plane_luma].plane_lambda, want.lambda) << what;
  EXPECT_EQ(c.planes[plane_cr].plane_lambda, want.chroma) << what;
  EXPECT_EQ(c.planes[plane_cb].plane_lambda, want.chroma) << what;
  for (const plane_analysis_context& p : c.planes) {
    EXPECT_EQ(p.residual_shift, want.shift) << what;
    EXPECT_EQ(p.plane_frame_kind, want.kind) << what;
  }
}

// Scenario inputs over every branch: fsi bands, q bands, the merge's lambda
// either side of 384, residual means either side of B, and motion costs for
// every row of the shift table and every inter-cost step.
std::vector<lambda_inputs> scenarios() {
  std::vector<lambda_inputs> out;
  const uint32_t fsis[] = {0, 3, 4, 6, 7, 12, 13, 24, 25, 40};
  const uint32_t qs[] = {85, 89, 90, 109, 110, 127, 128, 142, 143, 180, 181, 185, 186, 255};
  // (Ia, I, Ra, R): rows a, b, c (R < Ra and not), d, H by cost, and the
  // inter-cost steps 8x, 4x, 2x, 1.5x.
  const int32_t costs[][4] = {
      {1000, 900, 1000, 300},  {1000, 900, 1000, 600},  {1000, 900, 1000, 800},
      {1000, 900, 1000, 1000}, {1000, 900, 1000, 400},  {1000, 1000, 1000, 300},
      {1000, 1000, 1000, 450}, {1000, 1000, 1000, 700}, {1000, 1000, 1000, 2000},
      {1000, 9000, 1000, 300}, {1000, 4500, 1000, 800}, {1000, 2500, 1000, 450},
      {1000, 1600, 1000, 700}, {1000, 1400, 1000, 700}, {100, 1000, 110, 20},
      {1000, 3000, 900, 250},
  };
  uint32_t n = 0;
  for (uint32_t fsi : fsis)
    for (uint32_t q : qs)
      for (const auto& mc : costs) {
        ++n;
        lambda_inputs in{};
        in.vw = (n % 3 == 0) ? 3135 : (n % 3 == 1 ? 156 : 700);
        in.q = q;
        in.fsi = fsi;
        in.k = 20000 + 977 * (n % 11);
        in.avg = (n % 4 == 0) ? 90000 : 15000;
        // M below B, just above it, and far above it.
        const uint32_t base = lambda_base_table[q] * in.vw;
        const uint32_t b = (7 * base + 4) >> 3;
        in.m = (n % 3 == 0) ? b / 2 : (n % 3 == 1 ? b + in.k / 3 : b + 2 * in.k);
        in.slow = 4000 + 13 * n;
        in.pair = 3000 + 7 * n;
        in.mean_avg = 3500 + 5 * n;
        in.mid = (n % 2) ? 1000 : 100;
        in.upper = 1500;
        in.lambda = (n % 2) ? 300 : 500;
        in.color = 24 + n % 17;
        in.shift = n % 5;
        in.ia = mc[0];
        in.i = mc[1];
        in.ra = mc[2];
        in.r = mc[3];
        out.push_back(in);
      }
  return out;
}

TEST(FrameLambda, KeyFrameExample) {
  lambda_rig rig;
  frame_analysis_context& c = rig.ctx();
  c.visual_weight = 156;
  c.ref_brightness = 200;
  c.mean_energy_sum = 0;
  c.mean_energy_sum_avg = 77;
  c.frames_since_intra = 9;
  c.color_scaling = 32;
  for (plane_analysis_context& p : c.planes) {
    p.residual_shift = 3;
    p.plane_frame_kind = 2;
  }
  set_frame_lambda_key(&c);
  // (100 x 156 + 8) >> 4 = 975; g = 15, m = 222: 846; (34 x 846 x 128 +
  // 2048) >> 12 = 899.
  EXPECT_EQ(rig.lambda(), 899u);
  EXPECT_EQ(c.planes[plane_cr].plane_lambda, 899u);
  EXPECT_EQ(c.frames_since_intra, 0u);
  EXPECT_EQ(c.mean_energy_sum_avg, 0u);
  for (const plane_analysis_context& p : c.planes) {
    EXPECT_EQ(p.residual_shift, 0u);
    EXPECT_EQ(p.plane_frame_kind, 0u);
  }
  // The same through scale_lambda_key from 975.
  lambda_rig other;
  frame_analysis_context& o = other.ctx();
  o.visual_weight = 156;
  o.color_scaling = 32;
  o.planes[plane_luma].plane_lambda = 975;
  scale_lambda_key(&o, 0, 34);
  EXPECT_EQ(other.lambda(), 899u);
}

TEST(FrameLambda, IntraAndInterFollowTheRules) {
  std::set<std::pair<char, int>> rows_by_band;
  for (const lambda_inputs& in : scenarios()) {
    {
      lambda_rig rig;
      load(rig, in);
      set_frame_lambda_intra(&rig.ctx());
      const lambda_outputs want = model_intra(in);
      expect_outputs(rig, want, "intra");
      const int band = in.q <= 109 ? 1 : (in.q <= 142 ? 2 : (in.q <= 185 ? 3 : 4));
      rows_by_band.insert({want.path, band});
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "fsi " << in.fsi << " q " << in.q << " vw " << in.vw << " costs " << in.ia
                      << " " << in.i << " " << in.ra << " " << in.r;
        return;
      }
    }
    {
      lambda_rig rig;
      load(rig, in);
      set_frame_lambda_inter(&rig.ctx());
      expect_outputs(rig, model_inter(in), "inter");
      if (::testing::Test::HasFailure()) {
        ADD_FAILURE() << "fsi " << in.fsi << " q " << in.q << " costs " << in.ia << " " << in.i
                      << " " << in.ra << " " << in.r;
        return;
      }
    }
  }
  // Every row of the shift table in every q band, and the high-complexity
  // branch, were met.
  for (char row : {'a', 'b', 'c', 'd'})
    for (int band = 1; band <= 4; ++band)
      EXPECT_TRUE(rows_by_band.count({row, band})) << row << " band " << band;
  EXPECT_TRUE(std::any_of(rows_by_band.begin(), rows_by_band.end(),
                          [](const std::pair<char, int>& r) { return r.first == 'H'; }));
}

// Hand-computed kind-1 and kind-2 anchors (vw 156, q 200: base 15600,
// B = 13650; K 20000, pair average 3000, mean average 3500).
TEST(FrameLambda, HandComputedCases) {
  lambda_inputs in{};
  in.vw = 156;
  in.q = 200;
  in.k = 20000;
  in.avg = 15000;
  in.m = 1000;  // below B: the cost test
  in.slow = 4000;
  in.pair = 3000;
  in.mean_avg = 3500;
  in.lambda = 300;
  in.color = 32;
  in.fsi = 2;  // F1 = 256: lambda = (256 x 15600 + 2048) >> 12 = 975
  // Row a (I >= Ia, R < 3/8 Ra; q >= 186: p = e' = 4): shift 4; E(20000 >> 4 = 1250 -> 1248) =
  // 196, E(3000 >> 4 = 187) = 175: t = (196 x 175 + 64) >> 7 = 268;
  // (13 x 268 x 975 + 2048) >> 12 = 829.
  in.ia = 1000;
  in.i = 1000;
  in.ra = 1000;
  in.r = 300;
  {
    lambda_rig rig;
    load(rig, in);
    set_frame_lambda_intra(&rig.ctx());
    EXPECT_EQ(rig.ctx().planes[plane_luma].residual_shift, 4u);
    EXPECT_EQ(rig.lambda(), 829u);
    EXPECT_EQ(rig.ctx().planes[plane_luma].plane_frame_kind, 1u);
  }
  // Kind 2, fsi <= 6, I <= 4 Ia and 4R >= Ra: s = 0; A = 3000: E(20000 ->
  // 19456) = 232, E(3000 -> 2976) = 207: t = (232 x 207 + 64) >> 7 = 375;
  // (13 x 375 x 300 + 2048) >> 12 = 357.
  {
    lambda_rig rig;
    load(rig, in);
    set_frame_lambda_inter(&rig.ctx());
    EXPECT_EQ(rig.ctx().planes[plane_luma].residual_shift, 0u);
    EXPECT_EQ(rig.lambda(), 357u);
  }
  // Kind 1 with K far below its average: r <= 31 takes f = 175.
  in.m = 13650 + 20000;  // d = 20000: d + d / 2 > K: high complexity
  in.avg = 30000;        // r = 640000 / 30001 = 21
  {
    lambda_rig rig;
    load(rig, in);
    set_frame_lambda_intra(&rig.ctx());
    const lambda_outputs want = model_intra(in);
    EXPECT_EQ(want.path, 'H');
    EXPECT_EQ(rig.lambda(), want.lambda);
    EXPECT_EQ(rig.ctx().planes[plane_luma].plane_frame_kind, 0u);
    // u = 33650 / 64 + 4000 = 4525 < B: k = 0, ramp 192: ((975 x 192 +
    // 128) >> 8) = 731; (731 x 175 x 47 + 4096) >> 13 = 734 before the key
    // scaling.
    lambda_rig other;
    frame_analysis_context& o = other.ctx();
    o.visual_weight = 156;
    o.color_scaling = 32;
    o.planes[plane_luma].plane_lambda = 734;
    scale_lambda_key(&o, 20000, 34);
    EXPECT_EQ(rig.lambda(), other.lambda());
  }
}

// The extremes: the largest visual weight and brightness, energies past 2^24
// and 2^27, motion costs past 2^28 and with bit 31 set; the model's
// explicit arithmetic decides, and the sanitizer build sees every step.
TEST(FrameLambda, Extremes) {
  const uint32_t ks[] = {1u << 24, (1u << 27) + 5, 0xFFFFFFF0u};
  const int64_t big[][4] = {
      {1 << 28, (1 << 28) + 7, 1 << 29, 1 << 28},   {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {-5, INT32_MIN, INT32_MIN + 1, INT32_MAX},    {INT32_MIN, -1, INT32_MAX, INT32_MIN},
      {(1 << 30) + 1, INT32_MAX, 1 << 30, 1 << 29},
  };
  for (uint32_t k : ks)
    for (const auto& mc : big)
      for (uint32_t fsi : {2u, 8u, 30u}) {
        lambda_inputs in{};
        in.vw = 3135;
        in.q = 255;
        in.fsi = fsi;
        in.k = k;
        in.m = 0xFFFFFF00u;
        in.avg = 0x1FFFFFFFu;
        in.slow = 0xFFFFFFFFu;
        in.pair = 0xFFFFFFFFu;
        in.mean_avg = 0x80000000u;
        in.mid = 0xFFFFFFFFu;
        in.upper = 0;
        in.lambda = 40000;
        in.color = 1024;
        in.ia = int32_t(mc[0]);
        in.i = int32_t(mc[1]);
        in.ra = int32_t(mc[2]);
        in.r = int32_t(mc[3]);
        for (int kind : {1, 2}) {
          lambda_rig rig;
          load(rig, in);
          if (kind == 1)
            set_frame_lambda_intra(&rig.ctx());
          else
            set_frame_lambda_inter(&rig.ctx());
          expect_outputs(rig, kind == 1 ? model_intra(in) : model_inter(in),
                         kind == 1 ? "intra" : "inter");
        }
      }
  // The kind-1 H path at vw 3135, q 255, f 572 wraps the product inside.
  lambda_inputs in{};
  in.vw = 3135;
  in.q = 255;
  in.k = 1u << 24;
  in.m = 0xF0000000u;
  in.avg = 1;
  in.slow = 0xF0000000u;
  in.color = 32;
  in.ia = 10;
  in.i = 1000;
  in.ra = 1000;
  in.r = 100;
  lambda_rig rig;
  load(rig, in);
  set_frame_lambda_intra(&rig.ctx());
  const lambda_outputs want = model_intra(in);
  EXPECT_EQ(want.path, 'H');
  expect_outputs(rig, want, "wrapping H");
  // A merge over a large white picture: 16384 x 16384 level-2 samples in the
  // top bin.
  lambda_rig wide;
  frame_analysis_context& c = wide.ctx();
  c.planes[plane_luma].level_width[2] = 4096;
  c.planes[plane_luma].level_height[2] = 4096;
  put_histogram(c, {{383, 4096u * 4096u}});
  c.visual_weight = 3135;
  c.ref_num = 16;
  merge_thread_statistics(&c, wide.a.block.get());
  EXPECT_EQ(c.ref_brightness, 255u);
}

// The reference levels of the frame kinds, and the real reference list laid
// out with ref_num slots never refusing them over sequences of kinds the
// driver runs.
TEST(FrameRefLevel, LevelsByKind) {
  EXPECT_EQ(frame_ref_level_for(0, 1, 0), 0u);
  EXPECT_EQ(frame_ref_level_for(0, 2, 5), 3u);
  EXPECT_EQ(frame_ref_level_for(1, 16, 0), 3u);
  EXPECT_EQ(frame_ref_level_for(1, 0, 0), 0u);
  EXPECT_EQ(frame_ref_level_for(2, 1, 15), 0u);
  EXPECT_EQ(frame_ref_level_for(2, 5, 15), 3u);
  EXPECT_EQ(frame_ref_level_for(2, 9, 3), 1u);
  EXPECT_EQ(frame_ref_level_for(2, 3, 3), 2u);
  EXPECT_EQ(frame_ref_level_for(2, 2, 7), 0u);
  EXPECT_EQ(frame_ref_level_for(2, 0, 15), 0u);
  lambda_rig rig;
  rig.ctx().ref_num = 5;
  rig.ctx().inter_frame_index = 7;
  set_frame_ref_level(&rig.ctx(), 2);
  EXPECT_EQ(rig.ctx().frame_ref_level, 2u);
  EXPECT_EQ(get_frame_ref_level(rig.a.block.get()), 2);
}

TEST(FrameRefLevel, TheListAlwaysTakesThem) {
  std::mt19937 rng(21);
  for (uint32_t ref_num = 1; ref_num <= 16; ++ref_num) {
    auto pool = std::make_unique<frame_pool>();
    const size_t bytes = frame_pool_size(pool.get(), 64, 48, 1, int32_t(ref_num));
    std::vector<uint8_t> memory(bytes + 64);
    layout_frame_pool(pool.get(), memory.data(), 64, 48, 1, int32_t(ref_num));
    uint32_t index = 0, since_key = 0;
    auto picture = [&](uint32_t kind, bool becomes_key) {
      swap_current_reference(pool.get());
      if (kind == 0 || becomes_key) reset_reference_list(pool.get());
      const uint32_t level = frame_ref_level_for(kind, ref_num, index);
      ASSERT_EQ(update_reference_list(pool.get(), level), 0)
          << "ref_num " << ref_num << " kind " << kind << " index " << index;
      if (kind == 2) {
        index = (index + 1) % 16;
      } else {
        index = 0;
      }
      ++since_key;
      if (kind == 0 || becomes_key) since_key = 0;
    };
    picture(0, false);
    // Scripted: long inter runs through every index, intra frames between.
    for (int run = 0; run < 3; ++run) {
      for (int i = 0; i < 40; ++i) picture(2, false);
      picture(1, false);
    }
    for (int i = 0; i < 17; ++i) picture(2, false);
    picture(1, true);
    // Random kinds; a kind-1 picture becomes a key frame after 25.
    for (int i = 0; i < 400; ++i) {
      const uint32_t roll = rng() % 10;
      if (roll == 0)
        picture(1, since_key >= 25);
      else if (roll == 1)
        picture(0, false);
      else
        picture(2, false);
    }
  }
}

}  // namespace
}  // namespace vuk
