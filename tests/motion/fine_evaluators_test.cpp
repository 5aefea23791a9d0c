// The fine evaluators: the slot table and multipliers of every precision,
// chroma flag and me_mode; the addressing of positions on the phase planes;
// the tried list's repeat check; clamping; the chroma screening and cache;
// the rate-distortion screening thresholds; and the vector-cost estimate's
// neighbour rules and formula.
#include "motion/fine_evaluators.h"

#include <gtest/gtest.h>

#include <vector>

#include "motion/cost_tables.h"
#include "tests/motion/fine_rig.h"

namespace {

using namespace vuk;
using vuk::test::fine_rig;

TEST(FineEvaluators, SlotTableByPrecisionChromaAndMode) {
  struct expected {
    fine_point_kernel point;
    fine_try_kernel cand, first;
  };
  const expected sets[2][2][2] = {
      // quarter samples: luma (modes 0-5, 6-7), chroma (0-5, 6-7)
      {{{fine_point_cost_qpel, fine_cand_try_qpel, fine_first_try_qpel},
        {fine_point_cost_qpel, fine_cand_try_qpel_rd, fine_first_try_qpel_rd}},
       {{fine_point_cost_qpel_chroma, fine_cand_try_qpel_chroma, fine_first_try_qpel_chroma},
        {fine_point_cost_qpel_chroma, fine_cand_try_qpel_chroma_rd,
         fine_first_try_qpel_chroma_rd}}},
      // half samples
      {{{fine_point_cost_hpel, fine_cand_try_hpel, fine_first_try_hpel},
        {fine_point_cost_hpel, fine_cand_try_hpel_rd, fine_first_try_hpel_rd}},
       {{fine_point_cost_hpel_chroma, fine_cand_try_hpel_chroma, fine_first_try_hpel_chroma},
        {fine_point_cost_hpel_chroma, fine_cand_try_hpel_chroma_rd,
         fine_first_try_hpel_chroma_rd}}},
  };
  for (int half = 0; half < 2; ++half)
    for (int chroma = 0; chroma < 2; ++chroma)
      for (int mode = -1; mode <= 8; ++mode) {
        block_search_context c{};
        c.qpel = half ? 0 : 1;
        set_fine_evaluators(&c, mode, chroma != 0);
        // 8 and -1 read as large unsigned modes: the rd sets.
        const int rd = (mode >= 6 || mode < 0) ? 1 : 0;
        const expected& e = sets[half][chroma][rd];
        SCOPED_TRACE(testing::Message()
                     << "half " << half << " chroma " << chroma << " mode " << mode);
        EXPECT_EQ(c.fine_evaluators.point_cost, e.point);
        EXPECT_EQ(c.fine_evaluators.cand_try, e.cand);
        EXPECT_EQ(c.fine_evaluators.first_try, e.first);
      }
}

TEST(FineEvaluators, Multipliers) {
  struct row {
    uint32_t l;
    bool qpel;
    uint32_t mv_lambda, k1;
  };
  const row rows[] = {
      {0, true, 0, 0},      {0, false, 0, 0},       {100, true, 25, 17},
      {100, false, 63, 44}, {1000, true, 250, 172}, {1000, false, 625, 438},
      {4, true, 1, 1},      {4, false, 3, 2},       {123457, false, 77161, 54012},
  };
  for (const row& r : rows) {
    block_search_context c{};
    c.qpel = r.qpel;
    c.block_lambda = r.l;
    set_fine_evaluators(&c, 3, false);
    SCOPED_TRACE(testing::Message() << "L " << r.l << " qpel " << r.qpel);
    EXPECT_EQ(c.mv_lambda_fine, r.mv_lambda);
    EXPECT_EQ(c.rd_lambda, r.k1);
    EXPECT_EQ(c.rd_lambda_root, table_sqrt(4 * r.k1));
  }
}

TEST(FineEvaluators, AddressingTable) {
  struct row {
    bool qpel;
    int32_t x, y;
    int luma_phase;
    ptrdiff_t luma_offset;
    int chroma_phase;
    ptrdiff_t chroma_offset;
  };
  // Pitches 100 (luma) and 50 (chroma).
  const row rows[] = {
      {true, 0, 0, 0, 0, 0, 0},
      {true, 5, 6, 2 * 4 + 1, 1 * 100 + 1, 1 * 2 + 1, 0},
      {true, 13, 10, 2 * 4 + 1, 2 * 100 + 3, 0 * 2 + 1, 1 * 50 + 1},
      {true, -1, -1, 15, -100 - 1, 3, -50 - 1},
      {true, -9, 4, 3, 100 - 3, 2 + 1, -2},
      {false, 0, 0, 0, 0, 0, 0},
      {false, 3, 1, 8 + 2, 0 + 1, 1, 0},
      {false, 6, 5, 8, 2 * 100 + 3, 1, 1 * 50 + 1},
      {false, -1, -3, 10, -2 * 100 - 1, 1, -50 - 1},
  };
  for (const row& r : rows) {
    const fine_address a = fine_address_of(r.qpel, r.x, r.y, 100, 50);
    SCOPED_TRACE(testing::Message() << r.qpel << " (" << r.x << ", " << r.y << ")");
    EXPECT_EQ(a.luma_phase, r.luma_phase);
    EXPECT_EQ(a.luma_offset, r.luma_offset);
    EXPECT_EQ(a.chroma_phase, r.chroma_phase);
    EXPECT_EQ(a.chroma_offset, r.chroma_offset);
    EXPECT_EQ(chroma_key_of(a), r.chroma_phase + 4 * r.chroma_offset);
  }
  // Half-sample positions use luma phases 0, 2, 8 and 10 only.
  for (int y = -3; y <= 3; ++y)
    for (int x = -3; x <= 3; ++x) {
      const int p = fine_address_of(false, x, y, 100, 50).luma_phase;
      EXPECT_TRUE(p == 0 || p == 2 || p == 8 || p == 10) << x << ", " << y;
    }
}

// A landscape with its minimum far away, so every try improves or not by the
// table only.
uint32_t bowl(int x, int y) { return static_cast<uint32_t>(1000 + (x - 7) * (x - 7) + y * y); }

TEST(FineEvaluators, FirstTryConvertsUnitsAndClamps) {
  for (bool qpel : {true, false}) {
    fine_rig r(bowl, qpel);
    set_fine_evaluators(&r.ctx, 0, false);
    const vec16 v{1000, -6};  // quarter samples, far right
    r.ctx.fine_evaluators.first_try(&r.ctx, &v);
    const int s = qpel ? 2 : 1;  // units per half sample
    SCOPED_TRACE(qpel);
    EXPECT_EQ(r.ctx.block_origin2[0], 20 * s);
    EXPECT_EQ(r.ctx.block_origin2[1], 30 * s);
    EXPECT_EQ(r.ctx.fine_window.max_x, (20 + 40) * s);
    EXPECT_EQ(r.ctx.pred_x, 20 * s);
    EXPECT_EQ(r.ctx.pred_y, 30 * s);
    const int x = (20 + 40) * s, y = 30 * s + (qpel ? -6 : -3);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_EQ(r.log[0], std::make_pair(x, y));
    EXPECT_EQ(r.ctx.best_cost, bowl(x, y));
    EXPECT_EQ(r.ctx.tried[0].x, x);
    EXPECT_EQ(r.ctx.tried_count, 0);
    // The best record holds the clamped position.
    EXPECT_EQ(r.ctx.best_record[2], x);
    EXPECT_EQ(r.ctx.best_record[3], y);
  }
}

TEST(FineEvaluators, RepeatCheckIncludesFirstTryAndKeepsUnclampedEntries) {
  fine_rig r(bowl);
  set_fine_evaluators(&r.ctx, 0, false);
  const vec16 start{4, 4};
  r.ctx.fine_evaluators.first_try(&r.ctx, &start);
  r.ctx.fine_evaluators.cand_try(&r.ctx, &start);  // the first try's position
  EXPECT_EQ(r.log.size(), 1u);
  const vec16 far{400, 0};  // clamped to the window's right edge
  r.ctx.fine_evaluators.cand_try(&r.ctx, &far);
  ASSERT_EQ(r.log.size(), 2u);
  EXPECT_EQ(r.log[1].first, r.ctx.fine_window.max_x);
  EXPECT_EQ(r.ctx.tried[1].x, 40 + 400);  // stored before clamping
  r.ctx.fine_evaluators.cand_try(&r.ctx, &far);
  EXPECT_EQ(r.log.size(), 2u);
  // Another vector clamped to the same point is a new entry and is costed.
  const vec16 farther{420, 0};
  r.ctx.fine_evaluators.cand_try(&r.ctx, &farther);
  EXPECT_EQ(r.log.size(), 3u);
  EXPECT_EQ(r.ctx.tried_count, 2);
  // The best record holds the clamped position of the cheapest try.
  EXPECT_EQ(r.ctx.best_record[2], 44);
  EXPECT_EQ(r.ctx.best_record[3], 64);
}

TEST(FineEvaluators, TriedListBoundDropsTries) {
  fine_rig r(bowl);
  set_fine_evaluators(&r.ctx, 0, false);
  const vec16 start{0, 0};
  r.ctx.fine_evaluators.first_try(&r.ctx, &start);
  for (int k = 1; k < tried_capacity; ++k) {
    const vec16 v{static_cast<int16_t>(k), 0};
    r.ctx.fine_evaluators.cand_try(&r.ctx, &v);
  }
  EXPECT_EQ(r.ctx.tried_count, tried_capacity - 1);
  EXPECT_EQ(r.log.size(), static_cast<size_t>(tried_capacity));
#ifdef NDEBUG
  const vec16 v{100, 0};
  r.ctx.fine_evaluators.cand_try(&r.ctx, &v);
  EXPECT_EQ(r.ctx.tried_count, tried_capacity - 1);
  EXPECT_EQ(r.log.size(), static_cast<size_t>(tried_capacity));
#endif
}

TEST(FineEvaluators, CandTryKeepsOnlyStrictlyCheaper) {
  fine_rig r([](int x, int) { return x == 44 || x == 48 ? 500u : 900u; });
  set_fine_evaluators(&r.ctx, 2, false);
  const vec16 start{0, 0};
  r.ctx.fine_evaluators.first_try(&r.ctx, &start);  // position (40, 60)
  const vec16 a{4, 0}, b{8, 0};
  r.ctx.fine_evaluators.cand_try(&r.ctx, &a);
  r.ctx.fine_evaluators.cand_try(&r.ctx, &b);
  EXPECT_EQ(r.ctx.best_cost, 500u);
  EXPECT_EQ(r.ctx.best_record[2], 44);
}

TEST(FineEvaluators, ChromaScreeningAndCache) {
  // Luma 800 at x = 40, 1000 at the others; chroma 50.
  fine_rig r([](int x, int) { return x == 40 ? 800u : 1000u; });
  r.chroma_cost = 50;
  set_fine_evaluators(&r.ctx, 0, true);
  const vec16 start{0, 0};
  r.ctx.fine_evaluators.first_try(&r.ctx, &start);  // (40, 60), chroma measured
  EXPECT_EQ(r.chroma_calls, 1);
  EXPECT_EQ(r.ctx.best_cost, 850u);
  EXPECT_EQ(r.ctx.best_luma_cost, 800u);
  // 1000 - 125 = 875 > 800: screened out, no chroma.
  const vec16 a{1, 0};
  r.ctx.fine_evaluators.cand_try(&r.ctx, &a);
  EXPECT_EQ(r.chroma_calls, 1);
  // Within an eighth: quarter samples 40..43 share the first try's chroma
  // phase and offset, 44..47 (rows 60..63) the next phase.
  r.ctx.best_luma_cost = 900;
  r.ctx.fine_evaluators.point_cost(&r.ctx, 41, 60, 0);
  EXPECT_EQ(r.chroma_calls, 1);  // the first try's, cached
  r.ctx.fine_evaluators.point_cost(&r.ctx, 44, 60, 0);
  EXPECT_EQ(r.chroma_calls, 2);
  r.ctx.fine_evaluators.point_cost(&r.ctx, 45, 62, 0);
  EXPECT_EQ(r.chroma_calls, 2);  // cached
  r.ctx.fine_evaluators.point_cost(&r.ctx, 48, 60, 0);
  EXPECT_EQ(r.chroma_calls, 3);  // another chroma sample
  // A new block starts the cache afresh even at the same key.
  r.ctx.search_window = {19, 101, 29, 111};
  r.ctx.fine_window = inclusive_window_of(r.ctx.search_window);
  r.place(22, 32);
  const vec16 same{0, 0};  // (44, 64)
  r.ctx.fine_evaluators.point_cost(&r.ctx, 44, 64, 0);
  const int before = r.chroma_calls;
  r.ctx.fine_evaluators.first_try(&r.ctx, &same);
  EXPECT_EQ(r.chroma_calls, before + 1);
}

// Each chroma measurement points both chroma candidates at the position's
// own chroma phase and offset, through every slot, at positions whose x and
// y differ in every part of the address.
TEST(FineEvaluators, ChromaIsMeasuredAtThePosition) {
  for (bool quarter : {true, false}) {
    fine_rig r([](int, int) { return 1000u; }, quarter);  // every try passes the screening
    set_fine_evaluators(&r.ctx, 0, true);
    std::vector<std::pair<int, int>> positions;
    const vec16 start{0, 0}, moved{-9, 22};
    r.ctx.fine_evaluators.first_try(&r.ctx, &start);
    positions.push_back(r.log.back());
    r.ctx.fine_evaluators.cand_try(&r.ctx, &moved);
    positions.push_back(r.log.back());
    r.ctx.fine_evaluators.point_cost(&r.ctx, positions[0].first + 13, positions[0].second - 6, 0);
    positions.push_back(r.log.back());
    ASSERT_EQ(r.chroma_log.size(), positions.size()) << quarter;
    for (size_t i = 0; i < positions.size(); ++i) {
      const auto [x, y] = positions[i];
      const fine_address a = fine_address_of(quarter, x, y, fine_rig::luma_pitch,
                                             fine_rig::chroma_pitch);
      EXPECT_EQ(r.chroma_log[i], std::make_pair(a.chroma_phase, a.chroma_offset))
          << quarter << " " << x << " " << y;
    }
  }
}

// Chroma is measured when best_luma_cost >= luma - (luma >> 3): at 875 for
// a luma cost of 1000, not at 874.
TEST(FineEvaluators, ChromaScreeningBoundary) {
  for (uint32_t best_luma : {875u, 874u}) {
    fine_rig r([](int x, int) { return x == 40 ? 800u : 1000u; });
    set_fine_evaluators(&r.ctx, 0, true);
    const vec16 start{0, 0};
    r.ctx.fine_evaluators.first_try(&r.ctx, &start);
    r.ctx.best_luma_cost = best_luma;
    r.ctx.fine_evaluators.point_cost(&r.ctx, 48, 60, 0);
    EXPECT_EQ(r.chroma_calls, best_luma == 875 ? 2 : 1) << best_luma;
  }
}

TEST(FineEvaluators, ChromaPointCostReturnsLumaAndKeepsBest) {
  fine_rig r([](int x, int) { return x == 42 ? 700u : 800u; });
  r.chroma_cost = 30;
  set_fine_evaluators(&r.ctx, 0, true);
  const vec16 start{0, 0};
  r.ctx.fine_evaluators.first_try(&r.ctx, &start);
  EXPECT_EQ(r.ctx.fine_evaluators.point_cost(&r.ctx, 42, 60, 7), 700u);
  EXPECT_EQ(r.ctx.best_cost, 730u);
  EXPECT_EQ(r.ctx.best_luma_cost, 700u);
  EXPECT_EQ(r.ctx.best_vector[0], 42);
  EXPECT_EQ(r.ctx.point_tag, 7);
}

// The screening of the rd sets: luma drops a try when best_cost <= (cost *
// 58) >> 6, chroma only when best_cost < (total * 58) >> 6.
TEST(FineEvaluators, RdScreeningThresholds) {
  struct row {
    bool chroma;
    uint32_t try_cost;  // luma; chroma adds 0
    int best_offset;    // best_cost = ((try_cost * 58) >> 6) + offset
    bool rd_run;
  };
  const row rows[] = {
      {false, 6400, 0, false}, {false, 6400, 1, true},  {false, 6400, -1, false},
      {true, 6400, 0, true},   {true, 6400, -1, false}, {true, 6400, 1, true},
  };
  for (const row& t : rows) {
    fine_rig r([&](int x, int) { return x == 40 ? 100u : t.try_cost; });
    set_fine_evaluators(&r.ctx, 6, t.chroma);
    const vec16 start{0, 0};
    r.ctx.fine_evaluators.first_try(&r.ctx, &start);
    EXPECT_EQ(r.ctx.prune_factor, 58u);
    EXPECT_EQ(r.luma_rd_calls, 1);
    EXPECT_EQ(r.chroma_rd_calls, t.chroma ? 1 : 0);
    r.ctx.best_cost = ((t.try_cost * 58) >> 6) + t.best_offset;
    r.ctx.best_luma_cost = t.try_cost;  // passes the chroma screening
    const vec16 a{4, 0};
    r.ctx.fine_evaluators.cand_try(&r.ctx, &a);
    SCOPED_TRACE(testing::Message() << t.chroma << " " << t.best_offset);
    EXPECT_EQ(r.luma_rd_calls, t.rd_run ? 2 : 1);
  }
}

TEST(FineEvaluators, RdTriesChooseByRateDistortion) {
  // Distortion prefers x = 44, the rd estimate x = 48.
  fine_rig r([](int x, int) { return x == 44 ? 600u : 620u; });
  r.rd_cost = [](int x, int) { return x == 48 ? 100u : (x == 44 ? 300u : 900u); };
  r.ctx.block_lambda = 0;
  set_fine_evaluators(&r.ctx, 7, false);
  const vec16 start{0, 0};
  r.ctx.fine_evaluators.first_try(&r.ctx, &start);
  // h = b >> 1 with b = 12 (bits(0) twice); lambdas 0: estimate = d.
  EXPECT_EQ(r.ctx.best_rd_cost, 900u);
  const vec16 a{4, 0}, b{8, 0};
  r.ctx.fine_evaluators.cand_try(&r.ctx, &a);
  EXPECT_EQ(r.ctx.best_rd_cost, 300u);
  EXPECT_EQ(r.ctx.best_cost, 600u);
  r.ctx.fine_evaluators.cand_try(&r.ctx, &b);
  EXPECT_EQ(r.ctx.best_rd_cost, 100u);
  EXPECT_EQ(r.ctx.best_cost, 620u);  // dearer distortion, cheaper estimate
  EXPECT_EQ(r.ctx.best_record[2], 48);
}

TEST(FineEvaluators, RdEstimateFormula) {
  block_search_context c{};
  c.rd_lambda = 7;
  c.rd_lambda_root = table_sqrt(28);
  for (uint32_t d : {0u, 1000u, 100000u, 0x7FFFFFFu, 0xF0000000u})
    for (uint32_t b : {12u, 13u, 40u}) {
      const uint32_t h = b >> 1;
      const uint32_t want = d + ((16 * table_sqrt(d) * c.rd_lambda_root + 7 * h) * h >> 8);
      EXPECT_EQ(fine_rd_estimate(c, d, b), want) << d << " " << b;
    }
  c.pred_x = 10;
  c.pred_y = -3;
  c.mv_lambda_fine = 9;
  const uint32_t b = mv_bits(5) + mv_bits(4);
  EXPECT_EQ(fine_vector_bits(c, 15, -7), b);
  EXPECT_EQ(fine_vector_cost(c, 15, -7), (b * b * 9) >> 9);
}

// --- estimate_vector_cost ---------------------------------------------------

struct estimate_rig {
  static constexpr int cols = 8;
  std::vector<motion_entry> current = std::vector<motion_entry>(cols * 4);
  motion_entry other{};
  block_search_context c{};
  estimate_rig() {
    c.neighbour_cols = cols;
    c.field_cursor = &current[2 * cols + 3];
    c.field_other = &other;
    c.rd_lambda = 5;
    c.rd_lambda_root = 3;
  }
  void set(motion_entry& e, int x, int y) {
    e.whole.x = static_cast<int16_t>(x);
    e.whole.y = static_cast<int16_t>(y);
  }
  motion_entry& left() { return current[2 * cols + 2]; }
  motion_entry& top() { return current[1 * cols + 3]; }
};

TEST(EstimateVectorCost, NeighbourUsability) {
  // Band origin at superblock (1, 1): run_origin2 (128, 128), quarter
  // samples 256. L at (10, 0), T at (0, 10), the other field far away; the
  // vector (10, 10) picks whichever neighbour is usable.
  struct row {
    int32_t bx, by;
    bool left, top;
  };
  const row rows[] = {
      {0, 600, false, true},     // picture's left edge
      {300, 300, true, true},    // inside the band
      {256, 300, false, true},   // band's first column, first superblock row
      {256, 512, true, true},    // band's first column, a row below
      {256, 511, false, true},   // ... one short
      {200, 300, false, false},  // left of the band origin, first row
      {200, 513, true, true},    // left of the origin, below the first row
      {200, 512, true, false},   // ... top needs more than 256 below
      {300, 256, true, false},   // band's first row
      {300, 257, true, true},
  };
  for (const row& t : rows) {
    estimate_rig r;
    r.c.run_origin2[0] = r.c.run_origin2[1] = 128;
    r.c.block_origin2[0] = t.bx;
    r.c.block_origin2[1] = t.by;
    r.set(r.left(), 10, 0);
    r.set(r.top(), 0, 10);
    r.set(r.other, 2000, 2000);
    r.c.predicted_vector = {0, 0};
    estimate_vector_cost(&r.c, 10, 10, 0);
    // pv = (3 * choice + 2) >> 2; left gives (8, 0); top (0, 8); both:
    // left first (distance 10 < 20), then top (10 < 10 fails).
    int px = 0, py = 0;
    if (t.left)
      px = 8;
    else if (t.top)
      py = 8;
    SCOPED_TRACE(testing::Message() << t.bx << ", " << t.by);
    EXPECT_EQ(r.c.pred_x, t.bx + px);
    EXPECT_EQ(r.c.pred_y, t.by + py);
  }
}

TEST(EstimateVectorCost, ChoiceOrderAndFormula) {
  estimate_rig r;
  r.c.block_origin2[0] = 400;
  r.c.block_origin2[1] = 400;
  r.c.predicted_vector = {-8, 12};
  // Vector (20, 0), n = 20. L at distance 6, T at distance 4 (taken, bar
  // stays 6), the other field at distance 5 (below 6: taken last).
  r.set(r.left(), 14, 0);
  r.set(r.top(), 20, 4);
  r.set(r.other, 15, 0);
  const uint32_t d = 5000;
  const uint32_t got = estimate_vector_cost(&r.c, 20, 0, d);
  const int32_t pvx = (3 * 15 - 8 + 2) >> 2, pvy = (0 + 12 + 2) >> 2;
  EXPECT_EQ(r.c.pred_x, 400 + pvx);
  EXPECT_EQ(r.c.pred_y, 400 + pvy);
  const uint32_t b = mv_bits(magnitude32(20 - pvx)) + mv_bits(magnitude32(0 - pvy));
  EXPECT_EQ(got, ((16 * table_sqrt(d) * 3 + 5 * b) * b) >> 10);
  // The other field at distance 6 no longer wins: T stays.
  r.set(r.other, 14, 0);
  estimate_vector_cost(&r.c, 20, 0, d);
  EXPECT_EQ(r.c.pred_x, 400 + ((3 * 20 - 8 + 2) >> 2));
  // Half-sample vectors: the difference is halved before its bits.
  r.c.halfpel_only = 1;
  r.set(r.left(), 1000, 1000);
  r.set(r.top(), 1000, 1000);
  r.set(r.other, 1000, 1000);
  r.c.predicted_vector = {0, 0};
  const uint32_t half = estimate_vector_cost(&r.c, 21, -7, d);
  const uint32_t hb = mv_bits(10) + mv_bits(4);  // 21 >> 1, -7 >> 1 = -4
  EXPECT_EQ(half, ((16 * table_sqrt(d) * 3 + 5 * hb) * hb) >> 10);
}

}  // namespace
