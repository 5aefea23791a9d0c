// Level-type kernels 20-31 in both sets: worked examples per family, the
// saturation and wrap points, windows, second-input pitches and in-place
// prediction, upsampling layout, the finer-map rewrite and the slots.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/transform/group_rig.h"
#include "transform/level_kernels.h"

namespace vuk_level_test {

using namespace vuk;
using namespace vuk::test;

// The rig for the level types: their kernels never read the bands at rows -8
// and +8 (those stay null).
struct level_rig : group_rig {
  // load() starts the cursor afresh, so anything a test sets in c by hand has to come after run(),
  // not before it. Bands 1 to 3 sit at rows -4, 0 and 4, which is 4 * (k - 2); a kernel that
  // reached for band 0 or 4 would follow a null pointer.
  void run(cell_kernel k, uint16_t type, level_op op) {
    load(level_form(type, op), 1, 3);
    call(k, type);
  }
  // The form decides which plane the cursor offers: a kernel finds bands either in the value
  // source or in the difference source, and the other set stays null. The block is then read back
  // at pred_pitch, so a test may change that pitch between runs.
  block run_predict(uint16_t type, bool simd) {
    run(level_kernel(type, level_op::predict, simd), type, level_op::predict);
    return pred_block();
  }
};

// For sources that depend on the column alone: the vertical stage sees constant columns, so the
// four output rows are equal.
block rows_of(std::array<int, 4> row) { return {row, row, row, row}; }

// Intra types and their inter twins run the same filter.
constexpr uint16_t inter_twin(uint16_t intra) {
  // Takes intra types only. The default stands for 29, so an inter type passed in by mistake would
  // silently come back as 31.
  switch (intra) {
    case 21:
      return 22;
    case 23:
      return 20;
    case 24:
      return 26;
    case 25:
      return 27;
    case 28:
      return 30;
    default:
      return 31;  // 29
  }
}

// One row of a table: a source given as a function of the position relative to the group's first
// sample, negative to the left and above, and the 4x4 prediction it must produce.
struct example {
  const char* what;
  std::vector<uint16_t> intra_types;  // each checked with its inter twin as well
  source_fn source;
  block expected;
};

// The intra prediction over a value source and the inter prediction over the
// same difference source with a zero second input both give `expected`.
void check_examples(const std::vector<example>& table) {
  // Two sets, then the examples, then a type and its twin, so a failure message names the example,
  // the type and the set that broke.
  for (bool simd : {false, true})
    for (const example& e : table)
      for (uint16_t t : e.intra_types)
        for (uint16_t type : {t, inter_twin(t)}) {
          // A new rig for each run, so the prediction buffer starts at -7 again and a kernel that
          // writes nothing cannot pass on the result of the run before.
          level_rig rig;
          // Both planes get the same samples because the intra type reads the value plane and its
          // twin the difference plane; one expected block then serves both.
          rig.fill(rig.value, e.source);
          rig.fill(rig.diff, e.source);
          // Zero makes the inter twin's final addition vanish, which leaves the bare filter result
          // to compare.
          rig.fill_second(0);
          EXPECT_EQ(rig.run_predict(type, simd), e.expected)
              << e.what << ", type " << type << ", " << set_name(simd);
        }
}

// A single sample of height v at the group's first position. With v = 256 the output shows the
// filter's weights directly: an expected 100 means that this output takes 100/256 of the sample.
int impulse(int r, int c, int v) { return r == 0 && c == 0 ? v : 0; }

TEST(LevelKernels, WorkedExamplesOfTypes20To23) {
  // The narrow numbers fit the taps -1, 4, 10, 4, -1 over 16: 256 * 10/16 * 10/16 = 100, and at
  // column 0 of the column edge only the outermost tap meets 4095, giving -256. The wide row edge
  // varies by column because columns 0 to 3 go through the 9-tap vertical stage (-384) and their
  // neighbours through the 5-tap one (-256). Output column 0 weighs them 100/128 and 28/128: -300
  // - 56 = -356.
  check_examples({
      {"narrow impulse",
       {21},
       [](int r, int c) { return impulse(r, c, 256); },
       {{{100, 40, -10, 0}, {40, 16, -4, 0}, {-10, -4, 1, 0}, {0, 0, 0, 0}}}},
      {"wide impulse",
       {23},
       [](int r, int c) { return impulse(r, c, 256); },
       {{{90, 45, -9, -7}, {45, 23, -5, -4}, {-9, -5, 1, 1}, {-7, -4, 1, 1}}}},
      {"wide negative impulse",
       {23},
       [](int r, int c) { return impulse(r, c, -256); },
       {{{-90, -45, 10, 7}, {-45, -23, 5, 4}, {10, 5, -1, -1}, {7, 4, -1, -1}}}},
      {"narrow column edge",
       {21},
       [](int, int c) { return c < 2 ? 0 : 4095; },
       rows_of({-256, 768, 3327, 4351})},
      {"wide column edge",
       {23},
       [](int, int c) { return c < 2 ? 0 : 4095; },
       rows_of({-384, 832, 3263, 4479})},
      {"narrow row edge",
       {21},
       [](int r, int) { return r < 2 ? 0 : 4095; },
       {{{-256, -256, -256, -256},
         {768, 768, 768, 768},
         {3327, 3327, 3327, 3327},
         {4351, 4351, 4351, 4351}}}},
      {"wide row edge",
       {23},
       [](int r, int) { return r < 2 ? 0 : 4095; },
       {{{-356, -400, -400, -356},
         {818, 840, 840, 818},
         {3277, 3255, 3255, 3277},
         {4451, 4495, 4495, 4451}}}},
  });
}

TEST(LevelKernels, WorkedExamplesOfTypes24To27) {
  // The negative impulses are not the positive ones with the sign turned, because an exact half
  // rounds up. In the tall case row 1 holds 256 * 38/128 = 76 after the vertical stage, and 76 *
  // 10/16 = 47.5 becomes 48, while -47.5 becomes -47. Likewise -7.5 becomes -7 and 7.5 becomes 8.
  check_examples({
      {"tall impulse",
       {24},
       [](int r, int c) { return impulse(r, c, 256); },
       {{{95, 38, -9, 0}, {48, 19, -5, 0}, {-10, -4, 1, 0}, {-7, -3, 1, 0}}}},
      {"tall negative impulse",
       {24},
       [](int r, int c) { return impulse(r, c, -256); },
       {{{-95, -38, 10, 0}, {-47, -19, 5, 0}, {10, 4, -1, 0}, {8, 3, -1, 0}}}},
      {"broad impulse",
       {25},
       [](int r, int c) { return impulse(r, c, 256); },
       {{{95, 48, -10, -7}, {38, 19, -4, -3}, {-9, -5, 1, 1}, {0, 0, 0, 0}}}},
      {"broad negative impulse",
       {25},
       [](int r, int c) { return impulse(r, c, -256); },
       {{{-95, -47, 10, 8}, {-38, -19, 4, 3}, {10, 5, -1, -1}, {0, 0, 0, 0}}}},
      {"tall column edge",
       {24},
       [](int, int c) { return c < 2 ? 0 : 4095; },
       rows_of({-256, 768, 3327, 4351})},
      {"broad column edge",
       {25},
       [](int, int c) { return c < 2 ? 0 : 4095; },
       rows_of({-384, 832, 3263, 4479})},
      {"tall row edge",
       {24},
       [](int r, int) { return r < 2 ? 0 : 4095; },
       {{{-384, -384, -384, -384},
         {832, 832, 832, 832},
         {3263, 3263, 3263, 3263},
         {4479, 4479, 4479, 4479}}}},
      {"broad row edge",
       {25},
       [](int r, int) { return r < 2 ? 0 : 4095; },
       {{{-256, -256, -256, -256},
         {768, 768, 768, 768},
         {3327, 3327, 3327, 3327},
         {4351, 4351, 4351, 4351}}}},
  });
}

// Types 24 and 25 swap their two filters' directions, but both run the
// vertical stage first, so type 25 is not type 24 on the transposed window:
// the two stages round in the other order. On random windows most outputs
// agree and the others (about one in eight) differ by one; the inter twins 27
// and 26 likewise.
TEST(LevelKernels, Type25IsNotType24Transposed) {
  // Samples are non-negative and far below the saturation points, so rounding is the one thing
  // that can make the two results differ.
  std::uniform_int_distribution<int> sample(0, 4080);
  constexpr int trials = 200;
  for (bool simd : {false, true})
    for (auto [across, down] :
         {std::pair{uint16_t{25}, uint16_t{24}}, std::pair{uint16_t{27}, uint16_t{26}}}) {
      // Seeded inside the loop, so both pairs and both sets see the same 200 windows and the count
      // of differences is repeatable.
      std::mt19937 rng(25);
      int differ = 0;
      for (int trial = 0; trial < trials; ++trial) {
        // Square although a plane has only 20 rows: the transposed rig looks up w by column first,
        // and its columns run to 15, so 24 rows are needed.
        std::array<std::array<int, src_pitch>, src_pitch> w;  // rows and columns -8..15
        for (auto& row : w)
          for (int& v : row) v = sample(rng);
        level_rig a, b;
        // The second rig holds the transpose of the first. fill_sources() writes both planes, so
        // the same windows serve the intra pair and the inter pair.
        a.fill_sources([&](int r, int c) { return w[r + anchor][c + anchor]; });
        b.fill_sources([&](int r, int c) { return w[c + anchor][r + anchor]; });
        // Needed for types 27 and 26, which add the second input; with zeros they too give the
        // plain filter result.
        a.fill_second(0);
        b.fill_second(0);
        const block f = a.run_predict(across, simd), g = b.run_predict(down, simd);
        for (int r = 0; r < 4; ++r)
          for (int c = 0; c < 4; ++c) {
            // Indices are swapped on one side to undo the transposition, so corresponding outputs
            // meet.
            EXPECT_LE(std::abs(f[r][c] - g[c][r]), 1) << across << ", " << set_name(simd);
            differ += f[r][c] != g[c][r];
          }
      }
      // 16 outputs in 200 trials make 3200, so the count must lie between 266 and 533, around the
      // 400 that one in eight gives. Zero would mean that the stage order had stopped mattering; a
      // count far above would mean more than rounding differs.
      const int outputs = 16 * trials;
      EXPECT_GT(differ, outputs / 12) << across << ", " << set_name(simd);
      EXPECT_LT(differ, outputs / 6) << across << ", " << set_name(simd);
    }
}

TEST(LevelKernels, WorkedExamplesOfTypes28To31) {
  // Raises one pair of neighbouring columns over a constant. The inner lambda copies its three
  // numbers, because it is stored in the table and called after this one has returned.
  auto two_columns = [](int c0, int v, int rest) {
    return [=](int, int c) { return c == c0 || c == c0 + 1 ? v : rest; };
  };
  // For output 0 the expected numbers fit this rule on pair sums: with the far step between
  // columns -4,-3 and -2,-1 and the near step between -2,-1 and 0,1, the correction is dropped
  // once far exceeds 2 * near + 768. A pair of 384 gives 768 and keeps it, 385 gives 770 and drops
  // it; 1000 against 616 gives 2000 = 1232 + 768 and still keeps it. From -4000 to 4000 the near
  // step is 16000, and 32000 + 768 no longer fits 16 bits, so the test turns over.
  check_examples({
      {"1000 left of 3000",
       {28},
       [](int, int c) { return c < 0 ? 1000 : 3000; },
       rows_of({2641, 3234, 3000, 2969})},
      {"far step at the threshold",
       {28},
       two_columns(-4, 1384, 1000),
       rows_of({988, 1006, 1000, 1000})},
      {"far step above the threshold",
       {28},
       two_columns(-4, 1385, 1000),
       rows_of({1000, 1006, 1000, 1000})},
      {"mirrored, at the threshold",
       {28},
       two_columns(6, 1384, 1000),
       rows_of({1000, 1000, 1006, 988})},
      {"mirrored, above", {28}, two_columns(6, 1385, 1000), rows_of({1000, 1000, 1006, 1000})},
      {"near step wraps negative",
       {28},
       [](int, int c) { return c < 0 ? -4000 : 4000; },
       rows_of({2750, 4938, 4000, 3875})},
      {"near step below the wrap",
       {28},
       [](int, int c) { return c < 0 ? -3800 : 4000; },
       rows_of({2598, 4914, 4000, 3878})},
      {"left sample keeps its correction", {28}, two_columns(-4, 384, 0), rows_of({-12, 6, 0, 0})},
      {"left sample drops its correction", {28}, two_columns(-4, 385, 0), rows_of({0, 6, 0, 0})},
      {"equality keeps the correction",
       {28},
       [](int, int c) { return c == -4 || c == -3 ? 1000
                               : c == 0           ? 616
                                                  : 0; },
       rows_of({363, 199, -53, -29})},
      {"one above equality drops it",
       {28},
       [](int, int c) { return c == -4 || c == -3 ? 1000
                               : c == 0           ? 615
                                                  : 0; },
       rows_of({423, 198, -53, -29})},
      {"horizontal column edge",
       {28},
       [](int, int c) { return c < 2 ? 0 : 4095; },
       rows_of({-480, 736, 3359, 4575})},
      {"horizontal row edge",
       {28},
       [](int r, int) { return r < 2 ? 0 : 4095; },
       {{{-384, -384, -384, -384},
         {795, 861, 861, 795},
         {3301, 3235, 3235, 3301},
         {4479, 4479, 4479, 4479}}}},
      {"horizontal impulse",
       {28},
       [](int r, int c) { return impulse(r, c, 256); },
       {{{97, 45, -13, -7}, {49, 23, -7, -4}, {-10, -5, 1, 1}, {-8, -4, 1, 1}}}},
      {"rows at the threshold",
       {29},
       [](int r, int) { return r == -4 || r == -3 ? 1384 : 1000; },
       {{{991, 987, 987, 991},
         {1005, 1007, 1007, 1005},
         {1000, 1000, 1000, 1000},
         {1000, 1000, 1000, 1000}}}},
      {"rows above the threshold",
       {29},
       [](int r, int) { return r == -4 || r == -3 ? 1385 : 1000; },
       {{{1000, 1000, 1000, 1000},
         {1005, 1007, 1007, 1005},
         {1000, 1000, 1000, 1000},
         {1000, 1000, 1000, 1000}}}},
      {"row 0 keeps its correction",
       {29},
       [](int r, int) { return r == -4 || r == -3 ? 384 : 0; },
       {{{-9, -13, -13, -9}, {5, 7, 7, 5}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
      {"row 0 drops its correction",
       {29},
       [](int r, int) { return r == -4 || r == -3 ? 385 : 0; },
       {{{0, 0, 0, 0}, {5, 7, 7, 5}, {0, 0, 0, 0}, {0, 0, 0, 0}}}},
      {"vertical impulse",
       {29},
       [](int r, int c) { return impulse(r, c, 256); },
       {{{97, 49, -10, -8}, {45, 23, -5, -4}, {-13, -7, 1, 1}, {-7, -4, 1, 1}}}},
      {"vertical negative impulse",
       {29},
       [](int r, int c) { return impulse(r, c, -256); },
       {{{-97, -49, 10, 8}, {-45, -23, 5, 4}, {13, 7, -1, -1}, {7, 4, -1, -1}}}},
      {"vertical row edge",
       {29},
       [](int r, int) { return r < 2 ? 0 : 4095; },
       {{{-459, -492, -492, -459},
         {715, 748, 748, 715},
         {3380, 3347, 3347, 3380},
         {4554, 4587, 4587, 4554}}}},
      {"vertical column edge",
       {29},
       [](int, int c) { return c < 2 ? 0 : 4095; },
       rows_of({-384, 832, 3263, 4479})},
  });
}

// Flat windows: exact below 8193 in magnitude, and the saturated pair sums
// and stage results beyond.
TEST(LevelKernels, FlatWindowsAndTheirSaturationPoints) {
  // One flat level and the result expected for it, by kind of horizontal stage. The kinds differ
  // once sums clip, because their taps split the clipped sums differently.
  struct flat {
    int v;
    int narrow_first;     // 21, 22, 24, 26: 5-tap horizontal stage
    int nine_across;      // 20, 23, 25, 27, 29, 31: level_taps9 across
    int adaptive_across;  // 28, 30
  };
  // 20000 and 32767 share their results: by then the sums are clipped, so a larger input changes
  // nothing. At 8193 only the 9-tap stage has begun to lose, by one.
  const flat cases[] = {
      {-8192, -8192, -8192, -8192},
      {-1, -1, -1, -1},
      {0, 0, 0, 0},
      {4095, 4095, 4095, 4095},
      {8192, 8192, 8192, 8192},
      {8193, 8193, 8192, 8193},
      {20000, 13312, 13056, 13440},
      {32767, 13312, 13056, 13440},
      {-32768, -13312, -13056, -13440},
  };
  for (bool simd : {false, true})
    for (const flat& f : cases)
      for (uint16_t type = cell_level20; type <= cell_level31; ++type) {
        // The horizontal stage alone picks the expected column. Types with different vertical
        // stages share a result here, as 21 and 24 do.
        const level_stage across = level_type_filter(type).across;
        const int want = across == level_stage::taps5   ? f.narrow_first
                         : across == level_stage::taps9 ? f.nine_across
                                                        : f.adaptive_across;
        // Both planes are filled, so the loop can run through intra and inter types without asking
        // which source a type reads.
        level_rig rig;
        rig.fill(rig.value, [&](int, int) { return f.v; });
        rig.fill(rig.diff, [&](int, int) { return f.v; });
        rig.fill_second(0);
        EXPECT_EQ(rig.run_predict(type, simd), rows_of({want, want, want, want}))
            << "v " << f.v << ", type " << type << ", " << set_name(simd);
      }
}

// The second input's sum and difference saturate.
TEST(LevelKernels, SecondInputStepSaturates) {
  // The inter half of the body checks the sum and the intra half the difference, so the list of
  // six intra types covers the twelve level types.
  for (bool simd : {false, true})
    for (uint16_t intra :
         {uint16_t{28}, uint16_t{29}, uint16_t{21}, uint16_t{23}, uint16_t{24}, uint16_t{25}}) {
      const uint16_t inter = inter_twin(intra);
      level_rig rig;
      rig.fill(rig.diff, [](int, int) { return 100; });
      // 100 + 32700 = 32800 lies just past 32767, so a wrapping addition would come out negative.
      // fill_second() sets the same-level plane and the two upsampling buffers, which lets one
      // call serve the prediction and the upsampling below.
      rig.fill_second(32700);
      EXPECT_EQ(rig.run_predict(inter, simd), rows_of({32767, 32767, 32767, 32767})) << inter;
      // An inter type filters the difference: the filtered 100 goes to the difference output
      // unchanged, and the sum, which clips, to the value output.
      rig.run(level_kernel(inter, level_op::upsample_diff, simd), inter, level_op::upsample_diff);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(rig.value_at(r, x), 32767) << inter << " " << set_name(simd);
          EXPECT_EQ(rig.diff_at(r, x), 100) << inter << " " << set_name(simd);
        }

      // The roles turn round for an intra type: the filtered value is stored as it is, and the
      // difference is value minus second input, -8000 - 30000 = -38000, clipped to -32768.
      rig.fill(rig.value, [](int, int) { return -8000; });
      rig.fill_second(30000);
      rig.run(level_kernel(intra, level_op::upsample_diff, simd), intra, level_op::upsample_diff);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(rig.value_at(r, x), -8000) << intra << " " << set_name(simd);
          EXPECT_EQ(rig.diff_at(r, x), -32768) << intra << " " << set_name(simd);
        }
    }
}

// Types 28 and 30 on a difference source whose pair sums saturate at opposite
// ends: their difference (65535) wraps to -1, so the near step is 1 and the
// short filter is taken at positions 0 and 2 (exact steps would keep the long
// filter there: -9750 and -13560).
TEST(LevelKernels, WrappedStepOfSaturatedPairSums) {
  // The step of 32000 between neighbouring columns lies between columns -1 and 0, at the group's
  // left border. The other source is its mirror image (column c becomes 3 - c), so the expected
  // rows are each other's reverse.
  auto left = [](int, int c) { return c < -2 ? 0 : c < 0 ? 16000 : -16000; };
  auto right = [](int, int c) { return c > 5 ? 0 : c > 3 ? 16000 : -16000; };
  const block want_left = rows_of({-11000, -15364, -13706, -12938});
  const block want_right = rows_of({-12938, -13706, -15364, -11000});
  for (bool simd : {false, true})
    for (auto [source, want] :
         {std::pair{source_fn(left), want_left}, std::pair{source_fn(right), want_right}}) {
      level_rig rig;
      rig.fill(rig.diff, source);
      rig.fill_second(500);
      // This member reads the difference source but adds no second input, so the result must be
      // the bare filter output although the second input holds 500.
      rig.run(level_kernel(28, level_op::predict_enc, simd), 28, level_op::predict_enc);
      EXPECT_EQ(rig.pred_block(), want) << set_name(simd);
      // Type 30 runs the same filter and then adds the second input, hence the same block raised
      // by 500.
      block plus = want;
      for (auto& row : plus)
        for (int& v : row) v += 500;
      EXPECT_EQ(rig.run_predict(30, simd), plus) << set_name(simd);
      // Upsampling has to take the same wrapped decision. The filtered block appears in the
      // difference output and the block plus 500 in the value output, with finer row r and column
      // x coming from sample r / 2, x / 2.
      rig.run(level_kernel(30, level_op::upsample_diff, simd), 30, level_op::upsample_diff);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) {
          EXPECT_EQ(rig.diff_at(r, x), want[r / 2][x / 2]);
          EXPECT_EQ(rig.value_at(r, x), want[r / 2][x / 2] + 500);
        }
    }
}

// The source window of each type: rows -4..7 where the vertical stage is 9
// taps (or adaptive), -2..5 where it is 5 taps; columns -4..7 where the
// horizontal stage is 9 taps (or adaptive), -2..5 where it is 5 taps.
bool in_window(uint16_t type, int r, int c) {
  // The window need not be a rectangle. The column decides which vertical filter applies: the
  // inner one for columns 0 to 3, the outer one beside them. For type 23 that makes row -3 count
  // at column 0 but not at column -1, where the vertical filter reaches only two rows.
  const level_filter k = level_type_filter(type);
  const int h = level_stage_reach(k.across);
  if (c < -h || c >= 4 + h) return false;
  const int v = level_stage_reach(c >= 0 && c < 4 ? k.inner : k.outer);
  return r >= -v && r < 4 + v;
}

// Asks the member table instead of assuming a fixed list, because the operations differ by type:
// the inter types, for instance, have no plain upsampling kernel, and level_kernel() gives null
// for it.
std::vector<level_op> ops_of(uint16_t type) {
  std::vector<level_op> ops;
  for (const level_member& m : level_members)
    if (m.type == type) ops.push_back(m.op);
  return ops;
}

// Samples outside the window change nothing; for types 24-27 a change of 1000
// at any sample inside changes something (elsewhere a far tap can round away).
TEST(LevelKernels, WindowIndependence) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> sample(0, 4095);
  for (bool simd : {false, true})
    for (uint16_t type = cell_level20; type <= cell_level31; ++type)
      for (level_op op : ops_of(type)) {
        // Value and difference sources are equal, so the check does not depend on which plane the
        // operation reads.
        level_rig base;
        base.fill(base.value, [&](int, int) { return sample(rng); });
        base.diff = base.value;
        base.fill_second(1000);
        // Copied before the first run, so both rigs start with the same sources and the same
        // untouched outputs.
        level_rig moved = base;
        const cell_kernel k = level_kernel(type, op, simd);
        base.run(k, type, op);
        // Samples outside the window get values from -30000 to -25905, far from the 0 to 4095
        // inside, so even a small weight on a stray one would show.
        for (auto* plane : {&moved.value, &moved.diff})
          for (int r = -anchor; r < src_rows - anchor; ++r)
            for (int c = -anchor; c < src_pitch - anchor; ++c)
              if (!in_window(type, r, c)) moved.at(*plane, r, c) = int16_t(-30000 + sample(rng));
        moved.run(k, type, op);
        // Compares whole buffers, including the padding beside the results and the finer map, so a
        // stray write that depends on the source also counts.
        EXPECT_EQ(outputs(moved), outputs(base))
            << "type " << type << ", op " << int(op) << ", " << set_name(simd);
        // The opposite check, that each sample inside matters, runs for prediction with types 24
        // to 27 only.
        if (op != level_op::predict || type < cell_level24 || type > cell_level27) continue;
        for (int r = -4; r < 8; ++r)
          for (int c = -4; c < 8; ++c) {
            if (!in_window(type, r, c)) continue;
            // A copied cursor still points into the rig it came from. That does no harm here
            // because run() loads the cursor again, this time with the copy's own buffers.
            level_rig one = base;
            // Changes the plane that this type reads; a change in the other one could never reach
            // the output. At most 4095 + 1000 = 5095 results, which fits 16 bits.
            int16_t& s = one.at(level_type_inter(type) ? one.diff : one.value, r, c);
            s = int16_t(s + 1000);
            one.run(k, type, op);
            EXPECT_NE(one.pred_block(), base.pred_block())
                << "type " << type << " at " << r << "," << c;
          }
      }
}

