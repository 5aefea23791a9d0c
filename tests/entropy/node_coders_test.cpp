#include "entropy/node_coders.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/block_select.h"
#include "core/geometry.h"
#include "entropy/node_fills.h"
#include "entropy/plane_coder.h"
#include "entropy/range_encoder.h"
#include "tests/core/level_fixture.h"
#include "tests/entropy/coded_plane.h"
#include "tests/entropy/node_fill_model.h"
#include "tests/entropy/node_plane_rig.h"

namespace vuk {
namespace {

using test::plane_rig;
using test::window_rig;

constexpr node_form all_forms[] = {node_form::intra, node_form::intra_pframe, node_form::inter};

TEST(NodeCoders, Table) {
  const node_coder_fn expect[node_coder_slots] = {
      encode_node_intra_rest,          encode_node_intra_rest4x4,
      encode_node_intra_vert,          encode_node_intra_gor,
      encode_node_intra_diag_r,        encode_node_intra_diag_l,
      encode_node_intra_vert4,         encode_node_intra_gor4,
      encode_node_inter_rest,          encode_node_inter_rest4x4,
      encode_node_inter_vert,          encode_node_inter_gor,
      encode_node_inter_diag_r,        encode_node_inter_diag_l,
      encode_node_inter_vert4,         encode_node_inter_gor4,
      encode_node_intra_rest_pframe,   encode_node_intra_rest4x4_pframe,
      encode_node_intra_vert_pframe,   encode_node_intra_gor_pframe,
      encode_node_intra_diag_r_pframe, encode_node_intra_diag_l_pframe,
      encode_node_intra_vert4_pframe,  encode_node_intra_gor4_pframe,
      encode_node_inter_rest,          encode_node_inter_rest4x4,
      encode_node_inter_vert,          encode_node_inter_gor,
      encode_node_inter_diag_r,        encode_node_inter_diag_l,
      encode_node_inter_vert4,         encode_node_inter_gor4,
  };
  for (uint32_t slot = 0; slot < node_coder_slots; ++slot) {
    EXPECT_EQ(pattern_coder_table[slot], expect[slot]) << slot;
  }
}

using test::coded_plane;

// What a node leaves behind.
struct node_result {
  std::array<int16_t, 4> params;
  std::array<int16_t, 64> grid;
  int32_t activity;
  uint32_t bits;
  bool operator==(const node_result&) const = default;
};

node_result result_of(const mb_level_context* ctx) {
  node_result r;
  std::memcpy(r.params.data(), ctx->node_params, sizeof(ctx->node_params));
  std::memcpy(r.grid.data(), ctx->node_grid, sizeof(ctx->node_grid));
  r.activity = ctx->value_activity;
  r.bits = ctx->node_bits;
  return r;
}

void prepare_node(mb_level_context* ctx, uint32_t mask, uint32_t code, uint32_t q,
                  int32_t activity) {
  std::fill(std::begin(ctx->node_grid), std::end(ctx->node_grid), int16_t{0x2A2A});
  std::fill(std::begin(ctx->node_params), std::end(ctx->node_params), int16_t{0x2A2A});
  ctx->block_neighbours = mask;
  ctx->node_code = code;
  ctx->block_quant = q;
  ctx->value_activity = activity;
}

TEST(NodeCoders, DispatchersHandOverTheTargets) {
  window_rig rig;
  mb_level_context* ctx = rig.ctx.get();
  const int16_t values[5] = {100, 200, 300, 400, 500};
  prepare_node(ctx, 15, 3, 4, 0);
  ctx->node_bits = 99;
  encode_node(ctx, values, 3);
  EXPECT_EQ(ctx->node_targets, values);
  EXPECT_GT(ctx->node_bits, 0u);
  EXPECT_NE(ctx->node_bits, 99u);
  encode_node_pframe(ctx, values + 1, 15);
  EXPECT_EQ(ctx->node_targets, values + 1);
}

// The intra form of inter frames is the intra form of key frames on samples
// that are difference plus reference (16-bit sums, wrapping ones included):
// the same bytes, reconstructions and grids, coded or counted.
TEST(NodeCoders, PframeIntraFormEqualsIntraFormOnSums) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> target(-4000, 4000);
  for (int round = 0; round < 6; ++round) {
    window_rig rig;
    rig.randomise(rng, round < 3 ? -3000 : -32768, round < 3 ? 3000 : 32767);
    for (size_t i = 0; i < rig.value.size(); ++i) {
      // The value plane has the difference plane's pitch; the reference
      // plane is read at its own.
      const int32_t r = static_cast<int32_t>(i) / window_rig::pitch;
      const int32_t c = static_cast<int32_t>(i) % window_rig::pitch;
      rig.value[i] = wrap16(rig.diff[i] + rig.ref[r * window_rig::ref_pitch + c]);
    }
    mb_level_context* ctx = rig.ctx.get();
    for (uint32_t mode = 0; mode < 8; ++mode) {
      for (uint32_t mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE(::testing::Message()
                     << "round " << round << " mode " << mode << " mask " << mask);
        int16_t targets[4];
        for (int16_t& v : targets) v = static_cast<int16_t>(target(rng));
        const uint32_t code = (mode >= 6 ? 32 : 0) + mode;
        node_result counted[2], coded[2];
        std::vector<uint8_t> bytes[2];
        for (int pframe = 0; pframe < 2; ++pframe) {
          coded_plane coder;
          for (plane_coder* pc : {static_cast<plane_coder*>(nullptr), coder.pc.get()}) {
            prepare_node(ctx, mask, code, 14, 0);
            ctx->active_coder = pc;
            (pframe ? encode_node_pframe : encode_node)(ctx, targets, mode);
            (pc ? coded : counted)[pframe] = result_of(ctx);
          }
          bytes[pframe] = coder.finish();
        }
        EXPECT_EQ(counted[0], counted[1]);
        EXPECT_EQ(coded[0], coded[1]);
        EXPECT_EQ(bytes[0], bytes[1]);
      }
    }
  }
}

// Counting runs the same steps as coding: the same reconstructions, grid and
// activity; counting sets a cost and touches no coder, coding leaves the
// cost at 0 and writes.
TEST(NodeCoders, CountingEqualsCoding) {
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> target(-3000, 3000);
  window_rig rig;
  rig.randomise(rng, -2500, 2500);
  mb_level_context* ctx = rig.ctx.get();
  coded_plane counter;
  for (uint32_t slot = 0; slot < node_coder_slots; ++slot) {
    for (uint32_t mask : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 10u, 11u, 15u}) {
      SCOPED_TRACE(::testing::Message() << "slot " << slot << " mask " << mask);
      int16_t targets[4];
      for (int16_t& v : targets) v = static_cast<int16_t>(target(rng));
      const uint32_t mode = slot & 15;
      const uint32_t code = ((mode & 7) >= 6 ? 16 : 0) + mode;
      coded_plane coder;
      prepare_node(ctx, mask, code, 6, 30);
      ctx->active_coder = nullptr;
      ctx->node_targets = targets;
      pattern_coder_table[slot](ctx);
      const node_result counted = result_of(ctx);
      prepare_node(ctx, mask, code, 6, 30);
      ctx->active_coder = coder.pc.get();
      ctx->node_bits = 77;
      pattern_coder_table[slot](ctx);
      const node_result coded = result_of(ctx);
      EXPECT_EQ(counted.params, coded.params);
      EXPECT_EQ(counted.grid, coded.grid);
      EXPECT_EQ(counted.activity, coded.activity);
      EXPECT_GT(counted.bits, 0u);
      EXPECT_EQ(coded.bits, 0u);
      EXPECT_FALSE(coder.finish().empty());
    }
  }
  EXPECT_EQ(counter.e.out, counter.out.data());
  EXPECT_EQ(counter.e.low, 0u);
}

