// The re-costing of known vectors: where eval_ref_vector and its chroma form
// point the block search (block position, sources, quantiser entries, field
// records, the reference's phase plane), the 0x400000 threshold of the
// vector-cost estimate, and rd_cost_8x8_four_vectors against the cell
// estimate of one prediction window, built by hand from each quarter's own
// reference in a frame pool with the encoder's planes.
#include "motion/ref_vector_costs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/frame_pool.h"
#include "motion/cell_rd.h"
#include "motion/cost_tables.h"
#include "motion/fine_evaluators.h"

namespace {

using namespace vuk;

// --- eval_ref_vector ----------------------------------------------------------

// The rate-distortion kernels return fixed costs and keep what they read.
struct fixed_costs {
  static inline uint32_t luma = 0, chroma = 0;
  static inline const uint8_t* luma_ref = nullptr;
  static inline const uint8_t* chroma_ref[2] = {};
  static void luma_rd(block_search_context* c) {
    luma_ref = c->ref8[0];
    c->block_cost = luma;
  }
  static void chroma_rd(block_search_context* c) {
    chroma_ref[0] = c->ref8[1];
    chroma_ref[1] = c->ref8[2];
    c->block_cost = chroma;
  }
};

struct eval_rig {
  static constexpr int32_t luma_pitch = 96, chroma_pitch = 64, grid_cols4 = 20;
  std::unique_ptr<motion_analysis_context> ctx{new motion_analysis_context()};
  std::vector<uint8_t> source = std::vector<uint8_t>(3 * 4096);
  std::vector<uint8_t> ref_planes = std::vector<uint8_t>(48 * 4096);
  std::vector<uint16_t> weights = std::vector<uint16_t>(2 * 512);
  std::vector<motion_entry> entries = std::vector<motion_entry>(2 * grid_cols4 * 12);
  motion_field fields[2]{};
  reference_list list{};
  frame_buffer buffers[2]{};

  eval_rig() {
    motion_analysis_context& a = *ctx;
    block_search_context& c = a.block_search;
    for (int p = 0; p < 3; ++p) a.source8[p] = source.data() + 512 + 4096 * p;
    a.link.weight4_map = weights.data();
    a.link.weight8_map = weights.data() + 512;
    a.grid_cols[grid4] = grid_cols4;
    for (int f = 0; f < 2; ++f) {
      fields[f].ref_entries[0][grid4] = entries.data() + f * grid_cols4 * 12 + grid_cols4 + 2;
      a.field_pair[f] = &fields[f];
    }
    // Two references; their planes are distinct addresses that no kernel reads.
    for (int r = 0; r < 2; ++r) {
      for (int k = 0; k < 16; ++k) buffers[r].me_luma[k] = plane(r, k);
      for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) buffers[r].me_chroma[p][k] = plane(r, 16 + 4 * p + k);
      list.ref_buffers[r] = &buffers[r];
    }
    a.ref_list = &list;
    c.level0_geometry = {luma_pitch, 0, chroma_pitch, 0};
    c.quarter_width = 16;
    c.neighbour_cols = grid_cols4;
    c.block_cost_kernels[cost_luma_rd] = fixed_costs::luma_rd;
    c.block_cost_kernels[cost_chroma_rd] = fixed_costs::chroma_rd;
    c.rd_lambda = 40;
    c.rd_lambda_root = table_sqrt(160);
    a.walk_col = 1;
    a.walk_row = 0;
  }
  uint8_t* plane(int r, int k) { return ref_planes.data() + 4096 * (24 * r + k) + 2048; }
};