// Inter prediction reads the second input at the source pitch, whatever the
// output pitch, and gives the same result in place; it is the filter of the
// intra twin plus the second input.
TEST(LevelKernels, InterPredictionPitchesAndInPlace) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true})
    for (uint16_t intra :
         {uint16_t{21}, uint16_t{23}, uint16_t{24}, uint16_t{25}, uint16_t{28}, uint16_t{29}}) {
      const uint16_t inter = inter_twin(intra);
      level_rig rig;
      rig.fill(rig.value, [&](int, int) { return sample(rng); });
      rig.diff = rig.value;
      // Filled by hand with varying samples. With a constant second input, reading it at the wrong
      // pitch would go unnoticed.
      for (int16_t& s : rig.second) s = int16_t(sample(rng));
      // The intra twin supplies the reference: it runs the same filter on the equal value plane
      // and adds nothing.
      const block filtered = rig.run_predict(intra, simd);

      // Neither the default 8 nor the source pitch of 24, so a kernel that confused the two
      // pitches would read or write in the wrong place. load() takes the new pitch over in the
      // next run.
      rig.pred_pitch = 5;
      const block separate = rig.run_predict(inter, simd);
      // Plain int addition suffices here: with samples within ±4095 the sums stay clear of the
      // 16-bit limits.
      block want = filtered;
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) want[r][x] += rig.second[r * src_pitch + x];
      EXPECT_EQ(separate, want) << inter << " " << set_name(simd);

      // In place: the output is the second input's plane.
      std::vector<int16_t> plane = rig.second;
      // Run once more only to load the cursor for this form. The pointers are redirected
      // afterwards and the kernel is called directly, because another run() would load the rig's
      // own buffers again.
      rig.run(level_kernel(inter, level_op::predict, simd), inter, level_op::predict);
      rig.c.cell_pred_out = rig.c.cell_second_in[0] = plane.data();
      rig.c.cell_pred_pitch = src_pitch;
      uint16_t entry = inter;
      level_kernel(inter, level_op::predict, simd)(&rig.c, &entry);
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(plane[r * src_pitch + x], want[r][x]) << inter;
      // Rows 4 to 7 of the shared plane belong to no output of this group and must come through
      // untouched.
      for (int r = 4; r < 8; ++r)
        for (int x = 0; x < src_pitch; ++x)
          EXPECT_EQ(plane[r * src_pitch + x], rig.second[r * src_pitch + x]);
    }
}

