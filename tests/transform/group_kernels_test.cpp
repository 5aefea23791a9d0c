// Group kernels (types 16-19) in both sets: worked examples and the edge-test
// boundaries, the saturation and wrap points of the test and of the filter,
// the order in which each direction accumulates its quads, flat windows, the
// second input (saturating, in place), the windows each direction reads, the
// upsampling layout with the finer-map rewrite, dispatch and the encoder list.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/transform/group_rig.h"
#include "transform/group_kernels.h"

namespace vuk_group_test {

using namespace vuk;
using namespace vuk::test;

// The rig with the bands each direction reads: Vert4 all five, Gor4 only the
// band at row 0 (the others stay null).
struct direction_rig : group_rig {
  void load(group_dir d, cell_form m) {
    group_rig::load(m, d == group_dir::gor4 ? 2 : 0, d == group_dir::gor4 ? 2 : 4);
  }
  void run(cell_kernel k, group_dir d, cell_form m, uint16_t type) {
    load(d, m);
    call(k, type);
  }
  void run(group_dir d, cell_form m, bool simd) {
    run(group_kernel(d, m, simd), d, m, group_member_type(d, m));
  }
  block run_predict(group_dir d, cell_form m, bool simd) {
    run(d, m, simd);
    return pred_block();
  }
};

block transposed(const block& b) {
  block t;
  for (int r = 0; r < 4; ++r)
    for (int x = 0; x < 4; ++x) t[x][r] = b[r][x];
  return t;
}

// A block whose column 0 reads `col` and whose other columns read `rest`.
block column0(std::array<int, 4> col, int rest = 0) {
  block b;
  for (int r = 0; r < 4; ++r) b[r] = {col[r], rest, rest, rest};
  return b;
}
block columns(std::array<int, 4> col) {
  block b;
  for (int r = 0; r < 4; ++r) b[r] = {col[r], col[r], col[r], col[r]};
  return b;
}

struct example {
  const char* what;
  source_fn source;  // along the Vert4 direction (rows); Gor4 runs its transpose
  block expected;    // Vert4's; Gor4 gives its transpose
};

// Prediction over a value source (intra), over the same difference source
// with a zero second input (inter) and through the encoder twin, both
// directions, both sets.
void check_examples(const std::vector<example>& table, bool gor4_too = true) {
  for (bool simd : {false, true})
    for (const example& e : table)
      for (group_dir d : {group_dir::vert4, group_dir::gor4}) {
        if (d == group_dir::gor4 && !gor4_too) continue;
        direction_rig rig;
        rig.fill_sources(d == group_dir::vert4 ? e.source
                                               : [&e](int r, int c) { return e.source(c, r); });
        rig.fill_second(0);
        const block want = d == group_dir::vert4 ? e.expected : transposed(e.expected);
        for (cell_form m : {cell_form::predict, cell_form::predict_inter, cell_form::predict_enc})
          EXPECT_EQ(rig.run_predict(d, m, simd), want)
              << e.what << ", " << (d == group_dir::vert4 ? "Vert4" : "Gor4") << " form " << int(m)
              << ", " << set_name(simd);
      }
}

TEST(GroupKernels, WorkedExamplesAndTheEdgeTestBoundary) {
  auto col0_rows = [](int first, int last, int v) {
    return [=](int r, int c) { return c == 0 && r >= first && r <= last ? v : 0; };
  };
  check_examples({
      // 4 x 192 = 768: 384 is not above 0 + 384, the long taps stay.
      {"far quad 192", col0_rows(-8, -5, 192), column0({-15, -1, 5, 3})},
      {"far quad 193", col0_rows(-8, -5, 193), column0({0, 0, 5, 3})},
      {"far quad 1000", col0_rows(-8, -5, 1000), column0({0, 0, 23, 16})},
      // The halving drops the lowest bit of the far step.
      {"one far sample 769", col0_rows(-8, -8, 769), column0({12, 0, 0, 0})},
      {"one far sample 770", col0_rows(-8, -8, 770), column0({0, 0, 0, 0})},
      // Negative sums shift toward minus infinity.
      {"far quad -192", col0_rows(-8, -5, -192), column0({15, 2, -4, -3})},
      {"far quad -193", col0_rows(-8, -5, -193), column0({0, 0, -5, -3})},
      {"forward far quad 193", col0_rows(8, 11, 193), column0({3, 5, 0, 0})},
      {"ramp", [](int r, int) { return 100 + 37 * r; }, columns({100, 137, 174, 211})},
      {"impulse",
       [](int r, int c) { return r == 0 && c == 1 ? 4096 : 0; },
       {{{0, 1280, 0, 0}, {0, 1120, 0, 0}, {0, 608, 0, 0}, {0, 160, 0, 0}}}},
  });
}

// A near step of 32384 or more wraps near + 384 negative: that half takes
// group_taps9 whatever its far step.
TEST(GroupKernels, WrappedNearStep) {
  auto steps = [](int above, int group) {
    return [=](int r, int) { return r < 0 ? above : r < 4 ? group : 0; };
  };
  check_examples({
      {"near 32400 wraps", steps(4000, -4100), columns({-1764, -4075, -4445, -3640})},
      {"near 32000 stays", steps(4000, -4000), columns({-1719, -3750, -4344, -3562})},
      // The difference column of the decision: rows 0 and 1 take the short
      // taps (the exact rule would keep the long ones: -1760, -3839).
      {"difference column 4095 / -4095", steps(4095, -4095), columns({-1728, -4063, -4447, -3647})},
  });
}

// Vert4 accumulates each quad one sample at a time from its far end and takes
// the own samples out one by one; Gor4 adds pair sums. The two orders differ
// only where an intermediate saturates.
TEST(GroupKernels, OrderOfAccumulation) {
  // A line whose quads saturate: backward, Vert4's test takes the short taps
  // and Gor4's the long ones; forward, the other way round.
  const int line[20] = {0,      0,      16000,  30000,  30000,  -30000, 20000,
                        0,      -16000, 20000,  30000,  -20000, 16000,  -30000,
                        -16000, -30000, -30000, -30000, 20000,  16000};
  const source_fn along = [&line](int k, int) { return k < 12 ? line[k + 8] : 0; };
  const block vert4 = columns({4309, 8832, 10863, 3642});
  const block gor4 = columns({2070, 8107, 9641, 4710});  // in Vert4's layout
  // Vert4 takes the own samples out of the adjacent quad in the order 3, 2,
  // 1, 0 (backward) and 0, 1, 3, 2 (forward): here both sides decide
  // otherwise in the plain order 0, 1, 2, 3.
  const int near_line[20] = {-30000, -16000, 30000,  0,      -16000, -30000, 30000,
                             30000,  16000,  -30000, 30000,  -30000, 0,      -16000,
                             0,      30000,  16000,  -30000, 0,      -16000};
  for (bool simd : {false, true}) {
    direction_rig near_rig;
    near_rig.fill_sources([&near_line](int k, int) { return near_line[k + 8]; });
    EXPECT_EQ(near_rig.run_predict(group_dir::vert4, cell_form::predict, simd),
              columns({9287, 1968, 56, -11787}));

    direction_rig rig;
    rig.fill_sources(along);
    for (cell_form m : {cell_form::predict, cell_form::predict_enc})
      EXPECT_EQ(rig.run_predict(group_dir::vert4, m, simd), vert4) << set_name(simd);
    rig.fill_sources([&along](int r, int c) { return along(c, r); });
    for (cell_form m : {cell_form::predict, cell_form::predict_enc})
      EXPECT_EQ(rig.run_predict(group_dir::gor4, m, simd), transposed(gor4)) << set_name(simd);
  }
}

// Flat windows pass unchanged over the whole range the quads allow; inter
// kernels over a zero difference copy the second input.
TEST(GroupKernels, FlatWindowsAndZeroDifferences) {
  for (bool simd : {false, true})
    for (group_dir d : {group_dir::vert4, group_dir::gor4}) {
      for (int v : {-16384, -4095, -1, 0, 1, 4095, 16383}) {
        direction_rig rig;
        rig.fill_sources([v](int, int) { return v; });
        rig.fill_second(0);
        for (cell_form m : {cell_form::predict, cell_form::predict_enc, cell_form::predict_inter})
          EXPECT_EQ(rig.run_predict(d, m, simd), columns({v, v, v, v}))
              << v << " " << set_name(simd);
        for (cell_form m :
             {cell_form::upsample, cell_form::upsample_diff, cell_form::upsample_diff_inter}) {
          rig.fill_second(v);
          rig.run(d, m, simd);
          for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x) {
              EXPECT_EQ(rig.value_at(r, x), m == cell_form::upsample_diff_inter ? 2 * v : v) << v;
              if (m != cell_form::upsample) {
                EXPECT_EQ(rig.diff_at(r, x), m == cell_form::upsample_diff ? 0 : v) << v;
              }
            }
        }
      }
      // Zero difference: the prediction and the upsampled values are the
      // second input, the upsampled differences 0.
      direction_rig rig;
      rig.fill_sources([](int, int) { return 0; });
      std::mt19937 rng(4);
      std::uniform_int_distribution<int> any(-32768, 32767);
      for (int16_t& s : rig.second) s = int16_t(any(rng));
      for (auto& half : rig.second_up)
        for (int16_t& s : half) s = int16_t(any(rng));
      rig.run(d, cell_form::predict_inter, simd);
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x)
          EXPECT_EQ(rig.pred[r * rig.pred_pitch + x], rig.second[r * src_pitch + x]);
      rig.run(d, cell_form::upsample_diff_inter, simd);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(rig.diff_at(r, x), 0);
          EXPECT_EQ(rig.value_at(r, x), rig.second_up[r >> 2][(r & 3) * out_pitch + x]);
        }
    }
}

