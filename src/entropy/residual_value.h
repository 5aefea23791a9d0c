// Residual values: a zero flag, a sign, a unary part for magnitudes 1..3 and
// an exponent with mantissa bits above. The contexts depend on the node code
// and on how far the prediction lies from its reconstructed neighbours in
// quantiser steps. The context indices are computed here once for the
// encoder and the decoder.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstdint>

#include "entropy/plane_context_sets.h"
#include "entropy/range_coder.h"
#include "entropy/value_tables.h"

namespace vuk {

struct plane_coder;

// Magnitudes have at most this many bits; the exponent of a 15-bit magnitude
// is known without its terminating decision.
constexpr uint32_t residual_max_length = 15;
constexpr uint32_t residual_magnitude_limit = 1u << residual_max_length;

// Context class of a node code: 4 0 1 2 3 3 0 0 at level 0, 9 0 8 7 6 6 5 5,
// 12 0 11 11 11 11 10 10, 15 0 14 14 14 14 13 13 above; modes 8..15 repeat
// the eight entries of their level.
extern const uint8_t value_class_table[64];

// Bit length of |d| in quantiser steps of q, rounded (|d| taken modulo 4096).
inline uint32_t scaled_length(int32_t d, uint32_t q) {
  assert(q < quant_index_count);
  const uint32_t a = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
  return scaled_length_table[q][a & 4095];
}

// Where one value's decisions lie in the plane's value sets.
struct residual_contexts {
  uint32_t level;     // value_level_contexts: zero flag here, magnitude k at level + k
  uint32_t sign;      // value_sign_contexts
  uint32_t exponent;  // value_exponent_contexts: length p at exponent + p
  uint32_t mantissa;  // value_mantissa_contexts, with residual_mantissa_index
};

// What the contexts of every value of one node share: the parts of the
// indices that the node code and the quantiser index give, and the scaled
// lengths at that quantiser.
struct residual_node_contexts {
  const uint8_t* lengths;  // scaled length by |d| & 4095
  residual_contexts base;
  bool intra;  // the zero flag's context takes the size of the prediction
};

inline residual_node_contexts residual_node_of(uint32_t code, uint32_t q) {
  assert(code < 64 && q < quant_index_count);
  const uint32_t e = value_class_table[code];
  const uint32_t g = (code >> 3) & 1;
  // Inter values take the size of the quantiser in place of the prediction's
  // (an inter prediction is mostly 0).
  const uint32_t z = g ? (q >> 1) & 15 : 0;
  return {scaled_length_table[q].data(),
          {z << 13 | e << 9 | g << 2, e << 9 | g, e << 11 | g << 4, e << 9 | g << 4},
          g == 0};
}

namespace residual_detail {
constexpr uint32_t at_most(uint32_t n, uint32_t limit) { return n < limit ? n : limit; }
// Sign class of a difference from its scaled length n: 0, 1, 2 for a
// non-negative difference of length 0, 1, 2 or more; 0 or 3 for a negative
// one of length 0 or more.
constexpr uint32_t sign_class(bool negative, uint32_t n) {
  return n == 0 ? 0 : (negative ? 3 : (n == 1 ? 1 : 2));
}

// What one neighbour's difference puts into the level, sign and exponent
// indices, by 16 x (difference < 0) + scaled length: the level part in bits
// 0-31, the sign part in bits 32-47, the exponent part in bits 48-63. A
// neighbour adds min(n, 3) to the level index, its sign class to the sign
// index and min(n, 7) to the exponent index, each at its own place (a
// negative place: not at all). The parts of the four neighbours never share
// a bit, so a value's parts are the OR of their four words.
using neighbour_words = std::array<uint64_t, 32>;
constexpr neighbour_words make_neighbour_words(int level_at, int sign_at, int exponent_at) {
  neighbour_words t{};
  for (uint32_t k = 0; k < 32; ++k) {
    const uint32_t n = k & 15;
    uint64_t w = uint64_t{sign_class(k >= 16, n)} << (32 + sign_at);
    if (level_at >= 0) w |= uint64_t{at_most(n, 3)} << level_at;
    if (exponent_at >= 0) w |= uint64_t{at_most(n, 7)} << (48 + exponent_at);
    t[k] = w;
  }
  return t;
}
// Left (dA), above (dB), gradient (dC) and above-right (dD).
inline constexpr neighbour_words neighbour_word_table[4] = {
    make_neighbour_words(3, 1, 5), make_neighbour_words(5, 3, 8), make_neighbour_words(7, 5, -1),
    make_neighbour_words(-1, 7, -1)};
}  // namespace residual_detail

// `cell` points into a value grid (rows of 8): cell[0] holds the prediction
// of the value, cell[-1], cell[-8], cell[-9] and cell[-7] its left, above,
// above-left and above-right reconstructions. Every index stays inside its
// set.
inline residual_contexts residual_value_contexts(const residual_node_contexts& node,
                                                 const int16_t* cell) {
  using namespace residual_detail;
  const int32_t h = cell[0];
  const auto magnitude = [](int32_t d) {
    return (d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d)) & 4095;
  };
  // Scaled lengths stay below 16.
  const auto word = [&](int k, int32_t d) {
    return neighbour_word_table[k][(d < 0 ? 16u : 0u) | node.lengths[magnitude(d)]];
  };
  const uint64_t w = word(0, cell[-1] - h) | word(1, cell[-8] - h) |
                     word(2, cell[-1] + cell[-8] - cell[-9] - h) | word(3, cell[-7] - h);
  const uint32_t z = node.intra ? node.lengths[magnitude(h)] : 0;
  residual_contexts c;
  c.level = node.base.level | z << 13 | static_cast<uint32_t>(w);
  c.sign = node.base.sign | static_cast<uint32_t>(w >> 32 & 0xFFFF);
  c.exponent = node.base.exponent | static_cast<uint32_t>(w >> 48);
  c.mantissa = node.base.mantissa;
  return c;
}