// A row member over two groups predicts each as the group kernel does at its
// place (the second one 4 samples right) and hands the cursor back unchanged.
TEST(LevelKernels, RowMembersPredictGroupByGroupAndKeepTheCursor) {
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true})
    for (const level_row_member& m : level_row_members) {
      if (m.op != level_op::predict) continue;
      const cell_form form = level_form(m.type, level_op::predict);
      level_rig rig;
      rig.fill(rig.value, [&](int, int) { return sample(rng); });
      rig.fill(rig.diff, [&](int, int) { return sample(rng); });
      for (int16_t& v : rig.second) v = int16_t(sample(rng));
      // Copied while both rigs are still fresh. This one is driven group by group to give the
      // reference, the other by the row member.
      level_rig groups = rig;
      groups.load(form, 1, 3);
      const cell_kernel kernel = level_kernel(m.type, level_op::predict, simd);
      groups.call(kernel, m.type);
      // Moves the cursor two entries on, which is one group, or four samples. load() is not
      // repeated, since that would take it back to the first group.
      step_same_level_cursor(&groups.c, 2);
      groups.call(kernel, m.type);

      rig.load(form, 1, 3);
      // A group is two entries wide: the first carries the type and the second is marked as
      // covered. Two groups therefore take four entries.
      uint16_t entries[4] = {m.type, cell_covered, m.type, cell_covered};
      rig.c.cell_entry = entries;
      // The cursor's fields, cell_src_pitch to cell_frame_plane.
      const size_t first = offsetof(mb_level_context, cell_src_pitch);
      // The size of the last field is added so that the compared range includes that field as
      // well.
      const size_t bytes = offsetof(mb_level_context, cell_frame_plane) + sizeof(int16_t*) - first;
      uint8_t before[sizeof(mb_level_context)];
      // A byte copy instead of a list of fields, so a pointer or pitch that the row member moves
      // and forgets to restore shows up wherever it lies in the range.
      std::memcpy(before, reinterpret_cast<const uint8_t*>(&rig.c) + first, bytes);
      (simd ? m.sse4 : m.c)(&rig.c, entries, 2);
      EXPECT_EQ(std::memcmp(before, reinterpret_cast<const uint8_t*>(&rig.c) + first, bytes), 0)
          << "type " << m.type << ", " << set_name(simd);
      // The buffer is 4 rows of 8, exactly two groups side by side, so comparing it whole covers
      // both predictions with nothing left over.
      EXPECT_EQ(rig.pred, groups.pred) << "type " << m.type << ", " << set_name(simd);
    }
}

