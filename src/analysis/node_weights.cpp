/*
 * Turns the energy, brightness and residual weight maps around a macroblock into the numbers that
 * node costs are weighed with. Map reads at the node's position fill a node_inputs, weigh_node
 * scales the energies by brightness and looks up their powers, and keep_node stores what later
 * nodes need and returns the weight. State passes from parent to child through the context, so
 * order counts: the block factor first, then a node before its children, and those children before
 * the node's next sibling. On kind 0 no residual map is read, and powers of the source energy or
 * of the brightness take the residual's place.
 */
#include "analysis/node_weights.h"

#include <algorithm>
#include <cstddef>

#include "analysis/power_lookups.h"

namespace vuk {
namespace {

// One in the 7-bit fixed point of the residual weight: (v * 128 + 64) >> 7 gives v back while the
// product fits in 32 bits.
constexpr uint32_t unity_residual_weight = 128;

// The two shapes of the node weight: the coarse one of the luma 16x16 and
// 8x8 and the chroma 8x8 and 4x4 nodes, the fine one of the luma 4x4 node
// and of every 2x2 cell.
enum class weight_shape { coarse, fine };

// Callers start from in{}, so what they leave unset is zero or false: kind 0 keeps zero residual
// energies, and a node is luma and no cell unless marked.
struct node_inputs {
  uint32_t energy;           // T
  uint32_t residual_energy;  // T'
  uint32_t own;              // O (not read for a cell)
  uint32_t residual_own;     // O'
  uint32_t bi;
  uint32_t m;
  uint32_t w;
  weight_shape shape;
  bool chroma;
  bool cell;
};

// Besides the weight and product, this keeps the scaled totals x and x_res and the brightness
// scale s, because child_factor needs them after weigh_node returns.
struct node_terms {
  uint32_t nw;
  uint32_t product;
  uint32_t x;
  uint32_t x_res;
  uint32_t s;
};

// Kinds 1 and 2 weigh the residual; kind 0 has none.
bool weighs_residual(const plane_analysis_context* p) { return p->plane_frame_kind != 0; }

// With m = 64 an energy of 100 becomes (6400 + 64) >> 7 = 50, and chroma doubles that to 100.
uint32_t source_energy(const plane_analysis_context* p, uint32_t v, uint32_t m, bool chroma) {
  const uint32_t e = weighs_residual(p) ? (v * m + 64) >> 7 : v;
  return chroma ? 2 * e : e;
}

// The rounding term stays 64 whatever residual_shift is: 100 at m = 128 and shift 1 gives 12864 >>
// 8 = 50.
uint32_t residual_energy(const plane_analysis_context* p, uint32_t v, uint32_t m, bool chroma) {
  const uint32_t e = (v * m + 64) >> (7 + p->residual_shift);
  return chroma ? 2 * e : e;
}

node_terms weigh_node(const plane_analysis_context* p, const node_inputs& in) {
  node_terms t{};
  const bool residual = weighs_residual(p);
  t.s = in.bi * p->brightness_norm;
  t.x = scaled_node_energy(source_energy(p, in.energy, in.m, in.chroma), t.s);
  if (residual)
    t.x_res = scaled_node_energy(residual_energy(p, in.residual_energy, in.m, in.chroma), t.s);
  uint32_t y = 0;
  uint32_t y_res = 0;
  if (!in.cell) {
    y = scaled_node_energy(source_energy(p, in.own, in.m, in.chroma), t.s);
    if (residual)
      y_res = scaled_node_energy(residual_energy(p, in.residual_own, in.m, in.chroma), t.s);
  }
  // Both shapes share one floor, since 3200 >> 7 and 51200 >> 11 are both 25: a node whose powers
  // multiply to zero still weighs (25 * w + 8) >> 4. A w of 16 is neutral: a * b = 100 in the
  // coarse shape gives 8800 >> 7 = 68, and 68 again after w.
  if (in.shape == weight_shape::coarse) {
    const uint32_t a = residual ? power_a(t.x_res) : power_e_scaled(t.x);
    const uint32_t b = power_b(t.x);
    t.nw = (((a * b * 56 + 3200) >> 7) * in.w + 8) >> 4;
    t.product = power_a(y) * (residual ? power_a(y_res) : power_e_scaled(y));
  } else {
    const uint32_t a = residual ? power_c(t.x_res) : power_d_scaled(t.x);
    const uint32_t b = power_h(t.x);
    t.nw = (((a * b * 56 + 51200) >> 11) * in.w + 8) >> 4;
    // A cell has no energy finer than its own level, so its total x serves here and y, left at 0,
    // is not read.
    t.product =
        in.cell ? power_c(t.x) * a : power_c(y) * (residual ? power_c(y_res) : power_d_scaled(y));
  }
  return t;
}

uint32_t child_factor(const plane_analysis_context* p, const node_terms& t) {
  // Without a residual the second power depends on brightness alone. If the two powers multiply to
  // 4096, the first shift gives 64, and a block factor of 512 then yields 128, which leaves a
  // child's w equal to its brightness weight.
  const uint32_t d = weighs_residual(p) ? power_d(t.x_res) : power_d(2 * t.s);
  return (((power_d(t.x) * d + 32) >> 6) * p->block_factor + 128) >> 8;
}

// Index of the node at node_position on the map grid of luma level `grid`
// (rows of width >> grid entries), relative to the macroblock's entry.
ptrdiff_t node_index(const plane_analysis_context* p, int grid) {
  // The maps span the whole picture, so the next row of nodes lies a full map row away: node (1,
  // 1) on grid 3 at width 1920 is entry 240 + 1 = 241.
  const ptrdiff_t stride = p->level_width[0] >> grid;
  return p->node_position[1] * stride + p->node_position[0];
}

uint32_t residual_weight_at(const plane_analysis_context* p, const uint32_t* map, ptrdiff_t i) {
  return weighs_residual(p) ? map[i] : unity_residual_weight;
}

uint32_t residual_at(const plane_analysis_context* p, const uint32_t* map, ptrdiff_t i) {
  return weighs_residual(p) ? map[i] : 0;
}

// The energy_sum map smoothed over the macroblock's eight neighbours; a
// neighbour outside the picture is the macroblock at the clamped position.
uint32_t smoothed_mb_energy(const plane_analysis_context* p, const uint32_t* at) {
  const int32_t cols = static_cast<int32_t>(p->level_width[0] >> 4);
  const int32_t rows = static_cast<int32_t>(p->level_height[0] >> 4);
  const int32_t col = static_cast<int32_t>(p->at_mb.col);
  const int32_t row = static_cast<int32_t>(p->at_mb.row);
  // The pointer already addresses the macroblock's own entry, so only the clamped difference is
  // added. In column 0 a step left clamps to offset 0 and reads the macroblock itself.
  auto v = [&](int32_t dc, int32_t dr) {
    const int32_t c = std::clamp(col + dc, 0, cols - 1);
    const int32_t r = std::clamp(row + dr, 0, rows - 1);
    return at[static_cast<ptrdiff_t>(r - row) * cols + (c - col)];
  };
  const uint32_t edges = v(0, -1) + v(0, 1) + v(-1, 0) + v(1, 0);
  const uint32_t corners = v(-1, -1) + v(1, -1) + v(-1, 1) + v(1, 1);
  // The weights 4, 4 * 2 and 4 * 1 add up to 16, so a flat map keeps its value: nine entries of 10
  // give 168 >> 4 = 10.
  return (4 * v(0, 0) + 2 * edges + corners + 8) >> 4;
}

uint32_t block_factor(plane_analysis_context* p, bool chroma) {
  const mb_positions& at = p->at_mb;
  const uint32_t doubling = chroma ? 2 : 1;
  const uint32_t as = smoothed_mb_energy(p, at.energy_sum);
  const uint32_t s = uint32_t{at.brightness_weight_inv[2][0]} * p->brightness_norm;
  uint32_t c, d, e;
  if (weighs_residual(p)) {
    const uint32_t m = chroma ? at.residual_weight_8x8[0] : at.residual_weight_16x16[0];
    const uint32_t bs = smoothed_mb_energy(p, at.residual_energy_sum);
    const uint32_t x1 =
        scaled_node_energy(doubling * ((bs * m + 64) >> (7 + p->residual_shift)), s);
    const uint32_t x2 = scaled_node_energy(doubling * ((as * m + 64) >> 7), s);
    c = power_e(x1);
    d = power_g(x1);
    e = power_g(x2);
  } else {
    const uint32_t x2 = scaled_node_energy(doubling * as, s);
    c = power_e(2 * s);
    d = power_f(x2);
    e = power_g(x2);
  }
  const uint32_t pe = d * e;
  // This is 18.75 * pe + 428032 in integers; pe = 1000 gives 19000 + 428032 - 250 = 446782. The
  // constant keeps the factor from vanishing when both powers are small.
  const uint32_t t = 19 * pe + 428032 - (pe >> 2);
  p->block_factor = ((((c * t) + 32768) >> 16) * p->plane_lambda + 8192) >> 14;
  return p->block_factor;
}

// T, T', O, O' of a node whose own level's map is energy_l3 (luma 8x8,
// chroma root) or energy_l2 (luma 4x4, chroma 4x4), at map entry i.
void read_energies_at_l3(const plane_analysis_context* p, node_inputs& in, ptrdiff_t i) {
  const mb_positions& at = p->at_mb;
  in.energy = at.energy_l1_at_l3[i] + at.energy_l2_at_l3[i] + at.energy_l3[i];
  in.own = at.energy_l3[i];
  // Leaving here keeps the residual fields at the zeros the caller's in{} gave them.
  if (!weighs_residual(p)) return;
  in.residual_energy =
      at.residual_energy_l1_at_l3[i] + at.residual_energy_l2_at_l3[i] + at.residual_energy_l3[i];
  in.residual_own = at.residual_energy_l3[i];
}

void read_energies_at_l2(const plane_analysis_context* p, node_inputs& in, ptrdiff_t i) {
  const mb_positions& at = p->at_mb;
  in.energy = at.energy_l1_at_l2[i] + at.energy_l2[i];
  in.own = at.energy_l2[i];
  if (!weighs_residual(p)) return;
  in.residual_energy = at.residual_energy_l1_at_l2[i] + at.residual_energy_l2[i];
  in.residual_own = at.residual_energy_l2[i];
}

// bi, m and w = (bw x factor) >> 7 from the brightness maps of luma level
// `bright` + 2 and the residual weight map, at entry i.
void read_node_weights(const plane_analysis_context* p, node_inputs& in, int bright, ptrdiff_t i,
                       const uint32_t* residual_weights, uint32_t factor) {
  const mb_positions& at = p->at_mb;
  in.bi = at.brightness_weight_inv[bright][i];
  in.m = residual_weight_at(p, residual_weights, i);
  // A factor of 128 keeps the brightness weight as it is; 96 with a factor of 200 becomes 19200 >>
  // 7 = 150.
  in.w = (uint32_t{at.brightness_weight[bright][i]} * factor) >> 7;
}

// Stores what a node hands to its children.
node_weight keep_node(plane_analysis_context* p, const node_inputs& in, const node_terms& t,
                      int level) {
  // These two fields describe the node weighed last. A cell reads its parent's residual weight
  // here, and a luma cell its scale too, so no other node may be weighed between a 4x4 node and
  // its cells. Cells write the same residual weight back, which keeps it intact for their
  // siblings.
  p->node_scale = in.w;
  p->node_residual_weight = in.m;
  p->node_product[level] = t.product;
  return node_weight{t.nw, in.energy, in.residual_energy, in.own, in.residual_own};
}

}  // namespace

uint32_t block_factor_luma(plane_analysis_context* p) { return block_factor(p, false); }
uint32_t block_factor_chroma(plane_analysis_context* p) { return block_factor(p, true); }

node_weight node_weight_luma_16x16(plane_analysis_context* p) {
  const mb_positions& at = p->at_mb;
  node_inputs in{};
  in.energy =
      at.energy_l1_at_l4[0] + at.energy_l2_at_l4[0] + at.energy_l3_at_l4[0] + at.energy_l4[0];
  if (weighs_residual(p)) {
    in.residual_energy = at.residual_energy_l1_at_l4[0] + at.residual_energy_l2_at_l4[0] +
                         at.residual_energy_l3_at_l4[0] + at.residual_energy_l4[0];
  }
  in.own = at.energy_l4[0];
  in.residual_own = residual_at(p, at.residual_energy_l4, 0);
  read_node_weights(p, in, 2, 0, at.residual_weight_16x16, p->block_factor);
  in.shape = weight_shape::coarse;
  return keep_node(p, in, weigh_node(p, in), 3);
}

node_weight node_weight_luma_8x8(plane_analysis_context* p) {
  const ptrdiff_t i = node_index(p, 3);
  node_inputs in{};
  read_energies_at_l3(p, in, i);
  read_node_weights(p, in, 1, i, p->at_mb.residual_weight_8x8, p->block_factor);
  in.shape = weight_shape::coarse;
  const node_terms t = weigh_node(p, in);
  // Each 8x8 node overwrites this factor, so its 4x4 children have to be weighed before the next
  // 8x8 node.
  p->child_weight_factor = child_factor(p, t);
  return keep_node(p, in, t, 2);
}

node_weight node_weight_luma_4x4(plane_analysis_context* p) {
  const ptrdiff_t i = node_index(p, 2);
  node_inputs in{};
  read_energies_at_l2(p, in, i);
  read_node_weights(p, in, 0, i, p->at_mb.residual_weight_4x4, p->child_weight_factor);
  in.shape = weight_shape::fine;
  return keep_node(p, in, weigh_node(p, in), 1);
}

// Call this while node_position is still that of the 4x4 node; during the walk over its cells the
// position is in cell units and would select another entry.
uint32_t luma_4x4_inverse_brightness(const plane_analysis_context* p) {
  return p->at_mb.brightness_weight_inv[0][node_index(p, 2)];
}

node_weight node_weight_luma_cell(plane_analysis_context* p, uint32_t parent_bi) {
  const mb_positions& at = p->at_mb;
  const ptrdiff_t i = node_index(p, 1);
  node_inputs in{};
  in.energy = at.energy_l1[i];
  in.residual_energy = residual_at(p, at.residual_energy_l1, i);
  in.bi = parent_bi;
  in.m = p->node_residual_weight;
  in.w = p->node_scale;
  in.shape = weight_shape::fine;
  in.cell = true;
  return keep_node(p, in, weigh_node(p, in), 0);
}

node_weight node_weight_chroma_8x8(plane_analysis_context* p) {
  node_inputs in{};
  read_energies_at_l3(p, in, 0);
  read_node_weights(p, in, 2, 0, p->at_mb.residual_weight_8x8, p->block_factor);
  in.shape = weight_shape::coarse;
  in.chroma = true;
  return keep_node(p, in, weigh_node(p, in), 2);
}

// Scales by the block factor directly, as the root does, and leaves a child factor for its cells.
// Positions use luma grid 3 because a chroma 4x4 node covers the area of a luma 8x8 one, hence
// also brightness entry 1.
node_weight node_weight_chroma_4x4(plane_analysis_context* p) {
  const ptrdiff_t i = node_index(p, 3);
  node_inputs in{};
  read_energies_at_l2(p, in, i);
  read_node_weights(p, in, 1, i, p->at_mb.residual_weight_4x4, p->block_factor);
  in.shape = weight_shape::coarse;
  in.chroma = true;
  const node_terms t = weigh_node(p, in);
  p->child_weight_factor = child_factor(p, t);
  return keep_node(p, in, t, 1);
}

node_weight node_weight_chroma_cell(plane_analysis_context* p) {
  const mb_positions& at = p->at_mb;
  const ptrdiff_t i = node_index(p, 2);
  node_inputs in{};
  in.energy = at.energy_l1[i];
  in.residual_energy = residual_at(p, at.residual_energy_l1, i);
  in.bi = at.brightness_weight_inv[0][i];
  in.m = p->node_residual_weight;
  // Unlike a luma cell, which reuses its parent's w, this one combines its own brightness with the
  // factor left by its chroma 4x4 parent.
  in.w = (uint32_t{at.brightness_weight[0][i]} * p->child_weight_factor) >> 7;
  in.shape = weight_shape::fine;
  in.chroma = true;
  in.cell = true;
  return keep_node(p, in, weigh_node(p, in), 0);
}

}  // namespace vuk
