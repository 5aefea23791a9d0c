// The luma edge blends: the worked examples of each window size through every
// blend of that size, both edges and both sets; the saturation points of the
// SIMD arithmetic against the 32-bit rule of the shared blends; the skipped
// row of the horizontal 16x16 and 8x8 blends; the role tables. The harness
// families (luma_blends_families.cpp) hold every blend to the scalar model on
// generated inputs.
#include "predict/luma_blends.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/predict/blend_test_util.h"

namespace {

using namespace vuk;
using vuk::blendtest::example;

// Lines are listed from the outermost first-side sample to P0, then from Q0
// outward.
const std::vector<example> examples16 = {
    {"flat 1000 against flat 1200: both sides level 3",
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
     1000,
     1200,
     {1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200},
     {1001, 1005, 1012, 1023, 1037, 1052, 1066, 1091, 1109, 1134, 1148, 1163, 1177, 1188, 1195,
      1199}},
    {"first extension 1300: first side level 1 at the near bound",
     {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000},
     1300,
     1200,
     {1200, 1200, 1200, 1200, 1200, 1200, 1200, 1200},
     {1000, 1000, 1000, 1000, 1000, 1000, 1025, 1028, 1177, 1233, 1226, 1218, 1211, 1206, 1202,
      1200}},
    {"textured: first side level 2 (far bound fails), second side level 1",
     {1000, 1040, 980, 1030, 990, 1020, 1000, 1010},
     1000,
     1200,
     {1150, 1260, 1170, 1240, 1190, 1230, 1200, 1210},
     {1000, 1040, 980, 1030, 1000, 1039, 1047, 1074, 1088, 1241, 1170, 1240, 1190, 1230, 1200,
      1210}},
    {"step 3000 to 100: differences clipped to 1023",
     {3000, 3000, 3000, 3000, 3000, 3000, 3000, 3000},
     3000,
     100,
     {100, 100, 100, 100, 100, 100, 100, 100},
     {2996, 2976, 2940, 2884, 2812, 2736, 2664, 2536, 564, 436, 364, 288, 216, 160, 124, 104}},
    {"negative samples next to the edge: edge limit 0",
     {30, -70, 90, -50, 10, 0, 20, -50},
     700,
     900,
     {-400, 300, -200, 100, 0, 50, -20, 10},
     {30, -70, 90, -50, 10, 0, 20, -50, -400, 300, -200, 100, 0, 50, -20, 10}},
    {"equal edge differences of 0: nothing moves",
     {1700, 300, 2500, 900, 1200, 4000, 100, 500},
     3000,
     500,
     {3000, 80, 2222, 1500, 60, 3900, 1000, 2000},
     {1700, 300, 2500, 900, 1200, 4000, 100, 500, 3000, 80, 2222, 1500, 60, 3900, 1000, 2000}},
};

const std::vector<example> examples8 = {
    {"flat 1000 against flat 1200: both sides level 2",
     {1000, 1000, 1000, 1000},
     1000,
     1200,
     {1200, 1200, 1200, 1200},
     {1011, 1020, 1050, 1075, 1125, 1150, 1180, 1189}},
    {"step 3000 to 100",
     {3000, 3000, 3000, 3000},
     3000,
     100,
     {100, 100, 100, 100},
     {2944, 2896, 2744, 2616, 484, 356, 204, 156}},
    {"first extension 1300: first side level 1",
     {1000, 1000, 1000, 1000},
     1300,
     1200,
     {1200, 1200, 1200, 1200},
     {1000, 1000, 1025, 1028, 1181, 1225, 1210, 1205}},
    {"far bound 49 met: level 2",
     {1000, 1000, 1000, 1000},
     1049,
     1200,
     {1200, 1200, 1200, 1200},
     {1011, 1020, 1050, 1066, 1134, 1162, 1185, 1192}},
    {"far bound 49 missed by one: level 1",
     {1000, 1000, 1000, 1000},
     1050,
     1200,
     {1200, 1200, 1200, 1200},
     {1000, 1000, 1025, 1067, 1134, 1163, 1185, 1192}},
    {"textured: both sides level 1",
     {1000, 1040, 980, 1010},
     1000,
     1200,
     {1150, 1260, 1170, 1240},
     {1000, 1040, 1004, 1075, 1088, 1241, 1170, 1240}},
    {"second side level 0: only Q0 moves",
     {1000, 1000, 1000, 1000},
     1000,
     1100,
     {1100, 1900, 1100, 1100},
     {1005, 1010, 1025, 1037, 1066, 1900, 1100, 1100}},
    {"second side level 1",
     {1000, 1000, 1000, 1000},
     1000,
     1100,
     {1100, 1150, 1100, 1100},
     {1005, 1010, 1025, 1037, 1063, 1138, 1100, 1100}},
    {"negative samples next to the edge: edge limit 0",
     {100, 200, 300, -50},
     600,
     700,
     {-400, 500, 0, 30},
     {100, 200, 300, -50, -400, 500, 0, 30}},
};

const std::vector<example> examples4 = {
    {"flat 1000 against flat 1200: both sides level 1",
     {1000, 1000},
     1000,
     1200,
     {1200, 1200},
     {1025, 1075, 1125, 1175}},
    {"first extension 1300", {1000, 1000}, 1300, 1200, {1200, 1200}, {1025, 1028, 1191, 1213}},
    {"step 3000 to 100", {3000, 3000}, 3000, 100, {100, 100}, {2872, 2616, 484, 228}},
    {"first side level 0", {200, 1000}, 1000, 1100, {1100, 1100}, {200, 1034, 1063, 1088}},
    {"both at most 1: edge limit 0", {-900, 1}, 2000, 3000, {0, 77}, {-900, 1, 0, 77}},
    // Outside [-8192, 8191] the SIMD arithmetic and the 32-bit rule part.
    // Here the second side's second difference saturates to 0 (level 1;
    // exactly 7232, level 0).
    {"saturated second difference",
     {20500, 20500},
     20500,
     20000,
     {16384, 20000},
     {20437, 20231, 16686, 20128},
     {20437, 20231, 16670, 20000}},
    // Here it saturates to -1 (exactly -32766) and Q0' saturates (exactly
    // 32894, whose low 16 bits are -32642).
    {"saturated output",
     {32767, 32767},
     32767,
     0,
     {32766, 32766},
     {32639, 32543, 32767, 32766},
     {32639, 32543, -32642, 32766}},
};

const std::vector<example>& examples_of(int size) {
  return size == 16 ? examples16 : (size == 8 ? examples8 : examples4);
}

TEST(LumaBlends, WorkedExamplesInEveryBlend) {
  blendtest::expect_examples_in_every_blend(luma_blend_members, 1, examples_of);
}

// Each side's level decides how far the correction reaches: lines whose
// second differences sit on and next to each bound, through every blend.
TEST(LumaBlends, LevelBoundsAgainstTheModel) {
  blendtest::expect_model_on_probes(luma_blend_members, 1, 300, 17);
}

// The horizontal 16x16 and 8x8 blends start their second prediction one row
// above its extension sample: whatever that row holds, the result is the same.
TEST(LumaBlends, SkippedRowOfTheSecondPrediction) {
  EXPECT_EQ(blendtest::expect_skipped_row_unread(luma_blend_members, 1), 12);
}

// The blend the predictors call for each role, window level and set.
TEST(LumaBlends, RoleTables) {
  // Each role's blends at 16-, 8- and 4-level windows, portable then SIMD.
  const blendtest::role_row<luma_blend_fn> rows[] = {
      {role_hedge_full,
       {blend_luma16_hedge_full_c, blend_luma8_hedge_full_c, blend_luma4_hedge_full_c},
       {blend_luma16_hedge_full_sse4, blend_luma8_hedge_sse4, blend_luma4_hedge_sse4}},
      {role_hedge_half,
       {blend_luma16_hedge_half_c, blend_luma8_hedge_half_c, blend_luma4_hedge_half_c},
       {blend_luma16_hedge_half_sse4, blend_luma8_hedge_sse4, blend_luma4_hedge_sse4}},
      {role_hedge_right,
       {blend_luma16_hedge_right_c, blend_luma8_hedge_right_c, blend_luma4_hedge_right},
       {blend_luma16_hedge_right_sse4, blend_luma8_hedge_right_sse4, blend_luma4_hedge_right}},
      {role_vedge_full,
       {blend_luma16_vedge_full_c, blend_luma8_vedge_full_c, blend_luma4_vedge_full_c},
       {blend_luma16_vedge_full_sse4, blend_luma8_vedge_full_sse4, blend_luma4_vedge_sse4}},
      {role_vedge_half,
       {blend_luma16_vedge_half_c, blend_luma8_vedge_half_c, blend_luma4_vedge_half_c},
       {blend_luma16_vedge_half_sse4, blend_luma8_vedge_half_sse4, blend_luma4_vedge_sse4}},
      {role_vedge_bottom,
       {blend_luma16_vedge_bottom_c, blend_luma8_vedge_bottom_c, blend_luma4_vedge_bottom},
       {blend_luma16_vedge_bottom_sse4, blend_luma8_vedge_bottom_sse4, blend_luma4_vedge_bottom}},
  };
  blendtest::expect_role_tables(luma_blend_roles_c, luma_blend_roles_sse4, rows);
}

// The member list: 34 blends, each named once, the suffix saying the set.
TEST(LumaBlends, MemberList) {
  blendtest::expect_member_list(luma_blend_members, 34, "blend_luma", {"blend_luma_strips9"});
}

}  // namespace
