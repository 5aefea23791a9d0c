// The decoder's readers of the node-tree syntax: split flag, group, skip
// flag and mode tree, quantiser base and residual values, on the contexts
// and the range decoder of the plane being read. The caller has filled the
// plane's neighbour words for the node (the block-context selection). Every
// element has two outcomes, so any stream reads as some syntax; which node
// codes are refused is the walks' business (node_code_invalid_table).
#pragma once

#include <cstdint>

#include "entropy/node_syntax.h"
#include "entropy/plane_coder.h"
#include "entropy/residual_value.h"

namespace vuk {

// The mode a skip flag gives, by 2 x level + (1 for the flag set): Inter
// Vert4 (8 + 6) on a 2x2 cell, the value-less inter node (8 + 1) above.
extern const uint8_t skip_mode_table[8];

// All ones for a split node at levels 1-3 (a raw 2x2 cell at level 0), 0
// otherwise.
uint32_t decode_split_flag(plane_coder& pc, uint32_t level);
// The group of an inter-frame node: 8 inter, 0 intra.
uint32_t decode_group_flag(plane_coder& pc, uint32_t level);
// base + mode, mode one of 0, 2..7; a = 2 x level + group (0 or 1).
uint32_t decode_mode_tree(plane_coder& pc, uint32_t a, uint32_t base);
// Inter frames, luma levels 2 and 3, an unsplit node: the group, the skip
// flag of an inter node, the mode tree; returns the mode (0..15). A split
// node reads nothing and gives mode 1.
uint32_t decode_node_code(plane_coder& pc, uint32_t level, uint32_t split);
// Inter frames with the group known (8 or 0; luma levels 0-1, chroma): a
// split node gives group + 1; else the skip flag of an inter node and the
// mode tree; returns the mode (0..15).
uint32_t decode_node_code_level1(plane_coder& pc, uint32_t level, uint32_t split, uint32_t group);
// The new quantiser base (0..63) for a node of class cls (0..5).
uint32_t decode_quant_base(plane_coder& pc, uint32_t cls);
// One residual magnitude (0..32767) of node `code` with quantiser index q;
// cell points at the value's grid cell, which holds its prediction, with its
// reconstructed neighbours at -1, -8, -9 and -7. sign receives the sign mask
// (all ones for a negative value; 0 with a zero magnitude).
uint32_t decode_residual_value(plane_coder& pc, uint32_t code, uint32_t& sign, const int16_t* cell,
                               uint32_t q);
// The same with the contexts that the node's values share found once per
// node.
uint32_t decode_residual_value(plane_coder& pc, const residual_node_contexts& node, uint32_t& sign,
                               const int16_t* cell);

// Single decisions of the residual value's sets: all ones for the low
// symbol, 0 for the high one.
uint32_t decode_residual_small_bit(plane_coder& pc, uint32_t index);
uint32_t decode_residual_sign_bit(plane_coder& pc, uint32_t index);
uint32_t decode_residual_exponent_bit(plane_coder& pc, uint32_t index);
uint32_t decode_residual_mantissa_bit(plane_coder& pc, uint32_t index);

}  // namespace vuk