// The same for a node code (level x 16 + mode, 0..63) and quantiser index q
// (0..47) given per value.
inline residual_contexts residual_value_contexts(const int16_t* cell, uint32_t code, uint32_t q) {
  return residual_value_contexts(residual_node_of(code, q), cell);
}

// Mantissa bit `bit` (0..length-2) of a magnitude of bit length `length`
// (3..15).
inline uint32_t residual_mantissa_index(const residual_contexts& c, uint32_t length, uint32_t bit) {
  return c.mantissa | (length - 1) << 5 | bit;
}

struct residual_value {
  uint32_t m;     // magnitude, below residual_magnitude_limit
  uint32_t sign;  // a mask: all ones for a negative value (only with m > 0)
};

// The binarisation, written once for both directions. dir.decide(set, index,
// symbol) codes one decision and returns the symbol coded: the encoder codes
// the symbol it is given (and `v` is the value to code); the decoder ignores
// it and returns what it reads (and `v` is not used). Returns the value.
template <class direction>
residual_value code_residual_value(direction& dir, const residual_contexts& c, residual_value v) {
  auto is = [](bool b) { return b ? symbol_low : symbol_high; };
  if (dir.decide(value_level_contexts, c.level, is(v.m == 0))) return {0, 0};
  const uint32_t sign = dir.decide(value_sign_contexts, c.sign, v.sign);
  for (uint32_t k = 1; k <= 3; ++k) {
    if (dir.decide(value_level_contexts, c.level + k, is(v.m == k))) return {k, sign};
  }
  // Bit length 3..15: one decision per length until the right one; a 15-bit
  // magnitude needs no terminating decision.
  const uint32_t want = static_cast<uint32_t>(std::bit_width(v.m));
  uint32_t length = 3;
  while (length < residual_max_length &&
         !dir.decide(value_exponent_contexts, c.exponent + length, is(length == want))) {
    ++length;
  }
  uint32_t m = 1;
  for (uint32_t bit = length - 1; bit-- > 0;) {
    const uint32_t b = dir.decide(value_mantissa_contexts, residual_mantissa_index(c, length, bit),
                                  is((v.m >> bit) & 1));
    m = m << 1 | (b & 1);
  }
  return {m, sign};
}

// Codes v through the plane's range encoder, with the contexts of the value
// whose prediction is in `cell`. Encoder only.
void encode_residual_value(plane_coder& pc, uint32_t code, residual_value v, const int16_t* cell,
                           uint32_t q);
// The same with the node's part of the contexts taken once per node.
void encode_residual_value(plane_coder& pc, const residual_node_contexts& node, residual_value v,
                           const int16_t* cell);

}  // namespace vuk
