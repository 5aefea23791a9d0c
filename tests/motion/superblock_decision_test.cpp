// The superblock level of the partition decision with recording search and
// evaluator doubles: ties and the cap without a penalty on the whole
// superblock, the shapes clipped superblocks reach and the vectors every
// shape leaves in the 4x4 cells, the band sums, the intra cost maps and the
// predicted vector.
#include "motion/superblock_decision.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "analysis/pre_analysis.h"
#include "motion/rd_kernels.h"
#include "tests/analysis/plane_analysis_rig.h"
#include "tests/motion/decision_rig.h"

namespace vuk {
namespace {

using testing_rig::decision_rig;

constexpr uint32_t big = 0x100000;

// Every statistics map entry v: with chroma off intra16 = v and intra64 =
// 16 v for a whole superblock.
void set_statistics(decision_rig& rig, uint32_t v) {
  for (std::vector<uint32_t>& m : rig.statistics) std::fill(m.begin(), m.end(), v);
}

// lambda 16, sub_me_mode 0, maps of 100: intra64 1600, C = (18 x 1600) >> 4
// = 1800; each 32x32 quarter (intra 400) whole at min(x, 750) + 7.
struct superblock_tie_case {
  const char* what;
  uint32_t whole64, whole32;
  uint8_t marked;
  uint8_t want_shape;
  uint32_t want_inter;
};

TEST(SuperblockDecision, TiesAndTheCapWithoutPenalty) {
  const superblock_tie_case cases[] = {
      {"tie at Ew", 1000, 243, 1, 0, (1000 + 64) >> 7},
      {"one below", 1000, 242, 1, 1, (996 + 64) >> 7},
      {"split equal to C", 5000, 443, 1, 0, (1800 + 64) >> 7},
      {"split below C", 5000, 442, 1, 1, (1796 + 64) >> 7},
      {"not marked", 1000, 0, 0, 0, (1000 + 64) >> 7},
  };
  for (const superblock_tie_case& k : cases) {
    SCOPED_TRACE(k.what);
    decision_rig rig(64, 64);
    set_statistics(rig, 100);
    rig.entry(0, grid64, 0).whole = {5, 6, k.whole64};
    rig.shape(grid64, 0) = k.marked;
    for (int32_t q = 0; q < 4; ++q) {
      rig.entry(0, grid32, q).whole.cost = k.whole32;
      rig.shape(grid32, q) = k.marked ? 0 : 9;
    }
    run_block_partitions(&rig.ctx(), testing_rig::recording_searches);
    EXPECT_EQ(rig.shape(grid64, 0), k.want_shape);
    EXPECT_EQ(rig.ctx().band_inter_cost, k.want_inter);
    EXPECT_EQ(rig.ctx().band_intra_cost, (1600u + 128) >> 7);
    for (int32_t q = 0; q < 4; ++q) EXPECT_EQ(rig.shape(grid32, q), k.marked ? 0 : 9);
  }
}

// The superblock (col, row) of a picture: its size inside decides which
// shapes it may take. Halves are tried only when both sides exceed 32.
struct clipped_case {
  int32_t width, height;  // the picture; the last superblock is decided
  bool halves;
};

TEST(SuperblockDecision, ShapesAndVectorsOfClippedSuperblocks) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the source loaders need SSE4.1";
  const clipped_case cases[] = {
      {64, 64, true},  {112, 64, true}, {64, 112, true}, {112, 112, true},
      {96, 64, false}, {96, 80, false}, {64, 80, false}, {80, 64, false},
  };
  for (const clipped_case& k : cases)
    for (int target = 1; target < 8; ++target) {
      SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " shape " +
                   std::to_string(target));
      decision_rig rig(k.width, k.height);
      const motion_analysis_context& c = rig.ctx();
      const int32_t cx = c.grid_cols[grid64] - 1, cy = c.grid_rows[grid64] - 1;
      const int32_t sb = rig.index(grid64, cx, cy);
      const int32_t w = std::min(64, k.width - 64 * cx), h = std::min(64, k.height - 64 * cy);
      // Every other superblock stays whole with vector (50, 50).
      for (int32_t i = 0; i < c.grid_cols[grid64] * c.grid_rows[grid64]; ++i)
        rig.entry(0, grid64, i).whole = {50, 50, 1000};
      rig.entry(0, grid64, sb).whole = {77, 77, big * 8};
      rig.shape(grid64, sb) = 1;
      const int32_t base32 = rig.index(grid32, 2 * cx, 2 * cy);
      for (int q = 0; q < 4; ++q) {
        const int32_t qc = 2 * cx + (q & 1), qr = 2 * cy + (q >> 1);
        if (qc < c.grid_cols[grid32] && qr < c.grid_rows[grid32])
          rig.entry(0, grid32, rig.index(grid32, qc, qr)).whole = {int16_t(100 + q),
                                                                   int16_t(200 + q), 1000};
      }
      rig.mark_halves(grid64, cx, cy);
      uint32_t* half = rig.record.half_cost[level64];
      for (int h2 = 0; h2 < 4; ++h2) half[h2] = big;
      if (target == 2) half[half_left] = half[half_right] = 10;
      if (target == 3) half[half_top] = half[half_bottom] = 10;
      if (target >= 4) half[target - 4] = 10;
      run_block_partitions(&rig.ctx(), testing_rig::recording_searches);
      const int want = k.halves ? target : 1;
      EXPECT_EQ(rig.shape(grid64, sb), want);
      EXPECT_EQ(rig.record.searches.empty(), !k.halves);
      for (const testing_rig::half_search_call& s : rig.record.searches) {
        EXPECT_EQ(s.child0, base32);
        EXPECT_EQ(s.parent, sb);
      }
      // Every cell of the picture against the rectangles of the shape.
      for (int32_t r = 0; r < c.grid_rows[grid4]; ++r)
        for (int32_t col = 0; col < c.grid_cols[grid4]; ++col) {
          const int32_t x = 4 * col - 64 * cx, y = 4 * r - 64 * cy;
          scored_vector v{50, 50, 0};
          if (x >= 0 && y >= 0) {
            const int q = (x >= 32 ? 1 : 0) + (y >= 32 ? 2 : 0);
            const int cover = shape_cover[want][q];
            v = cover >= 0 ? rig.record.half_vector[cover]
                           : scored_vector{int16_t(100 + q), int16_t(200 + q), 0};
          }
          const scored_vector& got = rig.cell(col, r);
          ASSERT_EQ(got.x, v.x) << col << "," << r << " of " << w << "x" << h;
          ASSERT_EQ(got.y, v.y) << col << "," << r;
        }
    }
}