// The inter form without positive activity predicts 0 for every value (so
// targets of 0 reconstruct 0 at q = 0), while the activity follows the
// ungated predictions, which the grid's neighbours give.
TEST(NodeCoders, InterFormGatesItsPredictions) {
  std::mt19937 rng(13);
  window_rig rig;
  rig.randomise(rng, -2000, 2000);
  mb_level_context* ctx = rig.ctx.get();
  const int16_t zeros[4] = {};
  for (uint32_t shape = 0; shape < 8; ++shape) {
    for (uint32_t mask = 0; mask < 16; ++mask) {
      for (int32_t start : {0, -1, -300}) {
        SCOPED_TRACE(::testing::Message()
                     << "layout " << shape << " mask " << mask << " start " << start);
        test::decoder_notation_node model;
        model.run(shape, mask, true, rig.samples(node_form::inter),
                  [](uint32_t, int16_t) { return int16_t{0}; });
        int32_t activity = start;
        for (int16_t p : model.predictions) activity = update_value_activity(activity, 0, p);

        prepare_node(ctx, mask, 8 + shape, 0, start);
        ctx->active_coder = nullptr;
        encode_node(ctx, zeros, 8 + shape);
        for (uint32_t i = 0; i < node_value_counts[shape]; ++i) {
          EXPECT_EQ(ctx->node_params[i], 0) << i;
        }
        EXPECT_EQ(ctx->value_activity, activity);
        // Every value codes magnitude 0.
        EXPECT_EQ(ctx->node_bits, 8u * node_value_counts[shape] * value_cost_table[0]);
      }
    }
  }
}