// The upsampling row members hand the cursor back unchanged (what they write
// is the kernel-check harness's).
TEST(LevelKernels, UpsamplingRowMembersKeepTheCursor) {
  // Own buffers instead of the rig, whose outputs are 10 wide: two upsampled groups need 16 finer
  // columns.
  constexpr int pitch = 48, rows = 24;
  std::vector<int16_t> source(rows * pitch, 5), finer[3];
  std::vector<uint16_t> map(8 * pitch, 0);
  for (auto& f : finer) f.assign(8 * pitch, 7);
  for (bool simd : {false, true})
    for (const level_row_member& m : level_row_members) {
      if (m.op != level_op::upsample_diff) continue;
      mb_level_context c{};
      c.cell_src_pitch = c.cell_out_pitch = c.cell_entry_stride = pitch;
      c.cell_src_pitch3 = c.cell_out_pitch3 = 3 * pitch;
      // Five bands four rows apart, starting at row 2 and column 8. Band 2, the group's own, lies
      // at row 10, so a reach of four samples stays inside the plane on every side, also for the
      // second group.
      for (int k = 0; k < 5; ++k)
        c.cell_value_rows[k] = c.cell_diff_rows[k] = source.data() + (4 * k + 2) * pitch + 8;
      // The lower half starts four rows below the upper one in the same buffer, so the two halves
      // adjoin here, unlike in the rig.
      for (int h = 0; h < 2; ++h) {
        c.cell_value_out[h] = finer[0].data() + 4 * h * pitch;
        c.cell_diff_out[h] = finer[1].data() + 4 * h * pitch;
        c.cell_second_in[h] = finer[2].data() + 4 * h * pitch;
      }
      c.cell_finer_entry = map.data();
      uint16_t entries[4] = {m.type, cell_covered, m.type, cell_covered};
      c.cell_entry = entries;
      // A snapshot of the whole context, from which the pointers that can move along the row are
      // compared one by one, so a failure names the one that was not put back.
      const mb_level_context before = c;
      (simd ? m.sse4 : m.c)(&c, entries, 2);
      EXPECT_EQ(c.cell_entry, before.cell_entry);
      EXPECT_EQ(c.cell_finer_entry, before.cell_finer_entry);
      for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c.cell_value_rows[k], before.cell_value_rows[k]) << k;
        EXPECT_EQ(c.cell_diff_rows[k], before.cell_diff_rows[k]) << k;
      }
      for (int h = 0; h < 2; ++h) {
        EXPECT_EQ(c.cell_value_out[h], before.cell_value_out[h]) << h;
        EXPECT_EQ(c.cell_diff_out[h], before.cell_diff_out[h]) << h;
        EXPECT_EQ(c.cell_second_in[h], before.cell_second_in[h]) << h;
      }
    }
}

