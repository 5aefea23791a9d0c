/*
 * Turns range-decoder decisions into split flags, modes, quantiser bases and residual values for
 * one plane. Single flags go through read, whose result is a mask of all ones or 0, so callers cut
 * out the bit they need; longer elements wrap the plane in plane_decoding and run a shared code_
 * function over it. For a node code the group comes first, then the skip flag, then the mode tree,
 * and a split node or a set skip flag ends the chain early. Reads must keep this order, since each
 * one moves the range decoder on.
 */
#include "decoder/node_readers.h"

#include <cassert>

#include "entropy/plane_directions.h"
#include "entropy/range_decoder.h"
#include "entropy/residual_value.h"

namespace vuk {

const uint8_t skip_mode_table[8] = {0, 6, 0, 1, 0, 1, 0, 1};

namespace {

uint32_t read(plane_coder& pc, const context_set& set, uint32_t index) {
  return decode_in_plane_set(pc, set, index);
}

// The skip flag of an inter node: the mode it gives, or 0 to go on.
uint32_t decode_skip_flag(plane_coder& pc, uint32_t level) {
  const uint32_t set = read(pc, inter_vert4_contexts, skip_context_index(pc.nb_words, level));
  // A set flag at level 0 picks entry 1, mode 6; at level 2 it picks entry 5, mode 1. Clear flags
  // land on the even entries, all 0.
  return skip_mode_table[2 * level + (set & 1)];
}

}  // namespace

uint32_t decode_split_flag(plane_coder& pc, uint32_t level) {
  assert(level < 4);
  return read(pc, split_contexts, split_context_index(pc.nb_words, level));
}

uint32_t decode_group_flag(plane_coder& pc, uint32_t level) {
  assert(level < 4);
  // The mask becomes the group itself, 8 or 0, ready to be added to a mode.
  return read(pc, group_contexts, group_context_index(pc.nb_words, level)) & 8;
}

uint32_t decode_mode_tree(plane_coder& pc, uint32_t a, uint32_t base) {
  plane_decoding dir(pc);
  return base + code_mode_tree(dir, pc.nb_words, a, 0);
}

uint32_t decode_node_code_level1(plane_coder& pc, uint32_t level, uint32_t split, uint32_t group) {
  assert(level < 4);
  const uint32_t inter = (group >> 3) & 1;
  // No read here: the result is 9 for an inter node and 1 for an intra one.
  if (split) return 8 * inter + 1;
  if (inter) {
    const uint32_t skipped = decode_skip_flag(pc, level);
    if (skipped) return 8 + skipped;
  }
  // An inter node at level 2 reads with a = 5 and base 8, an intra one with a = 4 and base 0.
  return decode_mode_tree(pc, 2 * level + inter, 8 * inter);
}

uint32_t decode_node_code(plane_coder& pc, uint32_t level, uint32_t split) {
  if (split) return 1;
  return decode_node_code_level1(pc, level, 0, decode_group_flag(pc, level));
}

uint32_t decode_quant_base(plane_coder& pc, uint32_t cls) {
  plane_decoding dir(pc);
  return code_quant_base(dir, pc, 0, cls);
}

uint32_t decode_residual_value(plane_coder& pc, const residual_node_contexts& node, uint32_t& sign,
                               const int16_t* cell) {
  plane_decoding dir(pc);
  const residual_value v = code_residual_value(dir, residual_value_contexts(node, cell), {0, 0});
  sign = v.sign;
  return v.m;
}

uint32_t decode_residual_value(plane_coder& pc, uint32_t code, uint32_t& sign, const int16_t* cell,
                               uint32_t q) {
  return decode_residual_value(pc, residual_node_of(code, q), sign, cell);
}

uint32_t decode_residual_small_bit(plane_coder& pc, uint32_t index) {
  return read(pc, value_level_contexts, index);
}
uint32_t decode_residual_sign_bit(plane_coder& pc, uint32_t index) {
  return read(pc, value_sign_contexts, index);
}
uint32_t decode_residual_exponent_bit(plane_coder& pc, uint32_t index) {
  return read(pc, value_exponent_contexts, index);
}
uint32_t decode_residual_mantissa_bit(plane_coder& pc, uint32_t index) {
  return read(pc, value_mantissa_contexts, index);
}

}  // namespace vuk
