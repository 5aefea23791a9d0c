/*
 * Checks the gap strip predictors at one fixed position, through the kernel calls they make, the
 * samples they write and the blends they use. The first two tests place the cursor, clear the call
 * record, run one strip from a table and compare each recorded call with an expected piece, in
 * order. There the block maps give the units a case reads distinct references, so a source pointer
 * reveals whose motion was used. The third test runs real kernels and compares whole output planes
 * with a row by row prediction. The last compares the blend pointers of both kernel sets.
 */
#include "predict/gap_strips.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/block_maps.h"
#include "pred_test_util.h"

namespace vuk {
namespace {

using predtest::box_plane;
using predtest::call;
using predtest::call_kind;
using predtest::fixture;
using predtest::recorded;

// One expected kernel call: the unit (4x4 units from the cursor) whose
// motion it uses, and the rectangle it predicts relative to the position.
struct piece {
  // Columns come before rows here, while the pairs compared in check_pieces are row first. Keep
  // that in mind when reading or adding table entries.
  int unit_col, unit_row;
  // Counted in samples of the plane the case works on, luma or first chroma. Negative values lie
  // above or left of the position, so {0, -4, 16, 4} is the four rows just above it, 16 wide.
  int col, row, width, rows;
};

// The chroma flag must fit the function called: it selects both the cursor that place() sets and
// the planes the pointers are checked against. The pieces must stand in the order the kernels are
// called.
struct strip_case {
  std::string name;
  bool chroma;
  std::function<void(pred_context*)> call;
  std::vector<piece> pieces;
};

// x = 2, y = 1: luma X = 4, Y = 4, chroma X = 2, Y = 2; unit (1, 1).
std::vector<strip_case> one_vector_cases() {
  // The flag extends a strip up or left while its far end stays put: luma_strip8 grows from rows
  // -4..-1 to -6..-1, and luma_strip4 from rows 0..11 to -4..11. luma_col4x8 takes a second call
  // for its two extra columns, whereas chroma_strip_2_4 makes one call three columns wide.
  return {
      {"luma_strip16x4",
       false,
       [](pred_context* c) { pred_luma_strip16x4(c); },
       {{0, 0, 0, -4, 16, 4}}},
      {"luma_strip8",
       false,
       [](pred_context* c) { pred_luma_strip8(c, 0); },
       {{0, 0, 8, -4, 8, 4}}},
      {"luma_strip8 flag",
       false,
       [](pred_context* c) { pred_luma_strip8(c, 1); },
       {{0, 0, 8, -6, 8, 6}}},
      {"luma_strip4",
       false,
       [](pred_context* c) { pred_luma_strip4(c, 0); },
       {{0, 0, -4, 0, 4, 12}}},
      {"luma_strip4 flag",
       false,
       [](pred_context* c) { pred_luma_strip4(c, 1); },
       {{0, 0, -4, -4, 4, 16}}},
      {"luma_col4x8",
       false,
       [](pred_context* c) { pred_luma_col4x8(c, 0); },
       {{0, 0, -4, 8, 4, 8}}},
      {"luma_col4x8 flag",
       false,
       [](pred_context* c) { pred_luma_col4x8(c, 1); },
       {{0, 0, -4, 8, 4, 8}, {0, 0, -6, 8, 2, 8}}},
      {"luma_strip8x2",
       false,
       [](pred_context* c) { pred_luma_strip8x2(c, 2, 1); },
       {{1, 1, 4, 2, 8, 2}}},
      {"luma_strip4x2",
       false,
       [](pred_context* c) { pred_luma_strip4x2(c, 2, 1); },
       {{1, 1, 8, 2, 4, 2}}},
      {"luma_strip2",
       false,
       [](pred_context* c) { pred_luma_strip2(c, 2, 1, 0); },
       {{1, 1, 2, 4, 2, 6}}},
      {"luma_strip2 flag",
       false,
       [](pred_context* c) { pred_luma_strip2(c, 2, 1, 1); },
       {{1, 1, 2, 2, 2, 8}}},
      {"luma_strip2x4",
       false,
       [](pred_context* c) { pred_luma_strip2x4(c, 2, 1); },
       {{1, 1, 2, 8, 2, 4}}},
      {"chroma_strip8",
       true,
       [](pred_context* c) { pred_chroma_strip8(c); },
       {{0, 0, 0, -2, 8, 2}}},
      {"chroma_strip4",
       true,
       [](pred_context* c) { pred_chroma_strip4(c, 0); },
       {{0, 0, 4, -2, 4, 2}}},
      {"chroma_strip4 flag",
       true,
       [](pred_context* c) { pred_chroma_strip4(c, 1); },
       {{0, 0, 4, -3, 4, 3}}},
      {"chroma_strip2",
       true,
       [](pred_context* c) { pred_chroma_strip2(c, 0); },
       {{0, 0, -2, 0, 2, 6}}},
      {"chroma_strip2 flag",
       true,
       [](pred_context* c) { pred_chroma_strip2(c, 1); },
       {{0, 0, -2, -2, 2, 8}}},
      {"chroma_strip_2_4",
       true,
       [](pred_context* c) { pred_chroma_strip_2_4(c, 0); },
       {{0, 0, -2, 4, 2, 4}}},
      {"chroma_strip_2_4 flag",
       true,
       [](pred_context* c) { pred_chroma_strip_2_4(c, 1); },
       {{0, 0, -3, 4, 3, 4}}},
      {"chroma_row4",
       true,
       [](pred_context* c) { pred_chroma_row4(c, 2, 1); },
       {{1, 1, 2, 1, 4, 1}}},
      {"chroma_row2",
       true,
       [](pred_context* c) { pred_chroma_row2(c, 2, 1); },
       {{1, 1, 4, 1, 2, 1}}},
      {"chroma_col1",
       true,
       [](pred_context* c) { pred_chroma_col1(c, 2, 1, 0); },
       {{1, 1, 1, 2, 1, 3}}},
      {"chroma_col1 flag",
       true,
       [](pred_context* c) { pred_chroma_col1(c, 2, 1, 1); },
       {{1, 1, 1, 1, 1, 4}}},
      {"chroma_col1_first_band",
       true,
       [](pred_context* c) { pred_chroma_col1_first_band(c, 2, 1); },
       {{1, 1, 1, 4, 1, 2}}},
  };
}

// Sides of the two-vector strips, each side's unit and rectangle.
std::vector<strip_case> two_vector_cases() {
  // The two sides overlap where they are blended. luma_edge_strips9 predicts columns 0..8 and
  // 7..15, sharing 7 and 8, and together they cover 16. chroma_edge_strips2 shares three rows,
  // 3..5. With the flag only the first side grows, upwards, so the overlap does not move.
  return {
      {"luma_edge_strips9",
       false,
       [](pred_context* c) { pred_luma_edge_strips9(c); },
       {{0, 0, 0, -4, 9, 4}, {4, 0, 7, -4, 9, 4}}},
      {"luma_edge_strips4",
       false,
       [](pred_context* c) { pred_luma_edge_strips4(c, 0); },
       {{0, 0, -4, 0, 4, 9}, {0, 4, -4, 7, 4, 5}}},
      {"luma_edge_strips4 flag",
       false,
       [](pred_context* c) { pred_luma_edge_strips4(c, 1); },
       {{0, 0, -4, -4, 4, 13}, {0, 4, -4, 7, 4, 5}}},
      {"luma_edge_strips2",
       false,
       [](pred_context* c) { pred_luma_edge_strips2(c, 2, 1); },
       {{1, 1, 4, 2, 5, 2}, {3, 1, 7, 2, 5, 2}}},
      {"luma_edge_strips2x3",
       false,
       [](pred_context* c) { pred_luma_edge_strips2x3(c, 2, 1, 0); },
       {{1, 1, 2, 4, 2, 5}, {1, 3, 2, 7, 2, 3}}},
      {"luma_edge_strips2x3 flag",
       false,
       [](pred_context* c) { pred_luma_edge_strips2x3(c, 2, 1, 1); },
       {{1, 1, 2, 2, 2, 7}, {1, 3, 2, 7, 2, 3}}},
      {"chroma_edge_strips5",
       true,
       [](pred_context* c) { pred_chroma_edge_strips5(c); },
       {{0, 0, 0, -2, 5, 2}, {4, 0, 3, -2, 5, 2}}},
      {"chroma_edge_strips2",
       true,
       [](pred_context* c) { pred_chroma_edge_strips2(c, 0); },
       {{0, 0, -2, 0, 2, 6}, {0, 4, -2, 3, 2, 3}}},
      {"chroma_edge_strips2 flag",
       true,
       [](pred_context* c) { pred_chroma_edge_strips2(c, 1); },
       {{0, 0, -2, -2, 2, 8}, {0, 4, -2, 3, 2, 3}}},
      {"chroma_edge_strips3",
       true,
       [](pred_context* c) { pred_chroma_edge_strips3(c, 2, 1); },
       {{1, 1, 2, 1, 3, 1}, {3, 1, 3, 1, 3, 1}}},
      {"chroma_col1_blend",
       true,
       [](pred_context* c) { pred_chroma_col1_blend(c, 2, 1, 0); },
       {{1, 1, 1, 2, 1, 3}, {1, 3, 1, 3, 1, 2}}},
      {"chroma_col1_blend flag",
       true,
       [](pred_context* c) { pred_chroma_col1_blend(c, 2, 1, 1); },
       {{1, 1, 1, 1, 1, 4}, {1, 3, 1, 3, 1, 2}}},
  };
}

// The position: luma (24, 32), chroma (12, 16); the cursor at unit (6, 8).
constexpr int32_t luma_row = 24, luma_col = 32, unit_row = 6, unit_col = 8;

// Chroma takes half the luma position but the same unit cursor, because the maps are indexed in
// 4x4 luma units: sample (24, 32) and chroma sample (12, 16) both belong to unit (6, 8).
void place(fixture& f, bool chroma) {
  if (chroma)
    f.place_chroma(luma_row / 2, luma_col / 2, unit_row, unit_col);
  else
    f.place_luma(luma_row, luma_col, unit_row, unit_col);
}

// Every unit its own reference, all vectors zero: a call's source plane
// names its unit and its source position is its rectangle.
void mark_units(fixture& f) {
  // Sixteen references repeat over the map, so only the two units of one case need to differ. From
  // the cursor (6, 8), which gets 26 & 15 = 10, the unit four columns on gets 14 and the unit four
  // rows down gets 6. Changing the factor 3 means checking such pairs again, and the same formula
  // in check_pieces.
  for (int32_t r = -1; r < 13; ++r)
    for (int32_t c = -1; c < 17; ++c) f.set_unit(r, c, 0, static_cast<uint8_t>((r * 3 + c) & 15));
}

// A recorded call has no width of its own; it follows from the kernel's class. The single column
// kernel is told apart by its kind and must be handled before the class is used as a table index.
int width_of(const call& c) {
  if (c.kind == call_kind::col1) return 1;
  return c.kind == call_kind::chroma_mc ? mc_chroma_width[c.cls] : mc_luma_width[c.cls];
}

// Set into_output for strips that predict straight into the picture, and clear it for those that
// predict two sides into scratch and blend them afterwards.
void check_pieces(fixture& f, const strip_case& s, bool into_output) {
  SCOPED_TRACE(s.name);
  const std::vector<call> calls = recorded();
  // A fatal check, since the loop below indexes the pieces by call number. It leaves only this
  // function, so the caller still goes on to its next case.
  ASSERT_EQ(calls.size(), s.pieces.size());
  const int k = s.chroma ? 1 : 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    const call& c = calls[i];
    const piece& p = s.pieces[i];
    SCOPED_TRACE(i);
    // Recomputes what mark_units stored for the piece's unit. For luma_strip8x2 the unit is (7,
    // 9), giving 30 & 15 = 14.
    const int ref = ((unit_row + p.unit_row) * 3 + unit_col + p.unit_col) & 15;
    const box_plane& src = f.refs[k][static_cast<size_t>(ref)];
    // Must hold before the position is worked out, as a row and column mean something only for a
    // pointer into this plane. A strip that used the wrong unit's motion fails here.
    ASSERT_TRUE(src.holds(c.src[0]));
    const int32_t row0 = s.chroma ? luma_row / 2 : luma_row,
                  col0 = s.chroma ? luma_col / 2 : luma_col;
    // With zero vectors the source rectangle is the predicted one: luma_strip8x2 has to read from
    // row 26, column 36.
    EXPECT_EQ(src.place(c.src[0]), std::make_pair(row0 + p.row, col0 + p.col));
    if (s.chroma) {
      // Both chroma planes have to be read at the same offset from their origins, so checking the
      // first plane's position covers the second.
      EXPECT_EQ(c.src[1] - f.refs[2][static_cast<size_t>(ref)].origin, c.src[0] - src.origin);
    }
    EXPECT_EQ(width_of(c), p.width);
    EXPECT_EQ(c.rows, p.rows);
    if (into_output) {
      EXPECT_EQ(f.out[static_cast<size_t>(k)].place(c.dst[0]),
                std::make_pair(row0 + p.row, col0 + p.col));
      if (s.chroma) {
        EXPECT_EQ(c.dst[1] - f.out[2].origin, c.dst[0] - f.out[1].origin);
      }
    } else {
      // Where a side lies within scratch is left open; only its start has to be inside the buffer.
      // The blended result is checked by the sample comparison further down.
      EXPECT_GE(c.dst[0], f.ctx->scratch);
      EXPECT_LT(c.dst[0], f.ctx->scratch + pred_scratch_samples);
    }
  }
}

TEST(GapStrips, OneVectorStripsPredictTheirRectanglesWithTheirUnit) {
  for (int s = 0; s < 2; ++s) {
    fixture f(96, 64, predtest::recording_set(s));
    mark_units(f);
    for (const strip_case& c : one_vector_cases()) {
      place(f, c.chroma);
      // Calls pile up in the shared record, so it is emptied right before the strip runs;
      // otherwise the count would include the previous case.
      recorded().clear();
      c.call(f.ctx.get());
      check_pieces(f, c, true);
    }
  }
}

TEST(GapStrips, TwoVectorStripsPredictTheirSidesWithTheirUnits) {
  fixture f(96, 64, predtest::recording_set(0));
  mark_units(f);
  for (const strip_case& c : two_vector_cases()) {
    place(f, c.chroma);
    recorded().clear();
    c.call(f.ctx.get());
    check_pieces(f, c, false);
  }
}

// With one motion on both sides a two-vector strip is the plain prediction
// of its area (the blend of equal sides changes nothing): copies and blends
// land on the strip's samples and nowhere else.
TEST(GapStrips, TwoVectorStripsOfOneMotionEqualTheDirectPrediction) {
  struct area {
    int col, row, width, rows;
  };
  const std::vector<std::pair<strip_case, area>> cases = [] {
    const auto two = two_vector_cases();
    const area areas[] = {{0, -4, 16, 4}, {-4, 0, 4, 12}, {-4, -4, 4, 16}, {4, 2, 8, 2},
                          {2, 4, 2, 6},   {2, 2, 2, 8},   {0, -2, 8, 2},   {-2, 0, 2, 6},
                          {-2, -2, 2, 8}, {2, 1, 4, 1},   {1, 2, 1, 3},    {1, 1, 1, 4}};
    std::vector<std::pair<strip_case, area>> v;
    // Areas are matched to cases by index alone, and the loop runs to the number of cases. A case
    // added to or moved in two_vector_cases needs its area at the same place here.
    for (size_t i = 0; i < two.size(); ++i) v.push_back({two[i], areas[i]});
    return v;
  }();
  for (int s = 0; s < 2; ++s) {
    // Both sets are held to the same expected samples, which come from the portable kernels, so
    // the SSE4 run also checks that its kernels agree with those.
    fixture f(96, 64, s ? &pred_kernels_sse4 : &pred_kernels_c);
    std::mt19937 rng(3);
    f.fill_refs(rng, 0, 4095);
    for (int32_t r = -1; r < 13; ++r)
      for (int32_t c = -1; c < 17; ++c) f.set_unit(r, c, pack_mv(-7, 13), 2);
    for (const auto& [c, a] : cases) {
      SCOPED_TRACE(c.name);
      const int k = c.chroma ? 1 : 0;
      const int32_t row0 = c.chroma ? luma_row / 2 : luma_row,
                    col0 = c.chroma ? luma_col / 2 : luma_col;
      // Refilled for each case so that nothing written by the last one remains. The value -1 lies
      // outside the references' range of 0..4095.
      f.fill_out(-1);
      place(f, c.chroma);
      c.call(f.ctx.get());
      for (int plane = k; plane < (c.chroma ? 3 : 1); ++plane) {
        box_plane& out = f.out[static_cast<size_t>(plane)];
        box_plane want = out;
        want.fill_value(-1);
        const box_plane& ref = f.refs[static_cast<size_t>(plane)][2];
        // The expected area is built one row per call, which is why the destination stride can be
        // 0 and any area height works.
        for (int32_t r = 0; r < a.rows; ++r) {
          const int32_t y = row0 + a.row + r, x = col0 + a.col;
          int16_t* d = &want.at(y, x);
          if (c.chroma) {
            // -7, 13 quarter luma = eighth chroma: integer -1 / 1, fraction 1 / 5.
            const int16_t* src = ref.origin + (y + 1) * ref.pitch + x - 1;
            const int mcase = chroma_mc_case[5][1];
            // The chroma kernels write two planes at once. The second result is discarded here,
            // because each chroma plane has its own turn in the plane loop; eight samples hold the
            // widest chroma area.
            int16_t other[8];
            if (a.width == 1)
              mc_chroma_col1(src, d, src, other, ref.pitch, 0, 1, 5, 1);
            else
              mc_chroma_kernels_c.kernel[4 - (a.width == 4   ? 2
                                              : a.width == 8 ? 4
                                                             : 0)][mcase](src, d, src, other,
                                                                          ref.pitch, 0, 1, 5, 1);
          } else {
            // The vector -7, 13 in quarter samples splits into whole steps -2 and 3 with a
            // fraction of 1 each: -7 = -2 * 4 + 1 and 13 = 3 * 4 + 1.
            const int16_t* src = ref.origin + (y + 3) * ref.pitch + x - 2;
            const int cls = a.width == 16 ? 0 : a.width == 8 ? 2 : a.width == 4 ? 4 : 6;
            mc_luma_kernels_c.kernel[cls][luma_mc_case[1][1]](src, d, ref.pitch, 0, 1, 1, 1);
          }
        }
        // Compares the whole allocation, not just the strip, so a stray write anywhere in the
        // plane, its border included, fails the case.
        EXPECT_EQ(out.mem, want.mem) << "plane " << plane;
      }
    }
  }
}

// Both sets blend the strips with the one shared member of each kind.
TEST(GapStrips, BothSetsHoldTheSharedStripBlends) {
  // The order is the strip kind that indexes the tables of a set: the long horizontal strip, the
  // long vertical one, then the two short ones.
  const luma_blend_fn luma[4] = {blend_luma_strips9, blend_luma8_hedge_right,
                                 blend_luma8_vedge_rows2, blend_luma4_hedge_right};
  const chroma_blend_fn chroma[4] = {blend_chroma_strips5, blend_chroma4_hedge_right,
                                     blend_chroma_strips3, blend_chroma2_hedge_right};
  for (const pred_kernel_set* set : {&pred_kernels_c, &pred_kernels_sse4})
    for (int k = 0; k < 4; ++k) {
      // Compares addresses, so a set with its own blend fails even if that blend gives equal
      // samples.
      EXPECT_EQ(set->luma_strip_blends[k], luma[k]) << k;
      EXPECT_EQ(set->chroma_strip_blends[k], chroma[k]) << k;
    }
}

}  // namespace
}  // namespace vuk