// ---- On real level planes -------------------------------------------------

// The fills read the planes through the windows the walk sets: the ordinary
// ones at the node's level, the wide ones (the next finer level) for Vert4
// and Gor4. Nodes of every level, luma and chroma, masks from 0 to 15.
TEST(NodeCoders, FillsReadTheWindowsTheWalkSets) {
  struct node {
    bool chroma;
    uint32_t sx, sy;  // first block of the partition
    int32_t bx, by, level, x, y;
    uint32_t mask;
  };
  const node nodes[] = {
      {false, 0, 0, 0, 0, 3, 0, 0, 0},   // first block of the picture
      {false, 3, 0, 3, 1, 3, 0, 0, 3},   // right edge below the partition's start
      {false, 1, 0, 0, 1, 3, 0, 0, 8},   // left edge, the start above-right
      {false, 0, 0, 1, 1, 3, 0, 0, 15},  // interior block
      {false, 0, 0, 1, 2, 2, 4, 0, 15},  // 8x8 node, top right
      {false, 0, 0, 2, 1, 1, 2, 2, 7},   // 4x4 node, its above-right comes later
      {false, 3, 0, 3, 1, 1, 0, 0, 11},  // 4x4 node, top left of a mask-3 block
      {false, 1, 0, 0, 1, 1, 6, 0, 9},   // 4x4 node, top right of a mask-8 block
      {false, 0, 0, 2, 0, 1, 6, 0, 1},   // 4x4 node, top row of the picture, last of the row
      {false, 0, 0, 0, 2, 1, 0, 4, 10},  // 4x4 node, left column
      {false, 0, 0, 3, 3, 2, 4, 4, 7},   // 8x8 node, last of the block
      {true, 3, 0, 3, 1, 2, 0, 0, 3},    // chroma root
      {true, 1, 0, 0, 1, 2, 0, 0, 8},    // chroma root
      {true, 0, 0, 1, 1, 1, 2, 0, 15},   // chroma 4x4 node
      {true, 0, 0, 1, 0, 1, 2, 0, 1},    // chroma 4x4 node on the top row
      {true, 1, 0, 0, 1, 1, 2, 0, 9},    // chroma 4x4 node, top right of a mask-8 block
  };
  std::mt19937 rng(21);
  for (const node& n : nodes) {
    plane_rig rig(n.chroma, n.sx, n.sy);
    rig.randomise(rng);
    for (uint32_t shape = 0; shape < 8; ++shape) {
      if (shape >= shape_vert4 && n.level == 0) continue;
      rig.select(n.bx, n.by, n.level, n.x, n.y, shape);
      ASSERT_EQ(rig.ctx->block_neighbours, n.mask) << n.bx << " " << n.by << " " << n.level;
      for (node_form form : all_forms) {
        SCOPED_TRACE(::testing::Message()
                     << "chroma " << n.chroma << " block " << n.bx << "," << n.by << " level "
                     << n.level << " layout " << shape << " form " << static_cast<int>(form));
        test::fill_for(shape, form, rig.ctx.get(), fill_case_of(n.mask));
        const test::expected_fill& t = test::expected_fill_of(shape);
        const int col = test::column_of_mask(n.mask);
        const test::sample_fn s = [&](int32_t r, int32_t c) { return rig.sample(form, r, c); };
        for (int k = 0; k < t.ncells; ++k) {
          const test::cell_source& src = t.col[col][k];
          if (src.kind == test::cell_source::first) continue;
          EXPECT_EQ(rig.ctx->node_grid[t.cells[k]],
                    src.eval(s, form == node_form::inter ? 0 : 2048))
              << "cell " << t.cells[k];
        }
      }
    }
  }
}

