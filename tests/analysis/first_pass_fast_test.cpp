/*
 * Runs the fast first pass on one macroblock and compares the node entries it writes with
 * hand-written trees. A fixture fills the energy maps, brightness and samples, then positions the
 * context; the tests adjust single energies or flags through it, call the pass and read the
 * entries back through the same accessor. The luma and chroma trees come from case tables. The tie
 * tests instead scan for energies that meet a node's weight exactly, using the same weight
 * functions as the pass, and check both sides of the threshold. Weights have to be computed from
 * the top of the tree down, because the context carries node state between calls.
 */
#include "analysis/first_pass_fast.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "analysis/node_weights.h"
#include "pattern/node_contract.h"
#include "tests/analysis/first_pass_fixture.h"

namespace vuk {
namespace {

using namespace analysis_test;

constexpr uint32_t busy = 1u << 22;  // far above every node weight below

// A 64x48 picture decided at macroblock (1, 1): every map uniform, source
// and residual energies per case, unity brightness and residual weights.
struct pass_fixture {
  // 64x48 is 4 by 3 macroblocks, so macroblock (1, 1) has a neighbour on every side.
  weight_fixture f{64, 48, 1, 11};
  int plane;
  pass_fixture(int plane_index, uint32_t kind, uint32_t source_energy, uint32_t residual_energy)
      : plane(plane_index) {
    fill_plane_maps(f, plane, source_energy, residual_energy, 128);
    fill_brightness(f, 128, 64);
    plane_analysis_context& p = ctx();
    p.plane_frame_kind = kind;
    p.plane_lambda = 2000;
    p.brightness_norm = 1024;
    p.residual_shift = 0;
    // Source and residual samples that tell planes and positions apart.
    const bool chroma = plane != plane_luma;
    const int32_t pitch = static_cast<int32_t>(chroma ? p.chroma_pitch[0] : p.level_pitch_of[0]);
    const int32_t n = chroma ? 8 : 16;
    for (int32_t y = 0; y < 48 / (chroma ? 2 : 1); ++y) {
      for (int32_t x = 0; x < 64 / (chroma ? 2 : 1); ++x) {
        // The source rises by 1 per column and 3 per row from 100, the residual by 2 per column
        // and falls by 1 per row from -50, so a swapped plane or a wrong pitch changes the copied
        // samples.
        p.source_pyramid[0][y * pitch + x] = static_cast<int16_t>(100 + x + 3 * y);
        p.residual_pyramid[0][y * pitch + x] = static_cast<int16_t>(-50 + 2 * x - y);
      }
    }
    (void)n;
    // The positioned pointers in at_mb and level_context are what the tests and the accessors
    // below work through, so this has to run before any of them is used.
    set_mb_positions(&f.context(), plane, 1, 1);
  }
  plane_analysis_context& ctx() { return f.context().planes[plane]; }
  mb_level_context& lc() { return ctx().level_context; }
  // Coordinates count nodes of the given level inside the macroblock: one at luma level 3, 8x8 of
  // them at level 0. It returns a reference, so tests use it both to plant flags before a pass and
  // to read results after it.
  uint16_t& entry(int level, int32_t x, int32_t y) {
    return lc().mb_type_map[level][lc().entry_row_offset[level][y] + x];
  }
  // Maps of the grid `grid` under the node at (x, y) of size 2^grid... :
  // sets the source energy of one luma 8x8 quadrant (all its finer maps).
  void set_quadrant_source(int32_t q, uint32_t v) {
    // Each grid has its own resolution: 4, 2 and 1 entries per quadrant side with strides 32, 16
    // and 8 for the 64-wide picture. For q = 3 on grid 2, n is 2 and the entries written are 34,
    // 35, 50 and 51. energy_l4 is left alone, so the 16x16 node keeps its own energy.
    plane_analysis_context& p = ctx();
    const mb_positions& at = p.at_mb;
    const int32_t qx = q & 1, qy = q >> 1;
    for (int grid = 1; grid <= 3; ++grid) {
      const int32_t n = 1 << (3 - grid);  // entries per quadrant side
      const int32_t stride = 64 >> grid;
      for (int32_t y = 0; y < n; ++y) {
        for (int32_t x = 0; x < n; ++x) {
          const int32_t i = (qy * n + y) * stride + qx * n + x;
          for (uint32_t* map : {at.energy_l1, at.energy_l2, at.energy_l3, at.energy_l1_at_l2,
                                at.energy_l1_at_l3, at.energy_l2_at_l3}) {
            // A map may only be written with the stride of its own grid; any other pairing would
            // land on entries outside the quadrant.
            const bool on_grid =
                (grid == 1 && map == at.energy_l1) ||
                (grid == 2 && (map == at.energy_l2 || map == at.energy_l1_at_l2)) ||
                (grid == 3 &&
                 (map == at.energy_l3 || map == at.energy_l1_at_l3 || map == at.energy_l2_at_l3));
            if (on_grid) map[i] = v;
          }
        }
      }
    }
  }
};

// The size goes in twice, as the node's own size and as the size it stops at. Bit 8 of the mode
// means inter, so 0 and 8 are the plain intra and inter forms, and 1 and 9 the Rest 4x4 ones.
uint16_t rest_entry(int size, int mode) { return node_entry(size, mode, size); }

// A case whose quadrant[0] is 0 is compared at its root only; otherwise the quadrants, node4 and
// cell are all compared.
struct luma_case {
  const char* name;
  uint32_t kind;
  uint32_t source, residual;
  int flat_quadrant;     // -1: none; else that 8x8 quadrant's source energy is 0
  uint16_t root;         // level-3 entry
  uint16_t quadrant[4];  // level-2 entries
  uint16_t node4;        // level-1 entry of every 4x4 node of quadrant 3
  uint16_t cell;         // level-0 entry of every cell of quadrant 3 (0: not checked)
};

// Kind 0 is a key frame, 1 an intra frame and 2 an inter frame. Intra wins an inter frame's node
// only when the source energy plus a share of the weight is strictly below the residual energy.
// Equal energies, both 0 or both busy, therefore go inter, while source 0 against a busy residual
// goes intra. Inter split entries are the intra ones plus 0x200, as in 0x81 and 0x281.
const luma_case luma_cases[] = {
    {"flat key frame stops at 16x16", 0, 0, 0, -1, rest_entry(3, 0), {}, 0, 0},
    {"busy key frame splits to Rest 4x4 cells",
     0,
     busy,
     0,
     -1,
     split_16x16_intra,
     {0x81, 0x81, 0x81, 0x81},
     0x41,
     rest_entry(0, 1)},
    {"intra frame makes no inter try", 1, 0, busy, -1, rest_entry(3, 0), {}, 0, 0},
    {"intra frame busy splits intra",
     1,
     busy,
     busy,
     -1,
     split_16x16_intra,
     {0x81, 0x81, 0x81, 0x81},
     0x41,
     rest_entry(0, 1)},
    {"inter frame, zero energies: the inter branch", 2, 0, 0, -1, rest_entry(3, 8), {}, 0, 0},
    {"inter frame, busy residual only: intra", 2, 0, busy, -1, rest_entry(3, 0), {}, 0, 0},
    {"inter frame, both busy: inter down to Rest 4x4 cells",
     2,
     busy,
     busy,
     -1,
     split_16x16_inter,
     {0x281, 0x281, 0x281, 0x281},
     0x241,
     rest_entry(0, 9)},
    {"inter frame, one flat quadrant written intra",
     2,
     busy,
     busy,
     0,
     split_16x16_intra,
     {rest_entry(2, 0), 0x281, 0x281, 0x281},
     0x241,
     rest_entry(0, 9)},
};

TEST(FirstPassFast, LumaTrees) {
  for (const luma_case& lcase : luma_cases) {
    SCOPED_TRACE(lcase.name);
    pass_fixture fx(plane_luma, lcase.kind, lcase.source, lcase.residual);
    // Only grids 1 to 3 become flat, so the root still sees a busy energy_l4 and splits; its
    // expected entry is the intra split because one quadrant below it was written intra.
    if (lcase.flat_quadrant >= 0) fx.set_quadrant_source(lcase.flat_quadrant, 0);
    // A leftover nonzero value goes in before the pass; the expected roots must not depend on it,
    // the inter split included.
    fx.ctx().intra_below_l3 = 7;
    first_pass_fast_luma(&fx.ctx());
    EXPECT_EQ(fx.entry(3, 0, 0), lcase.root);
    if (lcase.quadrant[0] == 0) continue;
    for (int q = 0; q < 4; ++q) EXPECT_EQ(fx.entry(2, q & 1, q >> 1), lcase.quadrant[q]) << q;
    // Quadrant 3 covers level-1 nodes 2 to 3 and level-0 cells 4 to 7 in both directions. It stays
    // busy even in the case that flattens quadrant 0.
    for (int32_t y = 2; y < 4; ++y)
      for (int32_t x = 2; x < 4; ++x) EXPECT_EQ(fx.entry(1, x, y), lcase.node4) << x << "," << y;
    for (int32_t y = 4; y < 8; ++y)
      for (int32_t x = 4; x < 8; ++x) EXPECT_EQ(fx.entry(0, x, y), lcase.cell) << x << "," << y;
  }
}

// Rest 4x4 cells carry their four level-0 samples of the source (intra) or
// the residual (inter), in the value or the difference plane.
TEST(FirstPassFast, RestCellsCarryTheirSamples) {
  for (uint32_t kind : {0u, 2u}) {
    // Both energies busy drives every node down to Rest 4x4 cells, so all 256 samples of the
    // macroblock can be compared.
    pass_fixture fx(plane_luma, kind, busy, busy);
    first_pass_fast_luma(&fx.ctx());
    const mb_positions& at = fx.ctx().at_mb;
    const int32_t pitch = static_cast<int32_t>(fx.ctx().level_pitch_of[0]);
    const mb_level_context& lc = fx.lc();
    for (int32_t y = 0; y < 16; ++y) {
      for (int32_t x = 0; x < 16; ++x) {
        const int16_t want =
            kind == 2 ? at.residual_pyramid[0][y * pitch + x] : at.source_pyramid[0][y * pitch + x];
        const int16_t* plane = kind == 2 ? lc.mb_diff[0] : lc.mb_value[0];
        // The pyramids and the macroblock planes have separate pitches, so each side is indexed
        // with its own.
        EXPECT_EQ(plane[y * lc.pitch[0] + x], want) << kind << " " << x << "," << y;
      }
    }
  }
}

// Chroma: flags set per level (e at the root, the four level-1 entries, the
// sixteen level-0 entries) before the pass.
struct chroma_case {
  const char* name;
  uint32_t kind;
  uint32_t residual;
  uint16_t root_flag;
  uint16_t l1_flags[4];
  int inter_cell;  // level-0 entry (x, y) = (inter_cell & 3, inter_cell >> 2) is 8, -1 none
  uint16_t root;
  uint16_t l1[4];
  uint16_t l0_first4x4[4];  // entries of the first 4x4 node's cells (0: not checked)
};

const chroma_case chroma_cases[] = {
    {"uniform inter stops at the root", 2, 0, 8, {8, 8, 8, 8}, 16, rest_entry(2, 8), {}, {}},
    {"uniform intra stops at the root", 2, 0, 0, {0, 0, 0, 0}, -1, rest_entry(2, 0), {}, {}},
    {"key frame ignores the inter flag", 0, 0, 8, {8, 8, 8, 8}, 16, rest_entry(2, 0), {}, {}},
    {"uniform inter, busy residual: inter cells",
     2,
     busy,
     8,
     {8, 8, 8, 8},
     16,
     0x208,
     {0x241, 0x241, 0x241, 0x241},
     {0x209, 0x209, 0x209, 0x209}},
    {"mixed root: uniform 4x4 nodes stop",
     2,
     0,
     0,
     {0, 8, 0, 0},
     -2,
     0,
     {rest_entry(1, 0), rest_entry(1, 8), rest_entry(1, 0), rest_entry(1, 0)},
     {}},
    {"inter root over intra flags: split, marked all-inter",
     2,
     0,
     8,
     {0, 0, 0, 0},
     -1,
     0x208,
     {rest_entry(1, 0), rest_entry(1, 0), rest_entry(1, 0), rest_entry(1, 0)},
     {}},
    {"mixed 4x4 node splits to cells that follow their flags",
     2,
     0,
     0,
     {0, 0, 0, 0},
     1,
     0,
     {0x41, rest_entry(1, 0), rest_entry(1, 0), rest_entry(1, 0)},
     {rest_entry(0, 0), static_cast<uint16_t>(rest_entry(0, 8) | all_inter_mark), rest_entry(0, 0),
      rest_entry(0, 0)}},
};

TEST(FirstPassFast, ChromaFollowsTheFlags) {
  for (int plane : {plane_cr, plane_cb}) {
    for (const chroma_case& cc : chroma_cases) {
      SCOPED_TRACE(::testing::Message() << cc.name << " plane " << plane);
      pass_fixture fx(plane, cc.kind, 0, cc.residual);
      fx.entry(2, 0, 0) = cc.root_flag;
      // Each 4x4 node's flag is copied to its four cells, so the levels agree unless a case breaks
      // them apart: node k = 3 with n = 1 is cell (3, 2).
      for (int k = 0; k < 4; ++k) {
        fx.entry(1, k & 1, k >> 1) = cc.l1_flags[k];
        for (int n = 0; n < 4; ++n)
          fx.entry(0, 2 * (k & 1) + (n & 1), 2 * (k >> 1) + (n >> 1)) = cc.l1_flags[k];
      }
      // This has to follow the loop above, which would overwrite the single cell. Values outside 0
      // to 15 leave the cells uniform.
      if (cc.inter_cell >= 0 && cc.inter_cell < 16)
        fx.entry(0, cc.inter_cell & 3, cc.inter_cell >> 2) = 8;
      first_pass_fast_chroma(&fx.ctx());
      if (cc.root != 0) {
        EXPECT_EQ(fx.entry(2, 0, 0), cc.root);
      } else {
        // The pass may add marks above the low six bits when it splits the root, but the flag it
        // was given has to survive.
        EXPECT_EQ(fx.entry(2, 0, 0) & 0x3F, cc.root_flag);
      }
      if (cc.l1[0] == 0) continue;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(fx.entry(1, k & 1, k >> 1), cc.l1[k]) << k;
      if (cc.l0_first4x4[0] == 0) continue;
      for (int n = 0; n < 4; ++n) EXPECT_EQ(fx.entry(0, n & 1, n >> 1), cc.l0_first4x4[n]) << n;
    }
  }
}

// Ties, found by search: the weights depend on the energies only through
// power lookups, so the energy that makes a test an equality is scanned for.
TEST(FirstPassFast, NodeWhoseEnergyEqualsItsWeightSplits) {
  // 16x16 of a key frame: only energy_l4 carries energy; P = 8 v.
  bool found = false;
  // A tie needs 8 v to hit the integer weight exactly, which a given brightness may not offer, so
  // the brightness is varied until one does.
  for (uint16_t bw = 100; bw < 400 && !found; ++bw) {
    pass_fixture fx(plane_luma, 0, 0, 0);
    fill_brightness(fx.f, bw, 64);
    plane_analysis_context& p = fx.ctx();
    block_factor_luma(&p);
    for (uint32_t v = 1; v < 200000; ++v) {
      p.at_mb.energy_l4[0] = v;
      // The weight itself moves with the energy, so it is recomputed for each v. The first v that
      // reaches its weight is either a tie or a step past it, and then the next brightness is
      // tried.
      const uint32_t nw = node_weight_luma_16x16(&p).nw;
      if (8 * v < nw) continue;
      if (8 * v == nw) {
        found = true;
        first_pass_fast_luma(&p);
        EXPECT_EQ(fx.entry(3, 0, 0), split_16x16_intra) << "P = NW must split";
        // The scan already passed v - 1 as below its own weight, so one step down must give the
        // opposite decision.
        p.at_mb.energy_l4[0] = v - 1;
        first_pass_fast_luma(&p);
        EXPECT_EQ(fx.entry(3, 0, 0), rest_entry(3, 0)) << "P < NW stops";
      }
      break;
    }
  }
  // Without this, a search that met no tie would pass without checking anything.
  EXPECT_TRUE(found);
}

TEST(FirstPassFast, CellWhoseEnergyEqualsItsWeightIsRest4x4) {
  bool found = false;
  for (uint32_t scale = 2000; scale < 4000 && !found; ++scale) {
    for (bool inter : {false, true}) {
      pass_fixture fx(plane_luma, inter ? 2 : 0, 0, 0);
      plane_analysis_context& p = fx.ctx();
      p.node_position[0] = 3;
      p.node_position[1] = 2;
      // A reference into the grid-1 map at cell (3, 2), entry 67 with the 32-entry stride, so
      // assigning to it changes what the weight and the cell decision read.
      uint32_t& energy = (inter ? p.at_mb.residual_energy_l1 : p.at_mb.energy_l1)[2 * 32 + 3];
      for (uint32_t v = 1; v < 400000; ++v) {
        energy = v;
        // The scale is set again before each weight or cell call, so that no call depends on what
        // the previous one left in the context.
        p.node_scale = scale;
        p.node_residual_weight = 128;
        const uint32_t nw = node_weight_luma_cell(&p, 64).nw;
        if (v < nw) continue;
        if (v == nw) {
          found = true;
          p.node_scale = scale;
          inter ? first_pass_fast_luma_cell_inter(&p, 64) : first_pass_fast_luma_cell_intra(&p, 64);
          EXPECT_EQ(fx.entry(0, 3, 2), inter ? 9 : 1) << "T = NW is Rest 4x4";
          energy = v - 1;
          p.node_scale = scale;
          inter ? first_pass_fast_luma_cell_inter(&p, 64) : first_pass_fast_luma_cell_intra(&p, 64);
          EXPECT_EQ(fx.entry(0, 3, 2), rest_entry(0, inter ? 8 : 0));
        }
        break;
      }
    }
  }
  EXPECT_TRUE(found);
}

// Inter frame, 16x16: P + ((m + 64) NW >> 9) = I takes the inter branch.
TEST(FirstPassFast, EqualityAtTheRootTakesTheInterBranch) {
  bool found = false;
  for (uint32_t t = 10; t < 400 && !found; ++t) {
    pass_fixture fx(plane_luma, 2, 0, 0);
    plane_analysis_context& p = fx.ctx();
    p.at_mb.energy_l4[0] = t;
    block_factor_luma(&p);
    for (uint32_t tr = t; tr < t + 100000; ++tr) {
      p.at_mb.residual_energy_l4[0] = tr;
      const uint32_t nw = node_weight_luma_16x16(&p).nw;
      // The source side is charged a share of the weight: with a residual weight of 128 that is
      // 192/512, so a weight of 800 adds 300.
      const uint32_t lhs = 8 * t + (((p.node_residual_weight + 64) * nw) >> 9);
      if (lhs > 8 * tr) continue;
      // The residual energy must also lie below the weight; otherwise the inter branch would split
      // and the root would not be a Rest entry.
      if (lhs == 8 * tr && 8 * tr < nw) {
        found = true;
        first_pass_fast_luma(&p);
        EXPECT_EQ(fx.entry(3, 0, 0), rest_entry(3, 8));
        // The first larger residual energy that makes the test strict:
        // intra preferred, and P < NW writes Rest.
        uint32_t above = tr + 1;
        for (;; ++above) {
          p.at_mb.residual_energy_l4[0] = above;
          const uint32_t w2 = node_weight_luma_16x16(&p).nw;
          if (8 * t + (((p.node_residual_weight + 64) * w2) >> 9) < 8 * above) break;
        }
        first_pass_fast_luma(&p);
        EXPECT_EQ(fx.entry(3, 0, 0), rest_entry(3, 0)) << "intra preferred at " << above;
      }
      break;
    }
  }
  EXPECT_TRUE(found);
}

// Inter frame, 4x4 node: P + ((m + 264) NW >> 9) = I prefers inter.
TEST(FirstPassFast, EqualityAtA4x4NodeTakesTheInterBranch) {
  bool found = false;
  for (uint32_t t = 10; t < 400 && !found; ++t) {
    pass_fixture fx(plane_luma, 2, 0, 0);
    plane_analysis_context& p = fx.ctx();
    p.node_position[0] = p.node_position[1] = 0;
    block_factor_luma(&p);
    // The parents' weights are computed first, 16x16 then 8x8 at position (0, 0), because the 4x4
    // weight builds on the state they leave in the context.
    node_weight_luma_16x16(&p);
    node_weight_luma_8x8(&p);
    // The 4x4 node (1, 0): its own level-2 energies, grid-2 entry 1.
    p.node_position[0] = 1;
    p.at_mb.energy_l2[1] = t;
    for (uint32_t tr = t; tr < t + 100000; ++tr) {
      p.at_mb.residual_energy_l2[1] = tr;
      const uint32_t nw = node_weight_luma_4x4(&p).nw;
      // Same test as at the root with a larger share: at a residual weight of 128 it is 392/512,
      // so a weight of 800 adds 612.
      const uint32_t lhs = 2 * t + (((p.node_residual_weight + 264) * nw) >> 9);
      if (lhs > 2 * tr) continue;
      if (lhs == 2 * tr && 2 * tr < nw) {
        found = true;
        p.intra_below_l2 = 0;
        first_pass_fast_luma_4x4(&p);
        EXPECT_EQ(fx.entry(1, 1, 0), rest_entry(1, 8));
        // Choosing inter must leave the intra record for the parent at 0.
        EXPECT_EQ(p.intra_below_l2, 0);
      }
      break;
    }
  }
  EXPECT_TRUE(found);
}

// The decisions never read mb_weight.
TEST(FirstPassFast, MbWeightIsNotRead) {
  for (uint32_t kind : {0u, 2u}) {
    pass_fixture a(plane_luma, kind, busy, busy);
    // One flat quadrant among busy ones gives the compared trees both stopped and split nodes.
    a.set_quadrant_source(2, 0);
    pass_fixture b(plane_luma, kind, busy, busy);
    b.set_quadrant_source(2, 0);
    std::fill_n(b.ctx().mb_weight, 12, 0xFFFFFFFFu);
    first_pass_fast_luma(&a.ctx());
    first_pass_fast_luma(&b.ctx());
    // Compares all 85 entries of the macroblock, 64, 16, 4 and 1 from level 0 up.
    for (int level = 0; level < 4; ++level)
      for (int32_t y = 0; y < (8 >> level); ++y)
        for (int32_t x = 0; x < (8 >> level); ++x)
          EXPECT_EQ(a.entry(level, x, y), b.entry(level, x, y));
  }
}

}  // namespace
}  // namespace vuk