// Upsampling repeats each filtered sample over 2x2 finer samples, rows 4-7
// through element 1; the with-difference kernels pair it with the second
// input; the finer 4x4 entries are rewritten whole.
TEST(LevelKernels, UpsamplingLayoutAndFinerMapRewrite) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true})
    for (uint16_t type = cell_level20; type <= cell_level31; ++type) {
      level_rig rig;
      rig.fill(rig.value, [&](int, int) { return sample(rng); });
      rig.diff = rig.value;
      for (auto& s : rig.second_up)
        for (int16_t& v : s) v = int16_t(sample(rng));
      rig.fill_second(0);  // same-level second input: the prediction is F itself
      // The prediction kernel serves as the reference for upsampling, since both run the same
      // filter for a type. The sources are equal, so intra and inter types start from the same
      // samples.
      const block f = rig.run_predict(type, simd);
      for (level_op op : ops_of(type)) {
        if (op == level_op::predict || op == level_op::predict_enc) continue;
        // The rig is shared by a type's operations, and expect_upsampled() recognises untouched
        // places by -9 and 0xC041, so the marks must be renewed before each kernel.
        for (auto& s : rig.value_out) std::fill(s.begin(), s.end(), int16_t(-9));
        for (auto& s : rig.diff_out) std::fill(s.begin(), s.end(), int16_t(-9));
        std::fill(rig.map.begin(), rig.map.end(), uint16_t(0xC041));
        rig.run(level_kernel(type, op, simd), type, op);
        expect_upsampled(rig, f, level_form(type, op), uint16_t(cell_hand_down[type]),
                         "type " + std::to_string(type) + " " + set_name(simd));
      }
    }
}