TEST(EvalRefVector, PointsTheBlockSearchAtTheBlockAndReference) {
  eval_rig g;
  block_search_context& c = g.ctx->block_search;
  fixed_costs::luma = 1000;
  fixed_costs::chroma = 300;
  const scored_vector cand{-5, 6, 777};
  scored_vector out{0, 0, 0};
  eval_ref_vector_chroma(g.ctx.get(), 8, 12, &cand, &out, 1);
  // Superblock (1, 0), block at luma sample (72, 12).
  EXPECT_EQ(c.block_origin2[0], 4 * 72);
  EXPECT_EQ(c.block_origin2[1], 4 * 12);
  EXPECT_EQ(c.block_source8[0], g.ctx->source8[0] + 12 * 96 + 72);
  EXPECT_EQ(c.block_source8[plane_cr], g.ctx->source8[1] + 6 * 64 + 36);
  EXPECT_EQ(c.block_source8[plane_cb], g.ctx->source8[2] + 6 * 64 + 36);
  EXPECT_EQ(c.rd_plane_entries[0], g.ctx->link.weight4_map + 3 * 16 + 18);
  EXPECT_EQ(c.rd_plane_entries[1], g.ctx->link.weight8_map + 1 * 8 + 9);
  EXPECT_EQ(c.field_cursor, g.fields[0].ref_entries[0][grid4] + 3 * 20 + 18);
  EXPECT_EQ(c.field_other, g.fields[1].ref_entries[0][grid4] + 3 * 20 + 18);
  // Position (283, 54) in quarter samples: luma phase 2 * 4 + 3, sample
  // (70, 13); chroma phase 1 * 2 + 0, sample (35, 6).
  const frame_buffer& f = g.buffers[1];
  EXPECT_EQ(fixed_costs::luma_ref, f.me_luma[11] + 13 * 96 + 70);
  EXPECT_EQ(fixed_costs::chroma_ref[0], f.me_chroma[0][2] + 6 * 64 + 35);
  EXPECT_EQ(fixed_costs::chroma_ref[1], f.me_chroma[1][2] + 6 * 64 + 35);
  EXPECT_EQ(c.best_cost, 777u);
}

TEST(EvalRefVector, VectorCostBelowTheThresholdOnly) {
  struct row {
    bool chroma;
    uint32_t dl, dc;
    bool estimated;
  };
  const row rows[] = {
      {false, 0x400000, 0, true},       {false, 0x400001, 0, false},       {false, 12345, 0, true},
      {true, 0x300000, 0x100000, true}, {true, 0x300000, 0x100001, false},  // the total decides,
                                                                            // not the luma part
      {true, 500, 700, true},
  };
  for (const row& t : rows) {
    eval_rig g;
    block_search_context& c = g.ctx->block_search;
    fixed_costs::luma = t.dl;
    fixed_costs::chroma = t.dc;
    g.entries[20 + 2 + 3 * 20 + 18 - 1].whole = {40, -8, 0};  // the left neighbour
    c.predicted_vector = {4, 4};
    const scored_vector cand{24, -8, 5};
    scored_vector out{1, 2, 3};
    c.pred_x = c.pred_y = -1;
    const uint32_t got = t.chroma ? eval_ref_vector_chroma(g.ctx.get(), 8, 12, &cand, &out, 0)
                                  : eval_ref_vector(g.ctx.get(), 8, 12, &cand, &out, 0);
    block_search_context model = c;
    const uint32_t total = t.dl + t.dc;
    const uint32_t vc = t.estimated ? estimate_vector_cost(&model, 24, -8, total) : 0;
    SCOPED_TRACE(testing::Message() << t.chroma << " " << t.dl << " " << t.dc);
    EXPECT_EQ(got, t.dl + vc);
    EXPECT_EQ(out.cost, total + vc);
    EXPECT_EQ(out.x, 1);  // only the cost word is written
    EXPECT_EQ(c.best_luma_cost, t.dl + vc);
    EXPECT_EQ(c.best_rd_cost, total + vc);
    if (t.estimated) {
      EXPECT_NE(vc, 0u);
      EXPECT_EQ(c.pred_x, model.pred_x);
    } else {
      EXPECT_EQ(c.pred_x, -1);  // no estimate ran
    }
  }
}

// --- rd_cost_8x8_four_vectors ----------------------------------------------------

// A 64x48 frame pool with the encoder's planes and four slots, each slot's
// 8-bit chroma phase planes filled with its own pattern over the whole
// bordered plane, and a chroma source of its own.
struct four_vector_rig {
  static constexpr int32_t width = 64, height = 48;
  frame_pool pool{};
  std::vector<uint8_t> memory;
  std::unique_ptr<motion_analysis_context> ctx{new motion_analysis_context()};
  int32_t pitch;
  std::vector<uint8_t> source;
  uint16_t quant = 40;

