// The 16-bit helpers and sym_filter_sat16 against a scalar model written with
// 64-bit sums and explicit clamps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "transform/cell_arith.h"

namespace {

using namespace vuk;

TEST(CellArith, SaturateWrapAndMagnitude) {
  struct row {
    int32_t v;
    int16_t sat, wrap;
  };
  // Each row gives an input, its clamped value and its low 16 bits read as signed: 40000 clamps to
  // 32767 and wraps to 40000 - 65536 = -25536, while 65536 wraps to 0.
  const row rows[] = {
      {0, 0, 0},
      {32767, 32767, 32767},
      {32768, 32767, -32768},
      {40000, 32767, -25536},
      {-32768, -32768, -32768},
      {-32769, -32768, 32767},
      {-40000, -32768, 25536},
      {65536, 32767, 0},
  };
  for (const row& r : rows) {
    EXPECT_EQ(sat16(r.v), r.sat) << r.v;
    EXPECT_EQ(wrap16(r.v), r.wrap) << r.v;
  }
  EXPECT_EQ(mag16(0), 0);
  EXPECT_EQ(mag16(-1), 1);
  EXPECT_EQ(mag16(32767), 32767);
  EXPECT_EQ(mag16(-32767), 32767);
  // The one magnitude that does not fit int16_t, so the result type must be unsigned or wider.
  EXPECT_EQ(mag16(-32768), 32768);
}

TEST(CellArith, EdgeTapsAreTheShortTapsPlusTheZeroGainCorrection) {
  // The centre counts once and each distance twice: -6 + 2 * (6 + 1 - 6 + 2) = 0. Both edge sets
  // therefore have the same sum, and a flat line the same gain.
  const int32_t correction[5] = {-6, 6, 1, -6, 2};  // centre, then distances 1..4
  EXPECT_EQ(edge_taps9.centre, edge_taps5.centre + correction[0]);
  EXPECT_EQ(edge_taps9.dist[0], edge_taps5.dist[0] + correction[1]);
  EXPECT_EQ(edge_taps9.dist[1], edge_taps5.dist[1] + correction[2]);
  // The five-tap set has no tap at distances 3 and 4, so the correction stands there alone.
  EXPECT_EQ(edge_taps9.dist[2], correction[3]);
  EXPECT_EQ(edge_taps9.dist[3], correction[4]);
}

// The model: pair sums clamp, the weighted sum is exact, the shifted result clamps.
template <int N>
int16_t model_filter(const std::vector<int16_t>& line, int centre, const sym_taps<N>& t, int round,
                     int shift) {
  auto clamp16 = [](int64_t v) { return std::clamp<int64_t>(v, -32768, 32767); };
  int64_t acc = int64_t{t.centre} * line[centre] + round;
  for (int k = 1; k <= N; ++k)
    acc += t.dist[k - 1] * clamp16(int64_t{line[centre - k]} + line[centre + k]);
  // Clamping comes before the cast, which would otherwise wrap. The shift rounds towards minus
  // infinity, so round must already be in acc.
  return static_cast<int16_t>(clamp16(acc >> shift));
}

template <int N>
void expect_filter_matches_model(const sym_taps<N>& taps, int round, int shift) {
  std::mt19937 rng(1234);
  // These values sit on both sides of the pair clamp: 16383 + 16384 = 32767 just fits, 16384 +
  // 16384 = 32768 does not, and -16384 twice gives exactly -32768.
  const int16_t extremes[] = {-32768, -32767, -16384, -1, 0, 1, 16383, 16384, 32767};
  // pick has to span the indices of extremes: nine entries, so 0 to 8.
  std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 8), mode(0, 2);
  std::vector<int16_t> line(2 * N + 1);
  for (int run = 0; run < 20000; ++run) {
    const int m = mode(rng);
    // Mode 0 draws from the full range, mode 1 from the extremes, and mode 2 divides by 8 to stay
    // within -4096..4095, where no pair sum clamps.
    for (auto& v : line)
      v = static_cast<int16_t>(m == 0 ? any(rng) : (m == 1 ? extremes[pick(rng)] : any(rng) / 8));
    // A failure leaves this helper only, so the caller still goes on to its next tap set.
    ASSERT_EQ(sym_filter_sat16(&line[N], 1, taps, round, shift),
              model_filter(line, N, taps, round, shift))
        << "run " << run;
  }
}