TEST(LevelKernels, HandDownOfTheLevelTypes) {
  // Indexed by type minus 20. Intra types hand down intra types and inter types inter ones: 28
  // gives 25 and 29 gives 24, while their twins 30 and 31 give 27 and 26.
  const int want[12] = {22, 21, 22, 21, 21, 21, 22, 22, 25, 24, 27, 26};
  for (uint16_t type = cell_level20; type <= cell_level31; ++type)
    EXPECT_EQ(cell_hand_down[type], want[type - cell_level20]) << type;
}

TEST(LevelKernels, SlotsOfBothSets) {
  for (bool simd : {false, true}) {
    const cell_kernel_set& s = simd ? simd_cell_kernels : portable_cell_kernels;
    for (uint16_t t = cell_level20; t <= cell_level31; ++t) {
      const cell_kernel predict = level_kernel(t, level_op::predict, simd);
      const cell_kernel with_diff = level_kernel(t, level_op::upsample_diff, simd);
      const cell_kernel up = level_kernel(t, level_op::upsample, simd);
      ASSERT_NE(predict, nullptr);
      ASSERT_NE(with_diff, nullptr);
      // Plain upsampling exists for intra types only; an inter type has to combine its filtered
      // difference with the second input.
      EXPECT_EQ(up == nullptr, level_type_inter(t)) << t;
      EXPECT_EQ(s.group_predict[t], predict);
      EXPECT_EQ(s.predict_top[t], predict);
      EXPECT_EQ(s.predict_bottom[t], predict);
      EXPECT_EQ(s.group_upsample_diff[t], with_diff);
      EXPECT_EQ(s.upsample_diff_top[t], with_diff);
      EXPECT_EQ(s.upsample_diff_bottom[t], with_diff);
      // Where no plain kernel exists the slot holds the with-difference one, so a caller going
      // through the plain table still finds a kernel for an inter type.
      EXPECT_EQ(s.upsample_top[t], up ? up : with_diff) << t;
      EXPECT_EQ(s.upsample_bottom[t], up ? up : with_diff) << t;
    }
    // Row members at the level types only, each its own type's and pass's.
    for (int t = 0; t < cell_table_slots; ++t) {
      // Both start as null and are set only if the member table lists this type. That one search
      // then checks both directions: level types have a row member for each pass, and other slots
      // stay empty.
      cell_row_kernel predict = nullptr, with_diff = nullptr;
      for (const level_row_member& m : level_row_members)
        if (m.type == t) (m.op == level_op::predict ? predict : with_diff) = simd ? m.sse4 : m.c;
      const bool level = t >= cell_level20 && t <= cell_level31;
      EXPECT_EQ(predict != nullptr, level) << t;
      EXPECT_EQ(with_diff != nullptr, level) << t;
      EXPECT_EQ(s.group_predict_row[t], predict) << t;
      EXPECT_EQ(s.group_upsample_diff_row[t], with_diff) << t;
    }
    // In the encoder list the intra entries share the ordinary prediction kernels, while the inter
    // entries have members of their own that leave out the second input.
    EXPECT_EQ(s.predict_enc[enc_level23], simd ? predict_level23_sse4 : predict_level23_c);
    EXPECT_EQ(s.predict_enc[enc_level23_inter],
              simd ? predict_level23_inter_enc_sse4 : predict_level23_inter_enc_c);
    EXPECT_EQ(s.predict_enc[enc_level28], simd ? predict_level28_sse4 : predict_level28_c);
    EXPECT_EQ(s.predict_enc[enc_level28_inter],
              simd ? predict_level28_inter_enc_sse4 : predict_level28_inter_enc_c);
    EXPECT_EQ(s.predict_enc[enc_level29], simd ? predict_level29_sse4 : predict_level29_c);
    EXPECT_EQ(s.predict_enc[enc_level29_inter],
              simd ? predict_level29_inter_enc_sse4 : predict_level29_inter_enc_c);
  }
}