  four_vector_rig() {
    const size_t bytes = frame_pool_size(&pool, width, height, 1, 4);
    memory.assign(bytes + 64, 0);
    layout_frame_pool(&pool, memory.data(), width, height, 1, 4);
    pitch = static_cast<int32_t>(pool.list.chroma_pitch);
    for (int s = 0; s < 4; ++s)
      for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 4; ++k) {
          uint8_t* origin = pool.list.ref_buffers[s]->me_chroma[p][k];
          for (int y = -8; y < height / 2 + 8; ++y)
            for (int x = -8; x < width / 2 + 8; ++x)
              origin[y * pitch + x] =
                  static_cast<uint8_t>((x * (7 + s) + y * (13 + 3 * k) + 50 * p + 31 * s) & 255);
        }
    source.assign(static_cast<size_t>(pitch) * 64, 0);
    for (size_t i = 0; i < source.size(); ++i)
      source[i] = static_cast<uint8_t>((i * 37 + i / 7) & 255);
    block_search_context& c = ctx->block_search;
    ctx->ref_list = &pool.list;
    c.level0_geometry = {0, 0, pitch, 0};
    c.block_scale = 256;
    c.quant_scaling = 64;
    c.rd_plane_entries[1] = &quant;
    // The 8x8 block at luma (24, 16): chroma cell at (12, 8).
    c.block_origin2[0] = 4 * 24;
    c.block_origin2[1] = 4 * 16;
    c.block_source8[plane_cr] = source.data() + 10 * pitch + 12;
    c.block_source8[plane_cb] = source.data() + 40 * pitch + 12;
  }
  // The prediction of chroma plane p (0, 1) for vector v from slot s: the
  // phase plane and offset of the block position plus v.
  const uint8_t* prediction(int p, vec16 v, int s) const {
    const block_search_context& c = ctx->block_search;
    const fine_address a =
        fine_address_of(true, c.block_origin2[0] + v.x, c.block_origin2[1] + v.y, 0, pitch);
    return pool.list.ref_buffers[s]->me_chroma[p][a.chroma_phase] + a.chroma_offset;
  }
};

TEST(RdCost8x8FourVectors, FourEqualVectorsCostOnePrediction) {
  const vec16 vectors[] = {{0, 0}, {5, -3}, {-7, 6}, {12, 9}, {-16, -20}};
  for (const vec16& v : vectors)
    for (int s : {0, 2}) {
      four_vector_rig g;
      block_search_context& c = g.ctx->block_search;
      const vec16* four[4] = {&v, &v, &v, &v};
      const int32_t refs[4] = {s, s, s, s};
      const uint32_t got = rd_cost_8x8_four_vectors(g.ctx.get(), four, refs);
      block_search_context model = c;
      uint32_t want = 0;
      set_cell_quant(&model, g.quant);
      for (int p = 0; p < 2; ++p) {
        load_cell_residual(&model, c.block_source8[plane_cr + p], g.prediction(p, v, s), g.pitch);
        want += cell_rd_cost(&model);
      }
      SCOPED_TRACE(testing::Message() << v.x << ", " << v.y << " slot " << s);
      EXPECT_EQ(got, want);
      EXPECT_NE(got, 0u);
      EXPECT_EQ(c.ref8[plane_cr], g.prediction(0, v, s));
      EXPECT_EQ(c.ref8[plane_cb], g.prediction(1, v, s));
    }
}

TEST(RdCost8x8FourVectors, EachQuarterReadsItsOwnReference) {
  four_vector_rig g;
  block_search_context& c = g.ctx->block_search;
  const vec16 v[4] = {{0, 0}, {5, -3}, {-7, 6}, {12, 9}};
  const vec16* four[4] = {&v[0], &v[1], &v[2], &v[3]};
  const int32_t refs[4] = {3, 1, 0, 2};
  const uint32_t got = rd_cost_8x8_four_vectors(g.ctx.get(), four, refs);
  // One prediction window assembled by hand: rows -2..1 from the top
  // quarters, 2..5 from the bottom ones; columns -2..1 from the left, 2..5
  // from the right.
  block_search_context model = c;
  set_cell_quant(&model, g.quant);
  uint32_t want = 0;
  std::vector<uint8_t> window(static_cast<size_t>(g.pitch) * 8);
  for (int p = 0; p < 2; ++p) {
    for (int i = -2; i < 6; ++i)
      for (int j = -2; j < 6; ++j) {
        const int k = (i < 2 ? 0 : 2) + (j < 2 ? 0 : 1);
        window[(i + 2) * g.pitch + j + 2] = g.prediction(p, v[k], refs[k])[i * g.pitch + j];
      }
    load_cell_residual(&model, c.block_source8[plane_cr + p], window.data() + 2 * g.pitch + 2,
                       g.pitch);
    want += cell_rd_cost(&model);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(c.ref8[plane_cr], g.prediction(0, v[3], 2));
  EXPECT_EQ(c.ref8[plane_cb], g.prediction(1, v[3], 2));
}

}  // namespace