// What a whole root node codes, for every coder slot: bytes, reconstructions
// and grid.
struct root_run {
  std::vector<uint8_t> bytes;
  node_result result;
  bool operator==(const root_run&) const = default;
};

std::vector<root_run> code_root(plane_rig& rig, int32_t bx, int32_t by, uint32_t force_mask) {
  std::vector<root_run> runs;
  std::mt19937 rng(99);
  std::uniform_int_distribution<int> target(-3000, 3000);
  for (uint32_t slot = 0; slot < 24; ++slot) {
    const uint32_t mode = slot < 16 ? slot : slot - 16;
    rig.select(bx, by, rig.root(), 0, 0, mode & 7);
    mb_level_context* ctx = rig.ctx.get();
    if (force_mask) ctx->block_neighbours = force_mask;
    int16_t targets[4];
    for (int16_t& v : targets) v = static_cast<int16_t>(target(rng));
    coded_plane coder;
    prepare_node(ctx, ctx->block_neighbours, 16 * static_cast<uint32_t>(rig.root()) + mode, 10,
                 200);
    ctx->active_coder = coder.pc.get();
    ctx->node_targets = targets;
    pattern_coder_table[slot](ctx);
    runs.push_back({coder.finish(), result_of(ctx)});
  }
  return runs;
}

// Masks 3 and 8 read only their own partition: poisoning every sample
// outside the picture and in blocks before the partition's first changes no
// coded decision and no reconstruction. The same poison does reach the
// full fill, which shows that it lands where an unguarded fill would read.
TEST(NodeCoders, Masks3And8ReadOnlyTheirPartition) {
  struct root {
    bool chroma;
    uint32_t sx, sy;
    int32_t bx, by;
    uint32_t mask;
  };
  const root roots[] = {
      {false, 3, 0, 3, 1, 3}, {false, 1, 0, 0, 1, 8},  // 64x80 luma, the partition's start above
      {false, 3, 3, 3, 4, 3}, {false, 1, 1, 0, 2, 8},  // the same in the last block rows
      {true, 3, 0, 3, 1, 3},  {true, 1, 0, 0, 1, 8},
  };
  for (const root& r : roots) {
    SCOPED_TRACE(::testing::Message() << "chroma " << r.chroma << " block " << r.bx << "," << r.by);
    std::mt19937 rng(31);
    plane_rig rig(r.chroma, r.sx, r.sy);
    rig.randomise(rng);
    rig.select(r.bx, r.by, rig.root(), 0, 0, shape_rest);
    ASSERT_EQ(rig.ctx->block_neighbours, r.mask);
    const auto clean = code_root(rig, r.bx, r.by, 0);
    const auto clean_full = code_root(rig, r.bx, r.by, 15);
    rig.poison_outside_partition(rng);
    const auto poisoned = code_root(rig, r.bx, r.by, 0);
    const auto poisoned_full = code_root(rig, r.bx, r.by, 15);
    for (size_t slot = 0; slot < clean.size(); ++slot) {
      EXPECT_EQ(clean[slot].bytes, poisoned[slot].bytes) << "slot " << slot;
      EXPECT_EQ(clean[slot].result, poisoned[slot].result) << "slot " << slot;
    }
    int reached = 0;
    for (size_t slot = 0; slot < clean.size(); ++slot)
      reached += !(clean_full[slot] == poisoned_full[slot]);
    EXPECT_EQ(reached, 24);
  }
}

}  // namespace
}  // namespace vuk