// Pair sums, the filter result and the sums and differences with the second
// input saturate.
TEST(GroupKernels, SaturationPoints) {
  for (bool simd : {false, true})
    for (group_dir d : {group_dir::vert4, group_dir::gor4}) {
      direction_rig rig;
      // Flat 30000: every pair sum saturates to 32767, so the result is
      // (40 * 30000 + 44 * 32767 + 64) >> 7 = 20639 (either tap set).
      rig.fill_sources([](int, int) { return 30000; });
      rig.fill_second(0);
      EXPECT_EQ(rig.run_predict(d, cell_form::predict, simd),
                columns({20639, 20639, 20639, 20639}));
      rig.fill_sources([](int, int) { return -30000; });
      EXPECT_EQ(rig.run_predict(d, cell_form::predict, simd),
                columns({-20639, -20639, -20639, -20639}));

      rig.fill_sources([](int, int) { return 100; });
      rig.fill_second(32700);
      EXPECT_EQ(rig.run_predict(d, cell_form::predict_inter, simd),
                columns({32767, 32767, 32767, 32767}));
      rig.run(d, cell_form::upsample_diff_inter, simd);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(rig.value_at(r, x), 32767) << set_name(simd);
          EXPECT_EQ(rig.diff_at(r, x), 100) << set_name(simd);
        }
      rig.fill_sources([](int, int) { return -8000; });
      rig.fill_second(30000);
      rig.run(d, cell_form::upsample_diff, simd);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(rig.value_at(r, x), -8000) << set_name(simd);
          EXPECT_EQ(rig.diff_at(r, x), -32768) << set_name(simd);
        }
    }
}