// The band sums of a run: (cost + 64) >> 7 of each superblock's choice and
// (intra64 + 128) >> 7; a run of no superblocks (the second of two threads
// on a 64x64 picture) leaves both 0.
TEST(SuperblockDecision, BandSumsOfARun) {
  testing_rig::hierarchy_rig two(64, 64, 1, 2);
  testing_rig::decision_record record;
  testing_rig::active_record = &record;
  two.analysis[1].band_inter_cost = two.analysis[1].band_intra_cost = 99;
  run_block_partitions(&two.analysis[1], testing_rig::recording_searches);
  EXPECT_EQ(two.analysis[1].band_inter_cost, 0u);
  EXPECT_EQ(two.analysis[1].band_intra_cost, 0u);

  decision_rig rig(192, 64);
  set_statistics(rig, 96);  // intra64 1536 each, C = 1728
  const uint32_t costs[3] = {1000, 300, 7000};
  for (int32_t i = 0; i < 3; ++i) rig.entry(0, grid64, i).whole.cost = costs[i];
  run_block_partitions(&rig.ctx(), testing_rig::recording_searches);
  EXPECT_EQ(rig.ctx().band_inter_cost,
            ((1000u + 64) >> 7) + ((300u + 64) >> 7) + ((1728u + 64) >> 7));
  EXPECT_EQ(rig.ctx().band_intra_cost, 3 * ((1536u + 128) >> 7));
}

