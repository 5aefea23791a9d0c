/*
 * Checks the node weights of the luma and chroma planes against a second computation that indexes
 * whole-picture maps by absolute position. weight_model supplies the map lookups, energy scaling
 * and block factor, and model_node turns one node's energies into the expected weight, product and
 * child factor. The two macroblock checkers set node_position, call the function under test and
 * compare both its return value and what it left in the plane context. Order matters: the block
 * factor comes first, then each parent before its children, because scales pass downwards. The
 * remaining tests pin worked numbers, saturated lookups, border clamping, ignored inputs and
 * rounding.
 */
#include "analysis/node_weights.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analysis/analysis_levels.h"
#include "analysis/analysis_maps.h"
#include "analysis/power_lookups.h"
#include "tests/analysis/first_pass_fixture.h"

namespace vuk {
namespace {

using namespace analysis_test;

// The rule written out from whole-picture maps at absolute grid positions.
struct weight_model {
  // Both references are read at call time, so the kind, shift, lambda and maps must be set before
  // the model is queried, and the fixture must outlive it.
  const frame_analysis_context& c;
  const plane_analysis_context& p;
  bool chroma;
  // Luma dimensions, for chroma planes too. A chroma block is therefore addressed with the grid of
  // the luma area it covers: the chroma 8x8 maps use grid 4, one entry per macroblock.
  int32_t w, h;

  // Kinds 1 and 2 take the same path here; only kind 0 does without residual energies.
  bool residual() const { return p.plane_frame_kind != 0; }
  // The grid is the log2 of the cell size, so a row holds w >> grid entries. With w = 64 and grid
  // 3 there are 8 columns, and (3, 2) is entry 19.
  static uint32_t at(const uint32_t* map, int32_t w, int grid, int32_t x, int32_t y) {
    return map[static_cast<size_t>(y) * static_cast<size_t>(w >> grid) + static_cast<size_t>(x)];
  }
  // Index 0 is the 4x4 grid, 1 the 8x8 and 2 the 16x16. Grid 1 would index below the array, so a
  // caller working on 2x2 luma cells must reuse the 4x4 entry.
  uint32_t bw(int grid, int32_t x, int32_t y) const {
    return c.brightness_weight[grid - 2][static_cast<size_t>(y) * (w >> grid) + x];
  }
  uint32_t bi(int grid, int32_t x, int32_t y) const {
    return c.brightness_weight_inv[grid - 2][static_cast<size_t>(y) * (w >> grid) + x];
  }
  // Multiplies by s in units of 1/4096, rounding to nearest: v = 1000 with s = 6144 gives 1500.
  // The product needs 64 bits, while the result is cut back to 32.
  static uint32_t X(uint32_t v, uint32_t s) {
    return static_cast<uint32_t>((static_cast<uint64_t>(v) * s + 2048) >> 12);
  }
  // A weight m of 128 is unity: v = 1000 with m = 64 gives 64064 >> 7 = 500, doubled to 1000 for
  // chroma. Kind 0 ignores m. The product is 32-bit and wraps for large v, which matters in the
  // cases with unlimited energies.
  uint32_t src(uint32_t v, uint32_t m) const {
    const uint32_t e = residual() ? (v * m + 64) >> 7 : v;
    return chroma ? e * 2 : e;
  }
  // The residual shift joins the 7 bits of the weight, but the rounding term stays 64 whatever the
  // shift. With v = 1000, m = 128 and a shift of 2 the result is 128064 >> 9 = 250.
  uint32_t res(uint32_t v, uint32_t m) const {
    const uint32_t e = (v * m + 64) >> (7 + p.residual_shift);
    return chroma ? e * 2 : e;
  }

