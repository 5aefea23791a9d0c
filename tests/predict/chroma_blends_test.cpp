// The chroma edge blends: the worked examples of each window size through
// every blend of that size, both edges, both sets and both planes; the 2x2
// sequence against the 32-bit rule; the planes kept apart; the skipped row of
// the horizontal 8x8 blends; the role tables. The harness families
// (chroma_blends_families.cpp) hold every blend to the scalar model on
// generated inputs.
#include "predict/chroma_blends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/predict/blend_test_util.h"

namespace {

using namespace vuk;
using vuk::blendtest::example;

// Lines are listed from the outermost first-side sample to P0, then from Q0
// outward.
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
    {"textured first side: level 1 (far bound 55 fails at distance 2)",
     {1000, 1040, 990, 1010},
     1000,
     1200,
     {1200, 1200, 1200, 1200},
     {1000, 1040, 1014, 1083, 1127, 1150, 1180, 1189}},
    {"first extension 1300: first side level 1",
     {1000, 1000, 1000, 1000},
     1300,
     1200,
     {1200, 1200, 1200, 1200},
     {1000, 1000, 1025, 1028, 1181, 1225, 1210, 1205}},
    // a = 100, far bound 14: second differences of 14 keep level 2, of 15
    // drop to level 1 (the mid bound 19 of 16x16 windows plays no part).
    {"second differences 14 at far bound 14: level 2",
     {1000, 1000, 1000, 1000},
     1014,
     1050,
     {1064, 1064, 1064, 1064},
     {1003, 1005, 1012, 1019, 1045, 1052, 1059, 1061}},
    {"second differences 15 at far bound 14: level 1",
     {1000, 1000, 1000, 1000},
     1015,
     1050,
     {1065, 1065, 1065, 1065},
     {1000, 1000, 1006, 1019, 1046, 1059, 1065, 1065}},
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
    {"first extension 1300", {900, 1000}, 1300, 1200, {1200, 1200}, {925, 1028, 1191, 1213}},
    {"step 3000 to 100", {3000, 3000}, 3000, 100, {100, 100}, {2872, 2616, 484, 228}},
    {"both at most 1: edge limit 0", {-900, 1}, 2000, 3000, {0, 77}, {-900, 1, 0, 77}},
};

// The portable and SIMD 2x2 blends run the SIMD sequence; the shared ones
// the 32-bit rule, which has no limit on the correction.
const std::vector<example> examples2 = {
    {"1000 against 1200", {1000}, 1000, 1200, {1200}, {1069, 1131}},
    {"1 against 1000: no edge limit", {1}, 1, 1000, {1000}, {344, 657}},
    {"100 against 4000: corrections limited", {100}, 100, 4000, {4000}, {1124, 2976}, {1441, 2659}},
    {"4000 against 100: corrections limited", {4000}, 4000, 100, {100}, {2977, 1123}, {2659, 1441}},
    {"extremes", {-32768}, 32767, 32767, {-32768}, {-31744, -31745}, {-26624, -26624}},
};

const std::vector<example>& examples_of(int size) {
  return size == 8 ? examples8 : (size == 4 ? examples4 : examples2);
}

TEST(ChromaBlends, WorkedExamplesInEveryBlend) {
  blendtest::expect_examples_in_every_blend(chroma_blend_members, 2, examples_of);
}

TEST(ChromaBlends, LevelBoundsAgainstTheModel) {
  blendtest::expect_model_on_probes(chroma_blend_members, 2, 200, 23);
}

// Different samples in the two planes: swapping the planes swaps the
// results, and changing one plane leaves the other's result alone.
TEST(ChromaBlends, PlanesAreIndependent) {
  for (const chroma_blend_member& m : chroma_blend_members) {
    const blendcheck::subject s = blendcheck::subject_of(m);
    auto fill = [](blendtest::rig& g, int plane, uint32_t seed) {
      std::mt19937 rng(seed);
      std::uniform_int_distribution<int> any(0, 4095);
      for (auto& v : g.p[plane]) v = int16_t(any(rng));
      for (auto& v : g.q[plane]) v = int16_t(any(rng));
    };
    blendtest::rig ab(s, 2), ba(s, 2), ac(s, 2);
    fill(ab, 0, 1), fill(ab, 1, 2);
    fill(ba, 0, 2), fill(ba, 1, 1);
    fill(ac, 0, 1), fill(ac, 1, 3);
    ab.run(), ba.run(), ac.run();
    EXPECT_EQ(ab.d[0], ba.d[1]) << m.name;
    EXPECT_EQ(ab.d[1], ba.d[0]) << m.name;
    EXPECT_EQ(ab.d[0], ac.d[0]) << m.name;
    EXPECT_NE(ab.d[1], ac.d[1]) << m.name;
  }
}

// The horizontal 8x8 blends start their second prediction one row above its
// extension sample: whatever that row holds, the result is the same.
TEST(ChromaBlends, SkippedRowOfTheSecondPrediction) {
  EXPECT_EQ(blendtest::expect_skipped_row_unread(chroma_blend_members, 2), 5);
}

// The blend the predictors call for each role, window level and set. The
// SIMD predictors of 2x2 windows do their one-half horizontal step with
// blend_chroma2_hedge_sse4's arithmetic, which the table names there.
TEST(ChromaBlends, RoleTables) {
  // Each role's blends at 8-, 4- and 2-level windows, portable then SIMD.
  const blendtest::role_row<chroma_blend_fn> rows[] = {
      {role_hedge_full,
       {blend_chroma8_hedge_full_c, blend_chroma4_hedge_full_c, blend_chroma2_hedge_c},
       {blend_chroma8_hedge_sse4, blend_chroma4_hedge_sse4, blend_chroma2_hedge_sse4}},
      {role_hedge_half,
       {blend_chroma8_hedge_half_c, blend_chroma4_hedge_half_c, blend_chroma2_hedge_c},
       {blend_chroma8_hedge_sse4, blend_chroma4_hedge_sse4, blend_chroma2_hedge_sse4}},
      {role_hedge_right,
       {blend_chroma8_hedge_right_c, blend_chroma4_hedge_right, blend_chroma2_hedge_right},
       {blend_chroma8_hedge_right_sse4, blend_chroma4_hedge_right, blend_chroma2_hedge_right}},
      {role_vedge_full,
       {blend_chroma8_vedge_full_c, blend_chroma4_vedge_full_c, blend_chroma2_vedge_c},
       {blend_chroma8_vedge_full_sse4, blend_chroma4_vedge_sse4, blend_chroma2_vedge_sse4}},
      {role_vedge_half,
       {blend_chroma8_vedge_half_c, blend_chroma4_vedge_half_c, blend_chroma2_vedge_c},
       {blend_chroma8_vedge_half_sse4, blend_chroma4_vedge_sse4, blend_chroma2_vedge_sse4}},
      {role_vedge_bottom,
       {blend_chroma8_vedge_bottom_c, blend_chroma4_vedge_bottom, blend_chroma2_vedge_bottom},
       {blend_chroma8_vedge_bottom_sse4, blend_chroma4_vedge_bottom, blend_chroma2_vedge_bottom}},
  };
  blendtest::expect_role_tables(chroma_blend_roles_c, chroma_blend_roles_sse4, rows);
}

// The member list: 27 blends, each named once, the suffix saying the set.
TEST(ChromaBlends, MemberList) {
  blendtest::expect_member_list(chroma_blend_members, 27, "blend_chroma",
                                {"blend_chroma_strips5", "blend_chroma_strips3"});
}

}  // namespace