// The predicted vector: zero at the picture's first superblock, the left
// neighbour's on the first row, the upper one's in the first column, else
// the component-wise median with the previous field's own.
TEST(SuperblockDecision, PredictedVector) {
  decision_rig rig(192, 192);
  motion_analysis_context& c = rig.ctx();
  for (int32_t i = 0; i < 9; ++i) {
    rig.entry(0, grid64, i).whole = {int16_t(10 * i), int16_t(-3 * i), 0};
    c.field_pair[1]->ref_entries[0][grid64][i].whole = {int16_t(35 - i), int16_t(-100), 0};
  }
  EXPECT_EQ(predicted_superblock_vector(c, 0, 0).x, 0);
  EXPECT_EQ(predicted_superblock_vector(c, 0, 0).y, 0);
  // First row: the left neighbour (superblock 1).
  EXPECT_EQ(predicted_superblock_vector(c, 2, 0).x, 10);
  EXPECT_EQ(predicted_superblock_vector(c, 2, 0).y, -3);
  // First column: the one above (superblock 3).
  EXPECT_EQ(predicted_superblock_vector(c, 0, 2).x, 30);
  EXPECT_EQ(predicted_superblock_vector(c, 0, 2).y, -9);
  // Superblock 4: left 3 (30, -9), above 1 (10, -3), previous (31, -100).
  EXPECT_EQ(predicted_superblock_vector(c, 1, 1).x, 30);
  EXPECT_EQ(predicted_superblock_vector(c, 1, 1).y, -9);
  // Superblock 8: left 7 (70, -21), above 5 (50, -15), previous (27, -100).
  EXPECT_EQ(predicted_superblock_vector(c, 2, 2).x, 50);
  EXPECT_EQ(predicted_superblock_vector(c, 2, 2).y, -21);
}

// The estimated intra maps of every superblock of a 96x80 picture (64x64,
// 32x64, 64x16, 32x16), on maps written by the real pre-analysis: 8x8 and
// 16x16 entries from the named map groups, chroma only with chroma_me,
// intra16 of a clipped superblock zero outside the picture, intra32 and
// intra64 their sums.
TEST(SuperblockDecision, EstimatedIntraMapsFromThePreAnalysis) {
  const int32_t w = 96, h = 80;
  plane_rig::scene s(w, h, 2);
  s.fill_random(31);
  s.run([](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block) {
    pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
  });
  std::unique_ptr<motion_analysis_context> m(new motion_analysis_context());
  m->link = s.link;
  m->grid_cols[grid8] = w / 8;
  m->grid_cols[grid16] = w / 16;
  const plane_analysis_context& y = s.plane(plane_luma);
  const plane_analysis_context& cr = s.plane(plane_cr);
  const plane_analysis_context& cb = s.plane(plane_cb);
  for (int32_t chroma : {0, 1})
    for (int32_t cy = 0; cy < 2; ++cy)
      for (int32_t cx = 0; cx < 2; ++cx) {
        SCOPED_TRACE("superblock " + std::to_string(cx) + "," + std::to_string(cy) + " chroma " +
                     std::to_string(chroma));
        m->chroma_me = chroma;
        partition_scratch sc{};
        std::fill(std::begin(sc.intra16), std::end(sc.intra16), 0xDEADu);
        sc.width = std::min(64, w - 64 * cx);
        sc.height = std::min(64, h - 64 * cy);
        sc.map8 = 8 * cy * (w / 8) + 8 * cx;
        sc.map16 = 4 * cy * (w / 16) + 4 * cx;
        estimate_intra_costs_64(m.get(), &sc);
        for (int32_t r = 0; r < sc.height / 8; ++r)
          for (int32_t c = 0; c < sc.width / 8; ++c) {
            const int64_t i = sc.map8 + r * (w / 8) + c;
            uint32_t want = (y.energy_l3[i] + y.energy_l1_at_l3[i] + y.energy_l2_at_l3[i]) >> 4;
            if (chroma) {
              uint32_t sum = 0;
              for (const plane_analysis_context* p : {&cr, &cb})
                sum += p->energy_l2[i] + p->energy_l1_at_l2[i];
              want += sum >> 6;
            }
            ASSERT_EQ(sc.intra8[8 * r + c], want) << c << "," << r;
          }
        const bool clipped = sc.width / 8 + sc.height / 8 < 16;
        for (int32_t r = 0; r < 4; ++r)
          for (int32_t c = 0; c < 4; ++c) {
            uint32_t want = clipped ? 0 : 0xDEADu;
            if (16 * c < sc.width && 16 * r < sc.height) {
              const int64_t i = sc.map16 + r * (w / 16) + c;
              want = y.energy_sum[i] >> 2;
              if (chroma) {
                uint32_t sum = 0;
                for (const plane_analysis_context* p : {&cr, &cb})
                  sum += p->energy_l3[i] + p->energy_l1_at_l3[i] + p->energy_l2_at_l3[i];
                want += sum >> 4;
              }
            }
            ASSERT_EQ(sc.intra16[4 * r + c], want) << c << "," << r;
          }
        uint32_t total = 0;
        for (int q = 0; q < 4; ++q) {
          const int i = 8 * (q >> 1) + 2 * (q & 1);
          const uint32_t sum =
              sc.intra16[i] + sc.intra16[i + 1] + sc.intra16[i + 4] + sc.intra16[i + 5];
          EXPECT_EQ(sc.intra32[q], sum) << q;
          total += sum;
        }
        EXPECT_EQ(sc.intra64, total);
      }
}

