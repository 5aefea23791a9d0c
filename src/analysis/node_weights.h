// The weights the decision passes compare node costs with: the block factor
// of a macroblock, and for every node its scale w, its node weight NW, its
// own product and (luma 8x8, chroma 4x4) the factor its children scale by.
// Energies are brought to one scale by the brightness of the node and, on
// analysed frames, by the residual weight; every power is a table read.
//
// Arithmetic is unsigned 32-bit and wraps; the one 64-bit step is the
// product inside scaled_node_energy, whose shifted result is taken modulo
// 2^32.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// X(v) = low 32 bits of (v x S + 2048) >> 12 with S = bi x N.
constexpr uint32_t scaled_node_energy(uint32_t v, uint32_t s) {
  return static_cast<uint32_t>((uint64_t{v} * s + 2048) >> 12);
}

// The block factor nb of the macroblock the context is positioned at; also
// stored as p->block_factor.
uint32_t block_factor_luma(plane_analysis_context* p);
uint32_t block_factor_chroma(plane_analysis_context* p);

// The rate multiplier of a node at node level L with weight NW: NW at level
// 0, else NW / 2^L rounded.
constexpr uint32_t node_lambda_of(uint32_t nw, int level) {
  return level == 0 ? nw : (nw + (1u << (level - 1))) >> level;
}

// What a node's weight was made of: NW and the node's energies T, T' and
// O, O' (a cell has no O; the residual ones are 0 on kind 0, which reads no
// residual map). T - O is the energy finer than the node's own level.
struct node_weight {
  uint32_t nw;
  uint32_t energy;
  uint32_t residual_energy;
  uint32_t own;
  uint32_t residual_own;
};

// Node weights. Each reads its node's maps at p->node_position (units of
// the node's own size inside the macroblock or chroma block), sets
// p->node_scale, p->node_residual_weight (not a cell: it keeps its
// parent's) and p->node_product[its level], and returns NW with the energies. The luma
// 16x16 and chroma root read p->block_factor, so block_factor_* runs
// first; the luma 8x8 and chroma 4x4 nodes also set child_weight_factor,
// which the luma 4x4 and chroma cells read. A luma cell keeps its parent's
// w and m and takes the parent's bi; a chroma cell reads its own bi.
node_weight node_weight_luma_16x16(plane_analysis_context* p);
node_weight node_weight_luma_8x8(plane_analysis_context* p);
node_weight node_weight_luma_4x4(plane_analysis_context* p);
node_weight node_weight_luma_cell(plane_analysis_context* p, uint32_t parent_bi);
node_weight node_weight_chroma_8x8(plane_analysis_context* p);
node_weight node_weight_chroma_4x4(plane_analysis_context* p);
node_weight node_weight_chroma_cell(plane_analysis_context* p);

// The inverse brightness weight bi of the luma 4x4 node at node_position,
// which its cells receive.
uint32_t luma_4x4_inverse_brightness(const plane_analysis_context* p);

}  // namespace vuk