// Types 18 and 19 in the final pass: the output is the second input's plane,
// at the source pitch; the result equals the separate-buffer one.
TEST(GroupKernels, InterPredictionInPlace) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true})
    for (group_dir d : {group_dir::vert4, group_dir::gor4}) {
      direction_rig rig;
      rig.fill_sources([&](int, int) { return sample(rng); });
      for (int16_t& s : rig.second) s = int16_t(sample(rng));
      const block filtered = rig.run_predict(d, cell_form::predict_enc, simd);
      rig.pred_pitch = 5;  // the second input stays at the source pitch
      const block separate = rig.run_predict(d, cell_form::predict_inter, simd);
      block want = filtered;
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) want[r][x] += rig.second[r * src_pitch + x];
      EXPECT_EQ(separate, want) << set_name(simd);

      std::vector<int16_t> plane = rig.second;
      rig.load(d, cell_form::predict_inter);
      rig.c.cell_pred_out = rig.c.cell_second_in[0] = plane.data();
      rig.c.cell_pred_pitch = src_pitch;
      rig.c.cell_pred_pitch3 = 3 * src_pitch;
      uint16_t entry = group_member_type(d, cell_form::predict_inter);
      group_kernel(d, cell_form::predict_inter, simd)(&rig.c, &entry);
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < src_pitch; ++x)
          EXPECT_EQ(plane[r * src_pitch + x], x < 4 ? want[r][x] : rig.second[r * src_pitch + x])
              << r << "," << x;
    }
}

// Vert4 reads rows -8..11 of the group's four columns, Gor4 columns -8..11 of
// its four rows (only through the band at row 0): every other sample of both
// sources is replaced without changing any output, and each sample of the
// window matters.
TEST(GroupKernels, EachDirectionReadsItsLinesOnly) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> sample(0, 4095);
  auto in_window = [](group_dir d, int r, int c) {
    return d == group_dir::vert4 ? c >= 0 && c < 4 && r >= -8 && r < 12
                                 : r >= 0 && r < 4 && c >= -8 && c < 12;
  };
  for (bool simd : {false, true})
    for (const group_family_member& m : group_members) {
      direction_rig base;
      base.fill_sources([&](int, int) { return sample(rng); });
      base.fill_second(1000);
      direction_rig moved = base;
      const cell_kernel k = simd ? m.sse4 : m.c;
      base.run(k, m.dir, m.form, group_member_type(m.dir, m.form));
      for (auto* plane : {&moved.value, &moved.diff})
        for (int r = -anchor; r < src_rows - anchor; ++r)
          for (int c = -anchor; c < src_pitch - anchor; ++c)
            if (!in_window(m.dir, r, c)) moved.at(*plane, r, c) = int16_t(-30000 + sample(rng));
      moved.run(k, m.dir, m.form, group_member_type(m.dir, m.form));
      EXPECT_EQ(outputs(moved), outputs(base)) << m.name << " " << set_name(simd);
    }
  // A sample at distance 8 reaches the nearest position through its tap 2
  // (768 stays below the edge test: 768 >> 1 is not above 384).
  for (bool simd : {false, true})
    for (group_dir d : {group_dir::vert4, group_dir::gor4})
      for (int k : {-8, 11}) {
        direction_rig rig;
        const int pos = k < 0 ? 0 : 3;
        rig.fill_sources(
            [&](int r, int c) { return (d == group_dir::vert4 ? r : c) == k ? 768 : 0; });
        const block got = rig.run_predict(d, cell_form::predict, simd);
        EXPECT_EQ(d == group_dir::vert4 ? got[pos][2] : got[2][pos], 12) << k;
      }
}