// Every dispatcher that reaches a level type runs the kernel of its slot,
// whatever the entry's upper bits hold.
TEST(LevelKernels, DispatchReachesTheKernels) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  for (bool simd : {false, true}) {
    const cell_kernel_set& s = simd ? simd_cell_kernels : portable_cell_kernels;
    for (uint16_t type = cell_level20; type <= cell_level31; ++type) {
      // The plain upsampling slot of an inter type holds the with-difference kernel, so the cursor
      // must be loaded for that form too; otherwise its difference outputs and second input would
      // be null.
      const level_op up = level_type_inter(type) ? level_op::upsample_diff : level_op::upsample;
      const struct {
        cell_kernel dispatcher;
        level_op op;
      } routes[] = {{s.run_group_predict, level_op::predict},
                    {s.run_upsample_top, up},
                    {s.run_upsample_diff_top, level_op::upsample_diff},
                    {s.run_group_upsample_diff, level_op::upsample_diff}};
      for (const auto& route : routes) {
        level_rig direct;
        direct.fill(direct.value, [&](int, int) { return sample(rng); });
        direct.diff = direct.value;
        direct.fill_second(700);
        // Copied before either run, so the two rigs differ only in how the kernel is reached.
        level_rig dispatched = direct;
        // run() sets the bits above the type in the entry, so a dispatcher that used the entry as
        // an index without masking it would miss the slot.
        direct.run(level_kernel(type, route.op, simd), type, route.op);
        dispatched.run(route.dispatcher, type, route.op);
        EXPECT_EQ(outputs(dispatched), outputs(direct))
            << "type " << type << ", " << set_name(simd);
      }
    }
  }
}

