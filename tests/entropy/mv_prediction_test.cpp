/*
 * Checks motion vector candidates against hand-worked numbers: first the reciprocal table behind
 * the scaling, then the predictors over a table of small neighbourhoods, then the scaling function
 * alone. Each candidate case plants a few vectors and reference indices in the maps of a current
 * and a previous field, enters one superblock in the top superblock row, runs the temporal
 * predictor and the spatial one that fits the partition's neighbours, and compares five
 * candidates. The state has to get its geometry, regions and fields before the superblock is
 * entered, because the map pointers used afterwards are relative to that superblock.
 */
#include "entropy/mv_prediction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/entropy/side_info_rig.h"

namespace vuk {
namespace {

TEST(MvScaleTable, SpotValues) {
  // Entry 0 has no quotient, so only this list pins it; it equals entry 1, which makes an age of 0
  // scale like an age of 1.
  const std::pair<uint32_t, uint32_t> spots[] = {{0, 16384}, {1, 16384}, {2, 8192}, {3, 5461},
                                                 {4, 4096},  {5, 3277},  {6, 2731}, {7, 2341},
                                                 {8, 2048},  {200, 82},  {255, 64}};
  for (const auto& [i, v] : spots) EXPECT_EQ(mv_scale_table[i], v) << i;
  // Every entry is the nearest integer to 16384 / i.
  for (int64_t i = 1; i < 256; ++i) {
    // Signed, since the rounded entry can lie on either side: 3 * 5461 is 1 below 16384, 5 * 3277
    // is 1 above.
    const int64_t error = int64_t{mv_scale_table[static_cast<size_t>(i)]} * i - 16384;
    // An error of at most half a unit in the entry, multiplied by 2i to stay in integers. For i =
    // 255, 64 * 255 = 16320 is off by 64, and 128 <= 255 holds.
    EXPECT_LE(2 * std::abs(error), i) << i;
  }
}

// ---- The candidate table ------------------------------------------------------

// A unit's motion, relative to the superblock's top-left unit.
struct unit_motion {
  int32_t x, y;
  int16_t vx, vy;
  // Selects an entry of the age list of the field it is stored in. Previous-field cases may set
  // upper bits too: 0x12 then counts as index 2.
  uint8_t ref;
};

// Picks which spatial predictor the test calls; the predictors are not asked to find out for
// themselves which neighbours exist.
enum class spatial { none, left, top, both };

// The partition: in a 176x144 picture (three superblock columns, the last
// 12 units wide), its superblock column, (x, y), w x h, its reference index
// and the neighbours it has.
struct partition_at {
  // x and y count units inside the superblock, not in the picture.
  int32_t sb_col, x, y, w, h;
  uint8_t ref;
  spatial a;
};

// The wanted vectors stand in candidate index order: left, above, colocated, right, combined. The
// initialisers below are positional, so a new field in the middle would shift them all.
struct candidate_case {
  std::string name;
  partition_at p;
  std::vector<uint32_t> cur_ages, prev_ages;  // from index 0; the rest stay 1
  std::vector<unit_motion> current, previous;
  side_info_vector want[candidate_count];
};

const side_info_vector zero{0, 0};

// Neighbours are listed in the order they are tried: the middle one, then the one at row or column
// 0, and for above also the above-left unit. For the temporal pair the centre is at row y + h/2
// and the right unit at y + 3h/4, so h = 8 from row 0 gives rows 4 and 6. Units with a
// non-matching reference are planted to show that they are passed over or scaled.
const std::vector<candidate_case> candidate_cases = {
    {"scaled left: (-3, 5) of age 2 to age 1 gives (-1, 3)",
     {0, 4, 4, 2, 2, 0, spatial::left},
     {1, 2},
     {},
     {{3, 5, -3, 5, 1}, {3, 4, 7, 7, 1}},
     {},
     {{-1, 3}, {-1, 3}, zero, zero, {-1, 3}}},
    {"combined rounds half up: (1, -1) and (2, -2) give (2, -1)",
     {0, 4, 4, 4, 4, 0, spatial::both},
     {},
     {},
     {{3, 6, 1, -1, 0}, {6, 3, 2, -2, 0}, {3, 3, 9, 9, 1}},
     {},
     {{1, -1}, {2, -2}, zero, zero, {2, -1}}},
    {"left row h/2 before row 0; above column w/2 before column 0",
     {0, 4, 4, 4, 4, 0, spatial::both},
     {},
     {},
     {{3, 6, 5, 5, 0}, {3, 4, 1, 2, 0}, {6, 3, 6, 6, 0}, {4, 3, 3, 4, 0}, {3, 3, 9, 9, 1}},
     {},
     {{5, 5}, {6, 6}, zero, zero, {6, 6}}},
    {"row 0 and column 0 when the middle ones have another reference",
     {0, 4, 4, 4, 4, 0, spatial::both},
     {},
     {},
     {{3, 6, 5, 5, 1}, {3, 4, 1, 2, 0}, {6, 3, 6, 6, 1}, {4, 3, 3, 4, 0}, {3, 3, 9, 9, 1}},
     {},
     {{1, 2}, {3, 4}, zero, zero, {2, 3}}},
    {"the above-left unit: above and combined take it",
     {0, 4, 4, 4, 4, 2, spatial::both},
     {},
     {},
     {{3, 6, 5, 5, 2}, {6, 3, 6, 6, 1}, {4, 3, 7, 7, 1}, {3, 3, -8, 12, 2}},
     {},
     {{5, 5}, {-8, 12}, zero, zero, {-8, 12}}},
    {"only left scaled: left and combined take the above",
     {0, 4, 4, 4, 4, 0, spatial::both},
     {1, 2},
     {},
     {{3, 6, 40, 40, 1}, {3, 4, 40, 40, 1}, {6, 3, 6, -6, 0}, {3, 3, 9, 9, 1}},
     {},
     {{6, -6}, {6, -6}, zero, zero, {6, -6}}},
    {"both scaled: the rounded mean of the scaled ones",
     {0, 4, 4, 4, 4, 0, spatial::both},
     {1, 2, 4},
     {},
     {{3, 6, 9, 4, 1}, {3, 4, 0, 0, 2}, {6, 3, -5, 8, 2}, {4, 3, 0, 0, 1}, {3, 3, 1, 1, 1}},
     {},
     // (9, 4) at age 2 -> (5, 2); (-5, 8) at age 4 -> (-1, 2); mean (2, 2).
     {{5, 2}, {-1, 2}, zero, zero, {2, 2}}},
    {"only above: top_only ignores the above-left unit",
     {0, 4, 4, 2, 2, 1, spatial::top},
     {1, 1, 2},
     {},
     {{5, 3, 4, 8, 2}, {4, 3, 0, 0, 2}, {3, 3, 100, 100, 1}},
     {},
     // (4, 8) at age 2 to age 1: s = 128, (2, 4).
     {{2, 4}, {2, 4}, zero, zero, {2, 4}}},
    {"equal ages, other index: spatial still scaled, (256, 0) at age 255 gives (255, 0)",
     {0, 4, 4, 2, 2, 0, spatial::left},
     {255, 255},
     {255, 255},
     {{3, 5, 256, 0, 1}, {3, 4, 256, 0, 1}},
     {{5, 5, 256, 0, 1}},
     {{255, 0}, {255, 0}, {256, 0}, {0, 0}, {255, 0}}},
    {"1x1 partition: L = L0, T = T0, right sample at (x + 1, y)",
     {0, 6, 6, 1, 1, 0, spatial::both},
     {},
     {},
     {{5, 6, 3, 3, 0}, {6, 5, 5, 5, 0}, {5, 5, 9, 9, 1}},
     {{6, 6, 11, 12, 0}, {7, 6, 13, 14, 0}, {7, 5, 99, 99, 0}},
     {{3, 3}, {5, 5}, {11, 12}, {13, 14}, {4, 4}}},
    {"no neighbours: the temporal candidates still come from the previous field",
     {0, 0, 0, 4, 4, 0, spatial::none},
     {},
     {},
     {},
     {{2, 2, -7, 3, 0}, {4, 3, 8, -2, 0}},
     {zero, zero, {-7, 3}, {8, -2}, zero}},
    {"centre of another age, no right unit: both scaled from the centre",
     {2, 8, 0, 4, 8, 0, spatial::none},
     {2},
     {1, 4},
     {},
     {{10, 4, 6, -6, 1}},
     // age 4 to age 2: s = 128, (3, -3).
     {zero, zero, {3, -3}, {3, -3}, zero}},
    {"right unit of the clipped last superblock: x + w = sb_width, none to the right",
     {2, 8, 0, 4, 8, 0, spatial::none},
     {},
     {},
     {},
     {{10, 4, 6, 7, 0}, {12, 6, 50, 50, 0}},
     {zero, zero, {6, 7}, {6, 7}, zero}},
    {"right unit of a superblock with one to its right: read in the next superblock",
     {1, 12, 0, 4, 8, 0, spatial::none},
     {},
     {},
     {},
     {{14, 4, 6, 7, 0}, {16, 6, 50, 51, 0}},
     {zero, zero, {6, 7}, {50, 51}, zero}},
    {"centre of another age, right unit of the same: both the right one unscaled",
     {1, 12, 0, 4, 8, 0, spatial::none},
     {3},
     {1, 6, 3},
     {},
     {{14, 4, 6, 7, 1}, {16, 6, 50, 51, 2}},
     {zero, zero, {50, 51}, {50, 51}, zero}},
    {"centre equal, right of another age: the right one scaled",
     {1, 12, 0, 4, 8, 0, spatial::none},
     {2},
     {2, 4},
     {},
     {{14, 4, 6, 7, 0}, {16, 6, 40, -40, 1}},
     {zero, zero, {6, 7}, {20, -20}, zero}},
    {"both of other ages: each scaled from its own",
     {1, 12, 0, 4, 8, 0, spatial::none},
     {2},
     {1, 4, 1},
     {},
     {{14, 4, 6, -6, 1}, {16, 6, 40, -40, 2}},
     {zero, zero, {3, -3}, {80, -80}, zero}},
    {"previous indices are masked to 15 before the age list",
     {1, 12, 0, 4, 8, 0, spatial::none},
     {2},
     {1, 1, 2},
     {},
     {{14, 4, 6, -6, 0x12}, {16, 6, 40, -40, 0xF0}},
     {zero, zero, {6, -6}, {80, -80}, zero}},
};

void store(test::side_info_fields& f, int field, int32_t sb_col, const unit_motion& u) {
  const block_map_geometry g = get_block_map_geometry(f.width, f.height);
  // Superblocks are 16 units wide, and x may run past that: x = 16 in column 1 lands on the first
  // unit of column 2. No superblock row enters the sum, so every case lies in row 0.
  const int64_t at = int64_t{u.y} * g.stride[0] + sb_col * 16 + u.x;
  f.maps[field].vector_map[at] = pack_mv(u.vx, u.vy);
  f.maps[field].reference_map[at] = u.ref;
}

TEST(MvPrediction, CandidateTable) {
  for (const candidate_case& c : candidate_cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_unique<side_info_state>();
    set_side_info_geometry(*s, 176, 144);
    split_side_info_regions(*s, 0, 1);
    test::side_info_fields f(176, 144);
    // With all ages at 1 the scaling is exact, so only the ages a case lists can change a vector.
    for (int field = 0; field < 2; ++field)
      for (uint32_t& age : f.ages[field]) age = 1;
    // Field 0 is the current one and field 1 the previous one, as in the stores and views below.
    for (size_t i = 0; i < c.cur_ages.size(); ++i) f.ages[0][i] = c.cur_ages[i];
    for (size_t i = 0; i < c.prev_ages.size(); ++i) f.ages[1][i] = c.prev_ages[i];
    for (const unit_motion& u : c.current) store(f, 0, c.p.sb_col, u);
    for (const unit_motion& u : c.previous) store(f, 1, c.p.sb_col, u);
    set_side_info_fields(*s, f.view(0), f.view(1));
    enter_superblock(*s, c.p.sb_col, 0);
    // No case expects -999, so a candidate that the predictors leave unwritten fails the
    // comparison.
    for (side_info_vector& v : s->candidates) v = {-999, -999};
    // Has no superblock column in it, unlike the offset in store, because the current maps already
    // point at the entered superblock.
    const int32_t index = c.p.y * static_cast<int32_t>(s->map_stride[0]) + c.p.x;
    uint32_t* vectors = s->cur_maps.vector_map + index;
    uint8_t* refs = s->cur_maps.reference_map + index;
    // The spatial predictors get no reference argument, so the partition's own map entry must hold
    // it before they run.
    refs[0] = c.p.ref;
    // 1 while the unit right of the partition is still in this superblock. Both 12 + 4 in a full
    // superblock of 16 and 8 + 4 in the last one of 12 give 0, yet only the former has a
    // superblock to its right to read from.
    const uint32_t edge = c.p.x + c.p.w < static_cast<int32_t>(s->sb_width) ? 1u : 0u;
    predict_mv_temporal(*s, index, edge, c.p.ref, c.p.w, c.p.h);
    switch (c.p.a) {
      case spatial::none:
        // No spatial predictor runs here, so the test fills these three itself and such a case
        // examines only the temporal pair.
        s->candidates[cand_left] = s->candidates[cand_above] = s->candidates[cand_combined] = zero;
        break;
      case spatial::left:
        // With one side present, the cases expect its vector in the left, above and combined slots
        // alike.
        predict_mv_left_only(*s, vectors, refs, c.p.h);
        break;
      case spatial::top:
        predict_mv_top_only(*s, vectors, refs, c.p.w);
        break;
      case spatial::both:
        predict_mv_spatial(*s, vectors, refs, c.p.w, c.p.h);
        break;
    }
    const char* names[candidate_count] = {"left", "above", "colocated", "right", "combined"};
    for (int k = 0; k < candidate_count; ++k) {
      EXPECT_EQ(s->candidates[k].x, c.want[k].x) << names[k];
      EXPECT_EQ(s->candidates[k].y, c.want[k].y) << names[k];
    }
  }
}

TEST(MvPrediction, ScalingExamples) {
  struct scaling {
    side_info_vector v;
    uint32_t from, to;
    side_info_vector want;
  };
  // The factor s is the table entry for the first age times the second age, over 64; each
  // component is then multiplied by s / 256 with halves rounded up. From age 2 to 1, s = 8192 / 64
  // = 128, so -1.5 becomes -1 and 2.5 becomes 3. From 255 to 255 the rounded entry 64 gives s =
  // 255, not 256. The largest factor yields results beyond 16 bits, so the vector's components
  // must be wider than the stored ones.
  const scaling cases[] = {
      {{-3, 5}, 2, 1, {-1, 3}},                        // s = 128
      {{256, 0}, 255, 255, {255, 0}},                  // s = 255: not exact
      {{7, -7}, 1, 1, {7, -7}},                        // s = 256
      {{-32768, 32767}, 1, 255, {-8355840, 8355585}},  // s = 65280, the largest
      {{100, -100}, 0, 1, {100, -100}},                // age 0 reads entry 0 = 16384
  };
  for (const scaling& c : cases) {
    const side_info_vector got = scale_mv(c.v, c.from, c.to);
    EXPECT_EQ(got.x, c.want.x) << c.from << "->" << c.to;
    EXPECT_EQ(got.y, c.want.y) << c.from << "->" << c.to;
  }
}

}  // namespace
}  // namespace vuk