  // A 3x3 average with weights 4, 2 and 1, summing to 16, and 8 added for rounding. A lone centre
  // of 16 among zeros gives 72 >> 4 = 4. The sum is 32-bit and can wrap.
  uint32_t smoothed(const uint32_t* map, int32_t col, int32_t row) const {
    const int32_t cols = w >> 4, rows = h >> 4;
    auto v = [&](int32_t dc, int32_t dr) {
      // Neighbours outside the picture repeat the nearest edge entry. At the top left corner of a
      // larger picture the macroblock itself thus gets 4 + 2 + 2 + 1 = 9 of the 16 parts.
      return at(map, w, 4, std::clamp(col + dc, 0, cols - 1), std::clamp(row + dr, 0, rows - 1));
    };
    return (4 * v(0, 0) + 2 * (v(-1, 0) + v(1, 0) + v(0, -1) + v(0, 1)) + v(-1, -1) + v(1, -1) +
            v(-1, 1) + v(1, 1) + 8) >>
           4;
  }

  // Works on the 16x16 grid for luma and chroma alike. Chroma takes its weight from
  // residual_weight_8x8, which has one entry per macroblock, and doubles its energies.
  uint32_t block_factor(int32_t col, int32_t row) const {
    const uint32_t s = bi(4, col, row) * p.brightness_norm;
    const uint32_t two = chroma ? 2 : 1;
    const uint32_t as = smoothed(p.energy_sum, col, row);
    uint32_t cc, d, e;
    if (residual()) {
      const uint32_t m =
          at(chroma ? p.residual_weight_8x8 : p.residual_weight_16x16, w, 4, col, row);
      const uint32_t bs = smoothed(p.residual_energy_sum, col, row);
      // x1 follows the residual energy and x2 the source energy, both scaled by the same m.
      // Doubling for chroma comes after the shift, so the low bit of a chroma value is zero.
      const uint32_t x1 = X(two * ((bs * m + 64) >> (7 + p.residual_shift)), s);
      const uint32_t x2 = X(two * ((as * m + 64) >> 7), s);
      cc = power_e(x1);
      d = power_g(x1);
      e = power_g(x2);
    } else {
      // Without a residual, the first lookup takes 2 * s directly rather than a scaled energy, and
      // the other two share the source energy.
      cc = power_e(2 * s);
      d = power_f(X(two * as, s));
      e = power_g(X(two * as, s));
    }
    const uint32_t pe = d * e;
    // This is 428032 + 18.75 * pe in integers; adding before subtracting keeps the unsigned value
    // from passing below zero.
    const uint32_t t = 19 * pe + 428032 - (pe >> 2);
    // A plane_lambda of 16384 is unity for the last step, so it then returns the 16-bit-shifted
    // product unchanged.
    return ((((cc * t) + 32768) >> 16) * p.plane_lambda + 8192) >> 14;
  }
};

// What one node gives: NW, w, m, own product and (8x8 luma, 4x4 chroma) cf.
struct node_result {
  // nw is compared with the returned weight; the others are compared with what the call leaves in
  // the plane context.
  uint32_t nw, w, m, product, cf;
  // t and tr add up the node's own level and the finer levels inside it, for source and residual.
  // o and orr hold the own level alone, and are zero for cells.
  uint32_t t, tr, o, orr;
};

// Node weights by the table, given the node's T, T', O, O', bi, m, w.
node_result model_node(const weight_model& md, bool coarse, bool cell, uint32_t t, uint32_t tr,
                       uint32_t o, uint32_t orr, uint32_t bi, uint32_t m, uint32_t w, uint32_t nb) {
  const uint32_t s = bi * md.p.brightness_norm;
  const uint32_t x = weight_model::X(md.src(t, m), s);
  // Zero in kind 0, where the formulas below use a rounded source lookup in place of the residual
  // one.
  const uint32_t xr = md.residual() ? weight_model::X(md.res(tr, m), s) : 0;
  const uint32_t y = weight_model::X(md.src(o, m), s);
  const uint32_t yr = md.residual() ? weight_model::X(md.res(orr, m), s) : 0;
  node_result r{};
  r.t = t;
  r.tr = tr;
  r.o = o;
  r.orr = orr;
  r.w = w;
  r.m = m;
  if (coarse) {
    const uint32_t a = md.residual() ? power_a(xr) : (power_e(x) + 8) >> 4;
    // 3200 is 25 * 128, so the bracket is 25 plus a * b * 7 / 16: with a = b = 8 it is 25 + 28 =
    // 53. Even a zero product leaves a base of 25, which w then scales in sixteenths.
    r.nw = (((a * power_b(x) * 56 + 3200) >> 7) * w + 8) >> 4;
    r.product = md.residual() ? power_a(y) * power_a(yr) : power_a(y) * ((power_e(y) + 8) >> 4);
  } else {
    const uint32_t a = md.residual() ? power_c(xr) : (power_d(x) + 8) >> 4;
    // The same base of 25, as 51200 is 25 * 2048, but the fine tables need a shift of 11 instead
    // of 7.
    r.nw = (((a * power_h(x) * 56 + 51200) >> 11) * w + 8) >> 4;
    // A cell has no finer level, and its callers pass zero own energies, so its product comes from
    // the total energy x and the a already looked up.
    r.product = cell            ? power_c(x) * a
                : md.residual() ? power_c(y) * power_c(yr)
                                : power_c(y) * ((power_d(y) + 8) >> 4);
  }
  // Computed for each node, though it is compared only where check_cf is set: the luma 8x8 and
  // chroma 4x4 nodes, whose factor scales their children.
  const uint32_t d = md.residual() ? power_d(xr) : power_d(2 * s);
  r.cf = (((power_d(x) * d + 32) >> 6) * nb + 128) >> 8;
  return r;
}

// p must stay a reference. The call that produces got runs as an argument and updates p, and the
// body has to see those updates.
void expect_node(const plane_analysis_context& p, const node_weight& got, int level,
                 const node_result& r, bool check_cf) {
  EXPECT_EQ(got.nw, r.nw);
  EXPECT_EQ(got.energy, r.t);
  EXPECT_EQ(got.residual_energy, r.tr);
  EXPECT_EQ(got.own, r.o);
  EXPECT_EQ(got.residual_own, r.orr);
  EXPECT_EQ(p.node_scale, r.w);
  EXPECT_EQ(p.node_residual_weight, r.m);
  EXPECT_EQ(p.node_product[level], r.product);
  if (check_cf) {
    EXPECT_EQ(p.child_weight_factor, r.cf);
  }
}

// Walks every node of the macroblock in Z order as the passes do and checks
// each weight against the model.
void check_luma_mb(frame_analysis_context& c, const weight_model& md, int32_t mx, int32_t my) {
  plane_analysis_context& p = c.planes[plane_luma];
  const int32_t w = md.w;
  const uint32_t nb = md.block_factor(mx, my);
  // Must run before the node calls, which scale by the p.block_factor it stores. A mismatch ends
  // this macroblock at once, since the weights below would all differ too.
  ASSERT_EQ(block_factor_luma(&p), nb);
  EXPECT_EQ(p.block_factor, nb);
  // Kind 0 expects the neutral weight 128, whatever the residual weight maps hold.
  auto m_at = [&](const uint32_t* map, int grid, int32_t x, int32_t y) {
    return md.residual() ? weight_model::at(map, w, grid, x, y) : 128u;
  };
  // Kind 0 expects residual energies to be reported as zero, not as the map contents.
  auto r_at = [&](const uint32_t* map, int grid, int32_t x, int32_t y) {
    return md.residual() ? weight_model::at(map, w, grid, x, y) : 0u;
  };
  {
    const uint32_t t = weight_model::at(p.energy_l1_at_l4, w, 4, mx, my) +
                       weight_model::at(p.energy_l2_at_l4, w, 4, mx, my) +
                       weight_model::at(p.energy_l3_at_l4, w, 4, mx, my) +
                       weight_model::at(p.energy_l4, w, 4, mx, my);
    const uint32_t tr =
        r_at(p.residual_energy_l1_at_l4, 4, mx, my) + r_at(p.residual_energy_l2_at_l4, 4, mx, my) +
        r_at(p.residual_energy_l3_at_l4, 4, mx, my) + r_at(p.residual_energy_l4, 4, mx, my);
    // The scale is the brightness weight times the block factor, >> 7, so a brightness weight of
    // 128 passes nb through unchanged.
    const node_result r =
        model_node(md, true, false, t, tr, weight_model::at(p.energy_l4, w, 4, mx, my),
                   r_at(p.residual_energy_l4, 4, mx, my), md.bi(4, mx, my),
                   m_at(p.residual_weight_16x16, 4, mx, my), (md.bw(4, mx, my) * nb) >> 7, nb);
    SCOPED_TRACE("16x16");
    expect_node(p, node_weight_luma_16x16(&p), 3, r, false);
    EXPECT_EQ(node_lambda_of(r.nw, 3), (r.nw + 4) >> 3);
  }
  for (int32_t j = 0; j < 4; ++j) {
    // Bit 0 of j is the column and bit 1 the row, so j = 2 is the lower left block.
    const int32_t x8 = 2 * mx + (j & 1), y8 = 2 * my + (j >> 1);
    // node_position counts in units of the node's own size from the macroblock corner, and must be
    // set anew at each level before the call.
    p.node_position[0] = j & 1;
    p.node_position[1] = j >> 1;
    const uint32_t t = weight_model::at(p.energy_l1_at_l3, w, 3, x8, y8) +
                       weight_model::at(p.energy_l2_at_l3, w, 3, x8, y8) +
                       weight_model::at(p.energy_l3, w, 3, x8, y8);
    const uint32_t tr = r_at(p.residual_energy_l1_at_l3, 3, x8, y8) +
                        r_at(p.residual_energy_l2_at_l3, 3, x8, y8) +
                        r_at(p.residual_energy_l3, 3, x8, y8);
    const node_result r8 =
        model_node(md, true, false, t, tr, weight_model::at(p.energy_l3, w, 3, x8, y8),
                   r_at(p.residual_energy_l3, 3, x8, y8), md.bi(3, x8, y8),
                   m_at(p.residual_weight_8x8, 3, x8, y8), (md.bw(3, x8, y8) * nb) >> 7, nb);
    SCOPED_TRACE(::testing::Message() << "8x8 " << j);
    expect_node(p, node_weight_luma_8x8(&p), 2, r8, true);
    for (int32_t k = 0; k < 4; ++k) {
      // Position on the macroblock's 4x4 grid: j = 1, k = 2 gives column 2, row 1.
      const int32_t px = 2 * (j & 1) + (k & 1), py = 2 * (j >> 1) + (k >> 1);
      const int32_t x4 = 4 * mx + px, y4 = 4 * my + py;
      p.node_position[0] = px;
      p.node_position[1] = py;
      const uint32_t t4 = weight_model::at(p.energy_l1_at_l2, w, 2, x4, y4) +
                          weight_model::at(p.energy_l2, w, 2, x4, y4);
      const uint32_t tr4 =
          r_at(p.residual_energy_l1_at_l2, 2, x4, y4) + r_at(p.residual_energy_l2, 2, x4, y4);
      const uint32_t bi4 = md.bi(2, x4, y4);
      // The scale here comes from the parent's child factor r8.cf instead of nb, and the fine
      // formula applies.
      const node_result r4 =
          model_node(md, false, false, t4, tr4, weight_model::at(p.energy_l2, w, 2, x4, y4),
                     r_at(p.residual_energy_l2, 2, x4, y4), bi4,
                     m_at(p.residual_weight_4x4, 2, x4, y4), (md.bw(2, x4, y4) * r8.cf) >> 7, nb);
      SCOPED_TRACE(::testing::Message() << "4x4 " << k);
      expect_node(p, node_weight_luma_4x4(&p), 1, r4, false);
      EXPECT_EQ(luma_4x4_inverse_brightness(&p), bi4);
      for (int32_t n = 0; n < 4; ++n) {
        const int32_t cx = 2 * px + (n & 1), cy = 2 * py + (n >> 1);
        p.node_position[0] = cx;
        p.node_position[1] = cy;
        // The four cells share the brightness, residual weight and scale of their 4x4 node, so
        // only their energies differ.
        const node_result r2 = model_node(
            md, false, true, weight_model::at(p.energy_l1, w, 1, 8 * mx + cx, 8 * my + cy),
            r_at(p.residual_energy_l1, 1, 8 * mx + cx, 8 * my + cy), 0, 0, bi4, r4.m, r4.w, nb);
        SCOPED_TRACE(::testing::Message() << "cell " << n);
        expect_node(p, node_weight_luma_cell(&p, bi4), 0, r2, false);
      }
      p.child_weight_factor = r8.cf;  // as the 8x8 node left it
    }
  }
}

// The chroma tree is one level shorter: one 8x8 block per macroblock, four 4x4 blocks, then cells.
// Each uses a grid one higher than its block size, as w is the luma width.
void check_chroma_mb(frame_analysis_context& c, int plane, const weight_model& md, int32_t mx,
                     int32_t my) {
  plane_analysis_context& p = c.planes[plane];
  const int32_t w = md.w;
  const uint32_t nb = md.block_factor(mx, my);
  ASSERT_EQ(block_factor_chroma(&p), nb);
  auto m_at = [&](const uint32_t* map, int grid, int32_t x, int32_t y) {
    return md.residual() ? weight_model::at(map, w, grid, x, y) : 128u;
  };
  auto r_at = [&](const uint32_t* map, int grid, int32_t x, int32_t y) {
    return md.residual() ? weight_model::at(map, w, grid, x, y) : 0u;
  };
  const uint32_t t = weight_model::at(p.energy_l1_at_l3, w, 4, mx, my) +
                     weight_model::at(p.energy_l2_at_l3, w, 4, mx, my) +
                     weight_model::at(p.energy_l3, w, 4, mx, my);
  const uint32_t tr = r_at(p.residual_energy_l1_at_l3, 4, mx, my) +
                      r_at(p.residual_energy_l2_at_l3, 4, mx, my) +
                      r_at(p.residual_energy_l3, 4, mx, my);
  const node_result rr =
      model_node(md, true, false, t, tr, weight_model::at(p.energy_l3, w, 4, mx, my),
                 r_at(p.residual_energy_l3, 4, mx, my), md.bi(4, mx, my),
                 m_at(p.residual_weight_8x8, 4, mx, my), (md.bw(4, mx, my) * nb) >> 7, nb);
  {
    SCOPED_TRACE("chroma 8x8");
    expect_node(p, node_weight_chroma_8x8(&p), 2, rr, false);
  }
  for (int32_t k = 0; k < 4; ++k) {
    const int32_t x4 = 2 * mx + (k & 1), y4 = 2 * my + (k >> 1);
    p.node_position[0] = k & 1;
    p.node_position[1] = k >> 1;
    const uint32_t t4 = weight_model::at(p.energy_l1_at_l2, w, 3, x4, y4) +
                        weight_model::at(p.energy_l2, w, 3, x4, y4);
    const uint32_t tr4 =
        r_at(p.residual_energy_l1_at_l2, 3, x4, y4) + r_at(p.residual_energy_l2, 3, x4, y4);
    // Unlike luma 4x4, a chroma 4x4 node uses the coarse formula and scales by nb directly. Its
    // child factor is checked because the cells below depend on it.
    const node_result r4 =
        model_node(md, true, false, t4, tr4, weight_model::at(p.energy_l2, w, 3, x4, y4),
                   r_at(p.residual_energy_l2, 3, x4, y4), md.bi(3, x4, y4),
                   m_at(p.residual_weight_4x4, 3, x4, y4), (md.bw(3, x4, y4) * nb) >> 7, nb);
    SCOPED_TRACE(::testing::Message() << "chroma 4x4 " << k);
    expect_node(p, node_weight_chroma_4x4(&p), 1, r4, true);
    for (int32_t n = 0; n < 4; ++n) {
      const int32_t cx = 2 * (k & 1) + (n & 1), cy = 2 * (k >> 1) + (n >> 1);
      const int32_t gx = 4 * mx + cx, gy = 4 * my + cy;
      p.node_position[0] = cx;
      p.node_position[1] = cy;
      // Chroma cells have brightness entries of their own on grid 2, so the scale can differ
      // between the four cells of one block; only m and the child factor come from the 4x4 node.
      const node_result r2 =
          model_node(md, false, true, weight_model::at(p.energy_l1, w, 2, gx, gy),
                     r_at(p.residual_energy_l1, 2, gx, gy), 0, 0, md.bi(2, gx, gy), r4.m,
                     (md.bw(2, gx, gy) * r4.cf) >> 7, nb);
      SCOPED_TRACE(::testing::Message() << "chroma cell " << n);
      expect_node(p, node_weight_chroma_cell(&p), 0, r2, false);
    }
  }
}

struct weight_case {
  int32_t width, height;
  uint32_t kind;
  uint32_t residual_shift;
  uint32_t limit;  // energies below it; 0: any 32-bit value
};
// The 16x16 pictures clamp every neighbour. 64x48 is 4x3 macroblocks, two of which have all eight
// neighbours. The 48x32 cases with limit 0 also cover sums and products that wrap at 32 bits,
// where both sides must agree.
constexpr weight_case weight_cases[] = {
    {16, 16, 0, 0, 5000}, {16, 16, 2, 2, 5000},     {64, 48, 0, 0, 3000},     {64, 48, 1, 0, 3000},
    {64, 48, 2, 0, 3000}, {64, 48, 2, 4, 1u << 20}, {64, 48, 0, 0, 1u << 26}, {48, 32, 1, 3, 0},
    {48, 32, 2, 1, 0},    {48, 32, 0, 0, 0},
};

TEST(NodeWeights, EveryNodeOfEveryMacroblockAgainstTheRule) {
  for (const weight_case& wc : weight_cases) {
    weight_fixture f(wc.width, wc.height, wc.limit, 77 + wc.kind * 13 + wc.residual_shift);
    frame_analysis_context& c = f.context();
    for (int plane = 0; plane < 3; ++plane) {
      c.planes[plane].plane_frame_kind = wc.kind;
      c.planes[plane].residual_shift = wc.residual_shift;
    }
    for (int32_t my = 0; my < wc.height / 16; ++my) {
      for (int32_t mx = 0; mx < wc.width / 16; ++mx) {
        for (int plane = 0; plane < 3; ++plane) {
          SCOPED_TRACE(::testing::Message()
                       << wc.width << "x" << wc.height << " kind " << wc.kind << " s "
                       << wc.residual_shift << " limit " << wc.limit << " plane " << plane
                       << " mb (" << mx << ", " << my << ")");
          // Has to come before the checks: they pass only the plane context to the functions under
          // test, so the macroblock must already be selected there.
          set_mb_positions(&c, plane, static_cast<uint32_t>(mx), static_cast<uint32_t>(my));
          const weight_model md{c, c.planes[plane], plane != plane_luma, wc.width, wc.height};
          if (plane == plane_luma)
            check_luma_mb(c, md, mx, my);
          else
            check_chroma_mb(c, plane, md, mx, my);
        }
      }
    }
  }
}

// Worked values: zero energies with bi = 0 give S = 0 and every lookup at
// its first entry.
TEST(NodeWeights, WorkedValuesAtZeroEnergy) {
  weight_fixture f(16, 16, 1, 5);
  fill_plane_maps(f, plane_luma, 0, 0, 128);
  // An inverse brightness of 0 makes S zero whatever brightness_norm holds, so the norm need not
  // be set.
  fill_brightness(f, 128, 0);
  plane_analysis_context& p = f.context().planes[plane_luma];
  p.plane_frame_kind = 0;
  p.plane_lambda = 16384;
  set_mb_positions(&f.context(), plane_luma, 0, 0);
  // c = d = e = 128: p = 16384, t = 735232, (c t + 32768) >> 16 = 1436.
  EXPECT_EQ(block_factor_luma(&p), 1436u);
  // w = 1436; a = b = 8: ((3584 + 3200) >> 7) = 53; NW = (53 w + 8) >> 4.
  EXPECT_EQ(node_weight_luma_16x16(&p).nw, (53u * 1436 + 8) >> 4);
  // (128 * 1436) >> 7; the weight above works out to 76116 >> 4 = 4757.
  EXPECT_EQ(p.node_scale, 1436u);
  EXPECT_EQ(p.node_product[3], 64u);  // A(0) x E^(0) = 8 x 8
}

// Energies beyond every table range: the lookups give their fixed values
// (A 472, B 148, C 264, H 798, D 211; E^ 22 and D^ 13).
TEST(NodeWeights, EnergiesBeyondEveryRange) {
  for (uint32_t kind : {0u, 1u, 2u}) {
    SCOPED_TRACE(kind);
    weight_fixture f(16, 16, 1, 9);
    // Every energy 2^29. Kind 0: S = 4096 keeps X(v) = v >= 2^28. Kinds 1
    // and 2 with m = 1: (2^29 + 64) >> 7 = 2^22, and S = 64 x 4096 = 2^18
    // gives 2^28. Sums of up to four maps stay below 2^32.
    fill_plane_maps(f, plane_luma, 1u << 29, 1u << 29, 1);
    const uint16_t bi = kind == 0 ? 1 : 64;
    fill_brightness(f, 128, bi);
    plane_analysis_context& p = f.context().planes[plane_luma];
    p.plane_frame_kind = kind;
    p.residual_shift = 0;
    p.plane_lambda = 16384;
    p.brightness_norm = 4096;
    set_mb_positions(&f.context(), plane_luma, 0, 0);
    // Written directly in place of a block_factor_luma call, so the scale is a round 1000.
    p.block_factor = 1000;
    const uint32_t w = (128u * 1000) >> 7;
    // In kind 0 the first factor is the rounded E lookup, not A. The weight is then (22 * 148 * 56
    // + 3200) >> 7 = 1449, and 1449008 >> 4 = 90563.
    const uint32_t a16 = kind == 0 ? 22 : 472;
    EXPECT_EQ(node_weight_luma_16x16(&p).nw, (((a16 * 148 * 56 + 3200) >> 7) * w + 8) >> 4);
    p.node_position[0] = p.node_position[1] = 0;
    node_weight_luma_8x8(&p);
    // Kind 0 looks up 2 * S instead of a residual energy. For the other kinds the factor is (211 *
    // 211 + 32) >> 6 = 696, then 696128 >> 8 = 2719.
    const uint32_t d = kind == 0 ? power_d(2 * 4096) : 211;
    EXPECT_EQ(p.child_weight_factor, (((211 * d + 32) >> 6) * 1000 + 128) >> 8);
    // Replaces the factor the 8x8 call just left, so that the 4x4 scale is (128 * 128) >> 7 = 128.
    p.child_weight_factor = 128;
    const uint32_t a4 = kind == 0 ? 13 : 264;
    EXPECT_EQ(node_weight_luma_4x4(&p).nw, (((a4 * 798 * 56 + 51200) >> 11) * 128 + 8) >> 4);
    // The cell must match its 4x4 node, as it has the same energy and scale: in kind 0, 308 * 128
    // / 16 = 2464 for both.
    EXPECT_EQ(node_weight_luma_cell(&p, bi).nw, (((a4 * 798 * 56 + 51200) >> 11) * 128 + 8) >> 4);
    EXPECT_EQ(p.node_product[0], 264 * a4);
  }
}

// A one-macroblock picture: every neighbour is the macroblock itself, so
// the smoothed energy is its own energy_sum; the rest of the maps are
// irrelevant to the factor.
TEST(NodeWeights, OneMacroblockPictureClampsToItself) {
  for (uint32_t kind : {0u, 2u}) {
    weight_fixture f(16, 16, 100000, 3);
    frame_analysis_context& c = f.context();
    for (int plane = 0; plane < 3; ++plane) {
      plane_analysis_context& p = c.planes[plane];
      p.plane_frame_kind = kind;
      p.residual_shift = 1;
      set_mb_positions(&c, plane, 0, 0);
      const uint32_t before = plane == plane_luma ? block_factor_luma(&p) : block_factor_chroma(&p);
      // Writing the same values as a 3x3 neighbourhood would must not
      // matter: the factor reads only the macroblock's own entry.
      weight_fixture g(48, 48, 1, 3);
      // The second picture is 3x3 macroblocks, and its centre (1, 1) is entry 4. With all nine
      // energies equal, the average needs no clamping yet must give the same factor.
      frame_analysis_context& gc = g.context();
      plane_analysis_context& q = gc.planes[plane];
      std::fill_n(q.energy_sum, 9, p.energy_sum[0]);
      std::fill_n(q.residual_energy_sum, 9, p.residual_energy_sum[0]);
      const bool chroma = plane != plane_luma;
      (chroma ? q.residual_weight_8x8 : q.residual_weight_16x16)[4] =
          (chroma ? p.residual_weight_8x8 : p.residual_weight_16x16)[0];
      // The factor also depends on the inverse brightness, lambda, norm, kind and shift, so each
      // is copied; otherwise the comparison would not isolate the clamping.
      gc.brightness_weight_inv[2][4] = c.brightness_weight_inv[2][0];
      q.plane_frame_kind = kind;
      q.residual_shift = 1;
      q.plane_lambda = p.plane_lambda;
      q.brightness_norm = p.brightness_norm;
      set_mb_positions(&gc, plane, 1, 1);
      EXPECT_EQ(plane == plane_luma ? block_factor_luma(&q) : block_factor_chroma(&q), before)
          << "kind " << kind << " plane " << plane;
    }
  }
}

// Kind 0 reads no residual energies and no residual weights; the weights
// never read mb_weight.
TEST(NodeWeights, KindZeroIgnoresResidualMapsAndNothingReadsMbWeight) {
  for (uint32_t kind : {0u, 1u, 2u}) {
    std::vector<uint32_t> first, second;
    for (int pass = 0; pass < 2; ++pass) {
      // Both passes build the fixture from the same arguments, so any difference in the outputs
      // comes from the overwritten maps.
      weight_fixture f(48, 32, 1u << 18, 21);
      plane_analysis_context& p = f.context().planes[plane_luma];
      if (pass == 1) {
        // Six entries: 48x32 is 3x2 macroblocks.
        std::fill_n(p.mb_weight, 6, 0xDEADBEEFu);
        // Kinds 1 and 2 do read the residual maps, so for them only mb_weight is changed.
        if (kind == 0) {
          for (const energy_map_entry& e : energy_maps)
            if (e.residual && e.luma_grid)
              std::fill_n(p.*e.residual, grid_entries(48, 32, e.luma_grid), 0xFFFFFFFu);
          for (const weight_map_entry& e : residual_weight_maps)
            std::fill_n(p.*e.field, grid_entries(48, 32, e.luma_grid), 7u);
        }
      }
      p.plane_frame_kind = kind;
      std::vector<uint32_t>& out = pass == 0 ? first : second;
      for (uint32_t mx = 0; mx < 3; ++mx) {
        set_mb_positions(&f.context(), plane_luma, mx, 1);
        out.push_back(block_factor_luma(&p));
        out.push_back(node_weight_luma_16x16(&p).nw);
        // The same position serves the 8x8, 4x4 and cell calls. They need not nest, because the
        // results are compared between passes and not with the model.
        p.node_position[0] = 1;
        p.node_position[1] = 0;
        out.push_back(node_weight_luma_8x8(&p).nw);
        out.push_back(p.child_weight_factor);
        out.push_back(node_weight_luma_4x4(&p).nw);
        out.push_back(node_weight_luma_cell(&p, 300).nw);
      }
    }
    EXPECT_EQ(first, second) << "kind " << kind;
  }
}

// Divides by 2 to the level, rounding halves up: 1001 at level 1 is 1002 >> 1 = 501. The pairs at
// levels 2 and 3 sit on either side of a rounding step, so a missing rounding term would show.
TEST(NodeWeights, NodeLambdaByLevel) {
  EXPECT_EQ(node_lambda_of(1001, 0), 1001u);
  EXPECT_EQ(node_lambda_of(1001, 1), 501u);
  EXPECT_EQ(node_lambda_of(1001, 2), 250u);
  EXPECT_EQ(node_lambda_of(1002, 2), 251u);
  EXPECT_EQ(node_lambda_of(1003, 3), 125u);
  EXPECT_EQ(node_lambda_of(1004, 3), 126u);
}

}  // namespace
}  // namespace vuk