// Upsampling repeats each filtered sample over 2x2 finer samples (rows 4-7
// through element 1), pairs it with the second input, and rewrites the 4x4
// finer entries whole: [h, 32, h, 32 / 32, 32, 32, 32 / ...].
TEST(GroupKernels, UpsamplingLayoutAndFinerMapRewrite) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true})
    for (const group_family_member& m : group_members) {
      if (predicts(m.form)) continue;
      direction_rig rig;
      rig.fill_sources([&](int, int) { return sample(rng); });
      for (auto& s : rig.second_up)
        for (int16_t& v : s) v = int16_t(sample(rng));
      const block f = rig.run_predict(
          m.dir, reads_difference(m.form) ? cell_form::predict_enc : cell_form::predict, simd);
      rig.run(simd ? m.sse4 : m.c, m.dir, m.form, group_member_type(m.dir, m.form));
      const uint16_t down = uint16_t(cell_hand_down[group_member_type(m.dir, m.form)]);
      const bool inter = m.form == cell_form::upsample_diff_inter;
      EXPECT_EQ(down, m.dir == group_dir::vert4 ? (inter ? 30 : 28) : (inter ? 31 : 29));
      expect_upsampled(rig, f, m.form, down, std::string(m.name) + " " + set_name(simd));
    }
}

// Every dispatcher that reaches a group type runs the kernel of its slot,
// whatever the entry's upper bits; 18 and 19 through the upsampling table
// without difference output still read the second input and write both
// outputs.
TEST(GroupKernels, DispatchReachesTheKernels) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true}) {
    const cell_kernel_set& s = simd ? simd_cell_kernels : portable_cell_kernels;
    for (group_dir d : {group_dir::vert4, group_dir::gor4})
      for (bool inter : {false, true}) {
        using enum cell_form;
        const cell_form pred = inter ? predict_inter : predict;
        const cell_form with_diff = inter ? upsample_diff_inter : upsample_diff;
        const struct {
          cell_kernel dispatcher;
          cell_form form;
        } routes[] = {{s.run_group_predict, pred},
                      {s.run_upsample_top, inter ? upsample_diff_inter : upsample},
                      {s.run_upsample_diff_top, with_diff},
                      {s.run_group_upsample_diff, with_diff}};
        for (const auto& route : routes) {
          direction_rig direct;
          direct.fill_sources([&](int, int) { return sample(rng); });
          direct.fill_second(700);
          direction_rig dispatched = direct;
          direct.run(d, route.form, simd);
          dispatched.run(route.dispatcher, d, route.form, group_member_type(d, route.form));
          EXPECT_EQ(outputs(dispatched), outputs(direct)) << int(d) << " " << set_name(simd);
          if (route.form == upsample_diff_inter) {
            EXPECT_EQ(direct.value_at(0, 0), direct.diff_at(0, 0) + 700);
          }
        }
      }
  }
}

// The encoder entries reach the group slots of the SIMD set: the intra
// prediction over the value source, the twin over the difference source with
// no second input (null here).
TEST(GroupKernels, EncoderEntries) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  const struct {
    group_dir d;
    cell_kernel intra, inter;
  } entries[] = {{group_dir::vert4, predict_cell_group_vert4, predict_cell_group_vert4_inter},
                 {group_dir::gor4, predict_cell_group_gor4, predict_cell_group_gor4_inter}};
  for (const auto& e : entries) {
    direction_rig rig;
    rig.pred_pitch = 4;  // the encoder's compact block
    rig.pred.assign(16, -7);
    rig.fill_sources([&](int, int) { return sample(rng); });
    const block want = rig.run_predict(e.d, cell_form::predict, false);
    rig.run(e.intra, e.d, cell_form::predict, 0);
    EXPECT_EQ(rig.pred_block(), want);
    rig.run(e.inter, e.d, cell_form::predict_enc, 0);
    EXPECT_EQ(rig.pred_block(), want);
  }
}

}  // namespace vuk_group_test