// The rate-distortion intra map: chroma counts only with chroma_me; a
// clipped superblock's 16x16 entries outside the picture are 0 and the sums
// cover the visible blocks; each 16x16 entry is the sum of its four 8x8.
TEST(SuperblockDecision, RateDistortionIntraMaps) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the cell kernels need SSE4.1";
  for (int32_t chroma : {0, 1}) {
    SCOPED_TRACE(chroma);
    decision_rig rig(112, 80);
    motion_analysis_context& c = rig.ctx();
    c.chroma_me = chroma;
    std::mt19937 noise(5);
    for (int p = 0; p < 3; ++p)
      for (uint8_t& v : rig.source_memory[p]) v = static_cast<uint8_t>(noise() % 200);
    for (std::vector<uint16_t>& w : rig.weights)
      for (uint16_t& v : w) v = static_cast<uint16_t>(noise() % 4000);
    auto map_of = [&](int32_t cx, int32_t cy) {
      partition_scratch sc{};
      std::fill(std::begin(sc.intra16), std::end(sc.intra16), 0xDEADu);
      c.walk_col = cx;
      c.walk_row = cy;
      sc.width = std::min(64, 112 - 64 * cx);
      sc.height = std::min(64, 80 - 64 * cy);
      map_intra_costs_64(&c, &sc);
      return sc;
    };
    for (int32_t cy = 0; cy < 2; ++cy)
      for (int32_t cx = 0; cx < 2; ++cx) {
        const partition_scratch sc = map_of(cx, cy);
        const bool clipped = sc.width / 8 + sc.height / 8 < 16;
        for (int32_t r = 0; r < 4; ++r)
          for (int32_t col = 0; col < 4; ++col) {
            const uint32_t* q = sc.intra8 + 16 * r + 2 * col;
            const bool inside = 16 * col < sc.width && 16 * r < sc.height;
            EXPECT_EQ(sc.intra16[4 * r + col],
                      inside ? q[0] + q[1] + q[8] + q[9] : (clipped ? 0u : 0xDEADu));
          }
        EXPECT_EQ(sc.intra64, sc.intra32[0] + sc.intra32[1] + sc.intra32[2] + sc.intra32[3]);
        EXPECT_NE(sc.intra64, 0u);
      }
    // Either chroma plane changed: the map moves exactly when chroma counts.
    for (int p = 1; p < 3; ++p) {
      const partition_scratch before = map_of(0, 0);
      for (uint8_t& v : rig.source_memory[p]) v = 128;
      const partition_scratch after = map_of(0, 0);
      EXPECT_EQ(before.intra64 != after.intra64, chroma != 0) << "plane " << p;
    }
    // Luma alone: each 8x8 block of the 48x64 superblock as the kernel costs
    // it with the block's own samples and quantisers.
    c.chroma_me = 0;
    const partition_scratch luma = map_of(1, 0);
    block_search_context& b = c.block_search;
    for (int32_t r = 0; r < 8; ++r)
      for (int32_t col = 0; col < 6; ++col) {
        const int32_t x = 64 + 8 * col, y = 8 * r;
        b.block_source8[plane_luma] = c.source8[plane_luma] + y * b.level0_geometry.luma_pitch + x;
        b.rd_plane_entries[0] = c.link.weight4_map + (y / 4) * b.quarter_width + x / 4;
        ASSERT_EQ(luma.intra8[8 * r + col], intra_rd_cost_8x8(&b)) << col << "," << r;
      }
  }
}