TEST(CellArith, SymFilterMatchesTheModelOnRandomAndSaturatingLines) {
  expect_filter_matches_model(level_taps5, 32, 6);
  expect_filter_matches_model(level_taps5, 128, 8);
  expect_filter_matches_model(edge_taps5, 32, 6);
  expect_filter_matches_model(edge_taps9, 32, 6);
  expect_filter_matches_model(edge_taps9, 128, 8);
}

TEST(CellArith, SymFilterSaturatesPairSumsAndResults) {
  // 30000 + 30000 clamps to 32767 before the tap applies.
  const int16_t line[5] = {0, 30000, 0, 30000, 0};
  // With the clamp this is 1048576 >> 6 = 16384; an unclamped pair of 60000 would give 30000.
  EXPECT_EQ(sym_filter_sat16(&line[2], 1, level_taps5, 32, 6), (32 * 32767 + 32) >> 6);
  const int16_t high[5] = {32767, 32767, 32767, 32767, 32767};
  EXPECT_EQ(sym_filter_sat16(&high[2], 1, level_taps5, 32, 6), 32767);  // 53246 clamps
  const int16_t low[5] = {-32768, -32768, -32768, -32768, -32768};
  EXPECT_EQ(sym_filter_sat16(&low[2], 1, level_taps5, 32, 6), -32768);
  // Arithmetic shift: -33 + 32 = -1, >> 6 gives -1.
  const int16_t neg[5] = {0, 0, -1, 0, 0};
  // Division towards zero would give 0 here, so the case tells a shift from a division.
  const sym_taps<2> unit{33, {0, 0}};
  EXPECT_EQ(sym_filter_sat16(&neg[2], 1, unit, 32, 6), -1);
  // The step reaches samples `step` elements apart.
  const int16_t strided[9] = {-8, 9, 32, 9, 80, 9, 32, 9, -8};
  // Round 0 and shift 0 leave the bare weighted sum, 6400 + 2048 + 128 = 8576; the 9s at the odd
  // indices must not enter it.
  EXPECT_EQ(sym_filter_sat16(&strided[4], 2, level_taps5, 0, 0), 80 * 80 + 32 * 64 - 8 * -16);
}

// A flat window through a vertical stage (round 32, shift 6) and a
// horizontal stage (round 128, shift 8) of the same taps.
template <int N>
int16_t flat_two_stage(int16_t v, const sym_taps<N>& taps) {
  const std::vector<int16_t> line(2 * N + 1, v);
  // Each position of a flat line filters to the same value, so one result fills the whole input of
  // the second stage.
  const std::vector<int16_t> mid(2 * N + 1, sym_filter_sat16(&line[N], 1, taps, 32, 6));
  return sym_filter_sat16(&mid[N], 1, taps, 128, 8);
}

TEST(CellArith, FlatWindowsPassUnchangedUntilSaturationActs) {
  // The taps sum to 76 + 2 * (38 - 8 - 6 + 2) = 128, so the first stage doubles a flat value and
  // the second halves it.
  const sym_taps<4> nine{76, {38, -8, -6, 2}};
  for (int v : {-8192, -4095, -1, 0, 1, 2048, 4095, 8192}) {
    EXPECT_EQ(flat_two_stage(int16_t(v), level_taps5), v);
    EXPECT_EQ(flat_two_stage(int16_t(v), edge_taps9), v);
    EXPECT_EQ(flat_two_stage(int16_t(v), nine), v);
  }
  struct row {
    int16_t v;
    int16_t five, nine;
  };
  // 8193 leaves the first stage as 16386, and a pair sum of 32772 then clamps to 32767. The second
  // stage gives (80 * 16386 + 24 * 32767 + 128) >> 8 = 8193 with five taps, but (76 * 16386 + 26 *
  // 32767 + 128) >> 8 = 8192 with nine.
  const row rows[] = {{8193, 8193, 8192}, {32767, 13312, 13056}, {-32768, -13312, -13056}};
  for (const row& r : rows) {
    EXPECT_EQ(flat_two_stage(r.v, level_taps5), r.five) << r.v;
    EXPECT_EQ(flat_two_stage(r.v, nine), r.nine) << r.v;
  }
}

}  // namespace
