// Worked examples of the portable luma members, with the saturating
// arithmetic that both kernel sets share.
#include <gtest/gtest.h>

#include "tests/interp/interp_test_util.h"

namespace vuk {
namespace {

using interp_test::example;
using interp_test::plane;

// Each sample at the extreme of its tap's sign: -32768, 32767, -32768, 32767,
// 32767, -32768, 32767, -32768 over the offsets -3..+4.
constexpr int16_t extremes8[8] = {-32768, 32767, -32768, 32767, 32767, -32768, 32767, -32768};

void row_extremes(plane& p) {
  for (int k = 0; k < 8; ++k) p.at(0, k - 3) = extremes8[k];
}
void column_extremes(plane& p) {
  for (int k = 0; k < 8; ++k) p.at(k - 3, 0) = extremes8[k];
}
void two_column_extremes(plane& p) {
  for (int k = 0; k < 8; ++k) p.at(k - 3, 0) = p.at(k - 3, 1) = extremes8[k];
}
// Column A = (-16384, 16384, -16384, 16384, 16384, -16384, 16384, -16384) over
// rows -3..4 in columns -2, 0, 1, 3; its negation in columns -3, -1, 2, 4.
void columns_a_and_b(plane& p) {
  for (int k = 0; k < 8; ++k) {
    const int a = extremes8[k] < 0 ? -16384 : 16384;
    for (int c : {-2, 0, 1, 3}) p.at(k - 3, c) = int16_t(a);
    for (int c : {-3, -1, 2, 4}) p.at(k - 3, c) = int16_t(-a);
  }
}

const example luma_examples[] = {
    // Rounding at the halves: one sample at offset +4 (tap -1) gives the sum -v.
    {"sum -129", {false, 2, mc_h}, 1, 0, 2, [](plane& p) { p.at(0, 4) = 129; }, {{0, 0, -1}}},
    {"sum -128", {false, 2, mc_h}, 1, 0, 2, [](plane& p) { p.at(0, 4) = 128; }, {{0, 0, 0}}},
    {"sum 127", {false, 2, mc_h}, 1, 0, 2, [](plane& p) { p.at(0, 4) = -127; }, {{0, 0, 0}}},
    {"sum 128", {false, 2, mc_h}, 1, 0, 2, [](plane& p) { p.at(0, 4) = -128; }, {{0, 0, 1}}},
    // Saturated pair sums: 26623, where a wrapping sum would give -12289.
    {"h_half extremes", {false, 0, mc_h_half}, 0, 0, 2, row_extremes, {{0, 0, 26623}}},
    {"h_half extremes", {false, 2, mc_h_half}, 0, 0, 3, row_extremes, {{0, 0, 26623}}},
    {"v_half extremes", {false, 1, mc_v_half}, 0, 0, 2, column_extremes, {{0, 0, 26623}}},
    // A general phase is never folded: phase 2 unfolded saturates the result.
    {"h phase 2 extremes", {false, 4, mc_h}, 2, 0, 1, row_extremes, {{0, 0, 32767}}},
    {"h phase 1 extremes", {false, 0, mc_h}, 1, 0, 2, row_extremes, {{0, 0, 32767}}},
    {"v phase 1 extremes", {false, 3, mc_v}, 0, 1, 2, column_extremes, {{0, 0, 32767}}},
    // The intermediate is rounded before the second pass.
    {"single 1",
     {false, 2, mc_hv_half},
     0,
     0,
     2,
     [](plane& p) { p.at(0, 0) = 1; },
     {{0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}},
    // Vertical pass first: intermediates 277 and -78 at column 0.
    {"single 1000",
     {false, 0, mc_hv},
     1,
     3,
     2,
     [](plane& p) { p.at(0, 0) = 1000; },
     {{0, 0, 247}, {0, 1, -39}, {1, 0, -69}, {1, 1, 11}}},
    {"single 1000",
     {false, 6, mc_hv},
     1,
     3,
     2,
     [](plane& p) { p.at(0, 0) = 1000; },
     {{0, 0, 247}, {0, 1, -39}, {1, 0, -69}, {1, 1, 11}}},
    // Saturated intermediates: 26623 instead of a wrapped -12289.
    {"hv_half column extremes",
     {false, 2, mc_hv_half},
     0,
     0,
     2,
     column_extremes,
     {{0, 0, 16327}, {0, 1, -3952}}},
    {"hv_half two columns", {false, 0, mc_hv_half}, 0, 0, 2, two_column_extremes, {{0, 0, 20095}}},
    {"hv_half two columns", {false, 5, mc_hv_half}, 0, 0, 3, two_column_extremes, {{0, 0, 20095}}},
    // Intermediates 26623 / -26624; the h_vhalf result saturates, the hv_half
    // pair sums saturate.
    {"h_vhalf A/B", {false, 0, mc_h_vhalf}, 1, 0, 2, columns_a_and_b, {{0, 0, 32767}}},
    {"h_vhalf A/B", {false, 4, mc_h_vhalf}, 1, 2, 1, columns_a_and_b, {{0, 0, 32767}}},
    {"hv_half A/B", {false, 1, mc_hv_half}, 0, 0, 2, columns_a_and_b, {{0, 0, 26623}}},
};

// The SIMD members give the same samples: the portable arithmetic is theirs.
TEST(LumaC, WorkedExamples) {
  for (auto set : {interp_test::kernel_set::portable, interp_test::kernel_set::simd})
    for (const auto& e : luma_examples) EXPECT_EQ(interp_test::run_example(e, set), "");
}

// mx = 0 (and mx = my = 0 for hv) reproduces the source, extremes included.
TEST(LumaC, PhaseZeroReproducesTheSource) {
  for (int r = 0; r < mc_luma_class_count; ++r) {
    for (int c : {mc_h, mc_v, mc_hv}) {
      example e{"phase 0", {false, r, c}, 0, 0, 3, row_extremes, {}};
      for (int k = 0; k < 8; ++k)
        if (k - 3 >= 0 && k - 3 < mc_luma_width[r]) e.expect.push_back({0, k - 3, extremes8[k]});
      EXPECT_EQ(interp_test::run_example(e), "");
      EXPECT_EQ(interp_test::run_example(e, interp_test::kernel_set::simd), "");
    }
  }
}

}  // namespace
}  // namespace vuk
