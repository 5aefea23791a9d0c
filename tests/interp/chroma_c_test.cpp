// Worked examples of the portable chroma members, with the saturating
// arithmetic that both kernel sets share.
#include <gtest/gtest.h>

#include "tests/interp/interp_test_util.h"

namespace vuk {
namespace {

using interp_test::example;
using interp_test::plane;

void ramp(plane& p) {
  for (int c = -1; c <= 2; ++c) p.at(0, c) = int16_t(100 * (c + 2));
}
// Period 4 along a row: 32767 where x mod 4 is 0 or 1, -32768 where 2 or 3.
void row_period4(plane& p) {
  for (int y = -8; y < p.rows - 8; ++y)
    for (int x = -8; x < p.cols - 8; ++x) p.at(y, x) = ((x + 8) & 3) < 2 ? 32767 : -32768;
}
void column_period4(plane& p) {
  for (int y = -8; y < p.rows - 8; ++y)
    for (int x = -8; x < p.cols - 8; ++x) p.at(y, x) = ((y + 8) & 3) < 2 ? 32767 : -32768;
}
// Columns -1..2 of every row: outer low, inner high (and the mirror).
void columns_in_high(plane& p) {
  for (int y = -8; y < p.rows - 8; ++y) {
    p.at(y, -1) = p.at(y, 2) = -32768;
    p.at(y, 0) = p.at(y, 1) = 32767;
  }
}
void columns_in_low(plane& p) {
  for (int y = -8; y < p.rows - 8; ++y) {
    p.at(y, -1) = p.at(y, 2) = 32767;
    p.at(y, 0) = p.at(y, 1) = -32768;
  }
}
// Rows -1..2 of every column: -32768, 32767, 32767, -32768.
void rows_in_high(plane& p) {
  for (int x = -8; x < p.cols - 8; ++x) {
    p.at(-1, x) = p.at(2, x) = -32768;
    p.at(0, x) = p.at(1, x) = 32767;
  }
}

std::vector<std::array<int, 3>> row_of(int row, std::vector<int> values) {
  std::vector<std::array<int, 3>> out;
  for (size_t x = 0; x < values.size(); ++x) out.push_back({row, int(x), values[x]});
  return out;
}

const example chroma_examples[] = {
    {"ramp", {true, 0, mc_h_half}, 0, 0, 2, ramp, {{0, 0, 250}}},
    {"ramp", {true, 3, mc_h}, 1, 0, 1, ramp, {{0, 0, 211}}},
    {"ramp", {true, 4, mc_h}, 7, 0, 1, ramp, {{0, 0, 289}}},
    // Rounding: sums -32 and -36.
    {"sum -32", {true, 2, mc_h_half}, 0, 0, 1, [](plane& p) { p.at(0, -1) = 8; }, {{0, 0, 0}}},
    {"sum -36", {true, 2, mc_h_half}, 0, 0, 1, [](plane& p) { p.at(0, -1) = 9; }, {{0, 0, -1}}},
    // Saturated pair sums: 20479 / -20480, where wrapping would give -24577 / 24576.
    {"h_half in high", {true, 1, mc_h_half}, 0, 0, 2, columns_in_high, {{0, 0, 20479}}},
    {"h_half in low", {true, 1, mc_h_half}, 0, 0, 2, columns_in_low, {{0, 0, -20480}}},
    {"h_half period 4",
     {true, 0, mc_h_half},
     0,
     0,
     2,
     row_period4,
     row_of(0, {20479, 0, -20480, 0, 20479, 0, -20480, 0})},
    {"h phase 3 period 4",
     {true, 0, mc_h},
     3,
     0,
     2,
     row_period4,
     row_of(1, {32767, 9215, -32768, -9216, 32767, 9215, -32768, -9216})},
    {"h phase 4 period 4",
     {true, 0, mc_h},
     4,
     0,
     2,
     row_period4,
     row_of(0, {32767, 0, -32768, 0, 32767, 0, -32768, 0})},
    {"v_half period 4",
     {true, 0, mc_v_half},
     0,
     0,
     2,
     column_period4,
     {{0, 0, 20479}, {0, 7, 20479}, {1, 0, 0}, {1, 7, 0}}},
    {"v phase 3 period 4",
     {true, 2, mc_v},
     0,
     3,
     2,
     column_period4,
     {{0, 0, 32767}, {0, 3, 32767}, {1, 0, 9215}, {1, 3, 9215}}},
    // Rounding of the intermediate: row -1 at 9 gives a flat -1 in row 0.
    {"hv_half row -1 at 9",
     {true, 0, mc_hv_half},
     4,
     4,
     2,
     [](plane& p) {
       for (int x = -8; x < p.cols - 8; ++x) p.at(-1, x) = 9;
     },
     {{0, 0, -1}, {0, 7, -1}, {1, 0, 0}, {1, 7, 0}}},
    {"hv_half row -1 at 8",
     {true, 2, mc_hv_half},
     4,
     4,
     1,
     [](plane& p) {
       for (int x = -8; x < p.cols - 8; ++x) p.at(-1, x) = 8;
     },
     {{0, 0, 0}, {0, 3, 0}}},
    // A saturated intermediate: 32767 where wrapping would give -22529.
    {"hv vertical phase 3",
     {true, 0, mc_hv},
     0,
     3,
     2,
     rows_in_high,
     {{0, 0, 32767}, {0, 7, 32767}}},
    {"hv vertical phase 3",
     {true, 4, mc_hv},
     0,
     3,
     1,
     rows_in_high,
     {{0, 0, 32767}, {0, 1, 32767}}},
    {"hv_half in high", {true, 0, mc_hv_half}, 4, 4, 2, columns_in_high, {{0, 0, 20479}}},
    {"hv_half in low", {true, 3, mc_hv_half}, 4, 4, 3, columns_in_low, {{0, 0, -20480}}},
};

// The SIMD members give the same samples: the portable arithmetic is theirs.
TEST(ChromaC, WorkedExamples) {
  for (auto set : {interp_test::kernel_set::portable, interp_test::kernel_set::simd})
    for (const auto& e : chroma_examples) EXPECT_EQ(interp_test::run_example(e, set), "");
}

}  // namespace
}  // namespace vuk