// The encoder list's difference-source members filter like their intra
// partner, add nothing, and read no second input (it is null here).
TEST(LevelKernels, EncoderListMembers) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> sample(-4095, 4095);
  using entry_fn = void (*)(mb_level_context*, uint16_t*);
  // Pairs an intra type with its two encoder entry points. The inter one is listed under the intra
  // type's number because it is looked up by that number with predict_enc.
  struct member {
    uint16_t type;
    entry_fn intra, inter;
  };
  const member members[] = {{23, predict_cell_level23, predict_cell_level23_inter},
                            {28, predict_cell_level28, predict_cell_level28_inter},
                            {29, predict_cell_level29, predict_cell_level29_inter}};
  for (const member& m : members) {
    level_rig rig;
    rig.fill(rig.value, [&](int, int) { return sample(rng); });
    rig.diff = rig.value;
    // The portable intra prediction is the reference for the whole group of checks; the difference
    // plane is a copy of the value plane, so the inter member must reach the same block.
    const block want = rig.run_predict(m.type, false);
    for (entry_fn entry : {m.intra, m.inter}) {
      // The operation chooses the cursor's form: the intra entry gets value bands, the inter one
      // difference bands with the value bands null.
      rig.run(entry, m.type, entry == m.intra ? level_op::predict : level_op::predict_enc);
      EXPECT_EQ(rig.pred_block(), want) << m.type;
    }
    // The same member once more, now fetched from the portable table instead of through its entry
    // point.
    rig.run(level_kernel(m.type, level_op::predict_enc, false), m.type, level_op::predict_enc);
    EXPECT_EQ(rig.pred_block(), want) << m.type;
  }
}

}  // namespace vuk_level_test