// The halves of a 64x48 superblock (lambda 64, sub_me_mode 2, every
// re-costing adding 1): searched and re-costed left, right, top, bottom with
// the halves factor (64 x 21 + 64) >> 7 = 11, their sizes inside the picture
// in part_extent and block_size; penalties with k = 12: PL = PR = 36, PT =
// 48, PB = (768 x 4 x 1 + 64) >> 7 = 24. Quarters whole at 1001 + Pw: 68
// for the 32x32 ones, 34 for the 32x16 ones. Shape 7 = 11 + 2 x 1069 + 24 =
// 2173 against the whole superblock with no penalty: a tie stays whole.
TEST(SuperblockDecision, HalvesOfAClippedSuperblockRecosted) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the cell kernels need SSE4.1";
  for (uint32_t whole : {2172u, 2173u}) {
    SCOPED_TRACE(whole);
    decision_rig rig(64, 112);
    rig.set_lambda(64, 256);
    std::mt19937 noise(3);
    for (int p = 0; p < 3; ++p)
      for (uint8_t& v : rig.source_memory[p]) v = static_cast<uint8_t>(noise());
    motion_analysis_context& c = rig.ctx();
    c.sub_me_mode = 2;
    rig.record.recost_delta = 1;
    rig.entry(0, grid64, 0).whole.cost = 0;
    rig.entry(0, grid64, 1).whole = {1, 2, whole};
    rig.shape(grid64, 1) = 1;
    rig.mark_halves(grid64, 0, 1);
    uint32_t* half = rig.record.half_cost[level64];
    std::fill_n(half, 4, big);
    half[half_bottom] = 10;
    run_block_partitions(&c, testing_rig::recording_searches);
    EXPECT_EQ(rig.shape(grid64, 1), whole == 2173u ? 7 : 0);
    // Superblock 0 (whole), then superblock 1: itself, its four quarters,
    // its four halves.
    const std::vector<testing_rig::evaluation_call>& e = rig.record.evaluations;
    ASSERT_EQ(e.size(), 1u + 1u + 4u + 4u);
    EXPECT_EQ(e[1].rd_lambda, (64u * 18 + 64) >> 7);
    EXPECT_EQ(e[1].luma, rd_cost_luma_64x64);
    EXPECT_EQ(e[1].part_extent[1], 48);
    struct half_want {
      int32_t bx, by, ew, eh, size;
      block_kernel luma;
    };
    const half_want want[4] = {{0, 0, 32, 48, 32, rd_cost_luma_32x64},
                               {32, 0, 32, 48, 32, rd_cost_luma_32x64},
                               {0, 0, 64, 32, 32, rd_cost_luma_64x32},
                               {0, 32, 64, 16, 16, rd_cost_luma_64x32}};
    for (int h = 0; h < 4; ++h) {
      SCOPED_TRACE(h);
      const testing_rig::evaluation_call& k = e[size_t(6 + h)];
      EXPECT_EQ(k.bx, want[h].bx);
      EXPECT_EQ(k.by, want[h].by);
      EXPECT_EQ(k.rd_lambda, 11u);
      EXPECT_EQ(k.luma, want[h].luma);
      EXPECT_EQ(k.part_extent[0], want[h].ew);
      EXPECT_EQ(k.part_extent[1], want[h].eh);
      EXPECT_EQ(k.block_size[h < 2 ? 0 : 1], want[h].size);
    }
  }
}

}  // namespace
}  // namespace vuk
