// The node-tree syntax that the encoder writes and the decoder reads: the
// per-code tables, the neighbour tables, the context index of every
// decision, the mode tree and the quantiser-base change written once over
// the direction, and the timing of new quantiser bases that both walks run.
//
// A node code is level x 16 + mode (0..63). The neighbour words that the
// block-context selection writes (plane_coder::nb_words: left, above,
// above-left, above-right) are size class x 16 + mode (0..79), where the
// size class is that of the neighbour's type-map entry, not a node level:
// 0 for no size bits (the bare entry of a raw 2x2 cell), 1 for 2x2 up to 4
// for 16x16. So 30 is a 2x2 Inter Vert4 neighbour, and 41, 57 and 73 are the
// mode-9 neighbours of 4x4, 8x8 and 16x16. The neighbour tables below are
// indexed by that word.
#pragma once

#include <cassert>
#include <cstdint>

#include "entropy/plane_coder.h"
#include "entropy/plane_context_sets.h"
#include "entropy/range_coder.h"

namespace vuk {

constexpr uint32_t node_code_count = 64;
constexpr uint32_t node_word_limit = 80;

// Per node code (rows of sixteen modes by level). The decoder's names are
// node_code_class_table, node_code_weight_table and
// node_code_quant_offset_table.
// Class: drives the timing of quantiser bases.
extern const uint8_t node_class_table[node_code_count];
// Values the node carries (0: a split node, Rest 4x4 above level 0, Vert4 and
// Gor4 on a 2x2 cell).
extern const uint8_t node_weight_table[node_code_count];
// Added to the quantiser base for the node's index.
extern const int8_t node_qoffset_table[node_code_count];
// 1 for the codes no stream may hold: 6, 7 and 15 (Vert4, Gor4 and Inter Gor4
// on a 2x2 cell). The decoder's walks refuse them before any dispatch.
extern const uint8_t node_code_invalid_table[node_code_count];

// Per neighbour word (rows of sixteen modes by size class 0..4). The
// decoder's names are split_context_map, mode_context_map,
// mode_pair_context_map and skip_context_map.
extern const uint8_t split_nb_table[node_word_limit];
extern const uint8_t mode_nb_table[node_word_limit];
extern const uint8_t mode_pair_nb_table[node_word_limit];
// The skip flag's neighbour table: 1 for the neighbours coded with the flag
// set (words 30, 41, 57, 73).
extern const uint8_t vert4_nb_table[node_word_limit];

inline void assert_node_words(const uint32_t words[4]) {
  assert(words[0] < node_word_limit && words[1] < node_word_limit && words[2] < node_word_limit &&
         words[3] < node_word_limit);
  (void)words;
}

// The node's first decision: 1 for a split node (mode 1 above level 0) and
// for a raw 2x2 cell (modes 1 and 9 at level 0).
inline bool node_code_splits(uint32_t code) { return (code & 15) == 1 || code == 9; }
inline uint32_t node_code_inter(uint32_t code) { return (code >> 3) & 1; }
// The skip flag of an unsplit inter node: set for Inter Vert4 on a 2x2 cell
// and for the value-less inter node (mode 9) above level 0.
inline bool node_code_skips(uint32_t code) { return code == 14 || (code > 16 && (code & 15) == 9); }

// Context indices. words: left, above, above-left, above-right.
inline uint32_t word_level(uint32_t w) { return (w >> 4) & 7; }
inline uint32_t word_inter(uint32_t w) { return (w >> 3) & 1; }

inline uint32_t split_context_index(const uint32_t words[4], uint32_t level) {
  assert_node_words(words);
  return uint32_t{split_nb_table[words[3]]} << 10 | uint32_t{split_nb_table[words[1]]} << 6 |
         uint32_t{split_nb_table[words[0]]} << 2 | level;
}
inline uint32_t group_context_index(const uint32_t words[4], uint32_t level) {
  assert_node_words(words);
  return word_level(words[1]) << 9 | word_level(words[0]) << 6 | word_inter(words[3]) << 5 |
         word_inter(words[2]) << 4 | word_inter(words[1]) << 3 | word_inter(words[0]) << 2 | level;
}
inline uint32_t skip_context_index(const uint32_t words[4], uint32_t level) {
  assert_node_words(words);
  return word_level(words[1]) << 9 | word_level(words[0]) << 6 |
         uint32_t{vert4_nb_table[words[3]]} << 5 | uint32_t{vert4_nb_table[words[2]]} << 4 |
         uint32_t{vert4_nb_table[words[1]]} << 3 | uint32_t{vert4_nb_table[words[0]]} << 2 | level;
}

// The mode tree of context c = 2 x level + group: the first and second
// decisions share one index, the pair decisions take pair + 4c + 0..3.
struct mode_tree_index {
  uint32_t first;
  uint32_t pair;
};
inline mode_tree_index mode_tree_contexts(const uint32_t words[4], uint32_t c) {
  assert_node_words(words);
  assert(c < 8);
  return {
      uint32_t{mode_nb_table[words[3]]} << 11 | uint32_t{mode_nb_table[words[1]]} << 7 |
          uint32_t{mode_nb_table[words[0]]} << 3 | c,
      (uint32_t{mode_pair_nb_table[words[1]]} << 10 | uint32_t{mode_pair_nb_table[words[0]]} << 5) +
          4 * c};
}

// The mode tree on m = mode & 7 (never 1), written once for both directions:
// dir.decide(set, index, symbol) codes the symbol it is given and returns
// it, or reads one and returns that. Returns m.
template <class direction>
uint32_t code_mode_tree(direction& dir, const uint32_t words[4], uint32_t c, uint32_t m) {
  const mode_tree_index i = mode_tree_contexts(words, c);
  if (dir.decide(mode_zero_contexts, i.first, symbol_of(m == 0))) return 0;
  if (!dir.decide(mode_high_contexts, i.first, symbol_of(m >= 4))) {
    return dir.decide(mode_pair_contexts, i.pair, symbol_of(m == 3)) ? 3 : 2;
  }
  if (dir.decide(mode_pair_contexts, i.pair + 1, symbol_of(m >= 6))) {
    return dir.decide(mode_pair_contexts, i.pair + 3, symbol_of(m == 7)) ? 7 : 6;
  }
  return dir.decide(mode_pair_contexts, i.pair + 2, symbol_of(m == 5)) ? 5 : 4;
}

// Quantiser bases: a change against the previous base with a dead zone of
// one and two steps, except every 25th call, which sends any change. Written
// once for both directions; `wanted` is the base to send (encoder, 0..63) and
// ignored when reading. Returns the base in force (0..63) and updates the
// plane's quantiser-base state.
constexpr uint32_t qbase_run_length = 24;
constexpr uint32_t qbase_limit = 63;

template <class direction>
uint32_t code_quant_base(direction& dir, plane_coder& pc, uint32_t wanted, uint32_t cls) {
  assert(cls < 6 && pc.qbase_prev <= qbase_limit && pc.qbase_prev_class < 6);
  uint32_t dead = 3, full = 256;
  if (pc.qbase_run >= qbase_run_length) {
    pc.qbase_run = 0;
    dead = 1;
    full = 0;
  }
  const uint32_t p = pc.qbase_prev;
  const uint32_t b = pc.qbase_prev_class << 12 | cls << 9 | full | p << 2;
  const int32_t d = static_cast<int32_t>(wanted) - static_cast<int32_t>(p);
  const uint32_t size = static_cast<uint32_t>(d < 0 ? -d : d);
  pc.qbase_run += 1;
  pc.qbase_prev_class = cls;
  if (dir.decide(qbase_contexts, b + (pc.qbase_kept & 1), symbol_of(size < dead))) {
    pc.qbase_kept = 1;
    return p;
  }
  pc.qbase_kept = 0;
  const uint32_t negative =
      dir.decide(qbase_contexts, b + 2 + (pc.qbase_last_sign & 1), symbol_of(d < 0));
  pc.qbase_last_sign = negative;
  // The steps beyond the dead zone in unary; the last one needs no end.
  const uint32_t j = p * 128 + (negative ? 64 : 0) + dead - 1;
  const uint32_t most = qbase_limit - dead;
  uint32_t n = 0;
  while (n < most && dir.decide(qbase_step_contexts, j + n, symbol_of(n + dead < size))) ++n;
  const uint32_t step = dead + n;
  pc.qbase_prev = (negative ? p - step : p + step) & qbase_limit;
  return pc.qbase_prev;
}

// Timing of quantiser bases over one walk (a partition's luma pass or one
// chroma band): the weight of the nodes since the last base and the range of
// their classes. A new base is due when that weight reaches 17, or 5 once
// the classes have left [class of the last base, + 2].
struct quant_window {
  uint32_t weight;
  uint32_t base_class;
  uint32_t lo;
  uint32_t hi;
  uint32_t base;
};

// The start of every luma pass and chroma band: it forces a base at the
// walk's first node with values (any start weight of 17 or more does the
// same, so chroma bands need no start of their own).
inline quant_window start_quant_window() { return {18, 5, 5, 5, 0}; }

// Runs at every node of the walk, once its code is known: widens the class
// window and, for a node with values, asks new_base(class) for a new base
// when one is due (the encoder chooses and codes it, the decoder reads it).
// Returns the node's quantiser index (0 for a node without values).
template <class base_source>
uint32_t quant_index_of_node(quant_window& q, uint32_t code, base_source&& new_base) {
  assert(code < node_code_count);
  const uint32_t cls = node_class_table[code];
  q.lo = cls < q.lo ? cls : q.lo;
  q.hi = cls > q.hi ? cls : q.hi;
  const uint32_t w = node_weight_table[code];
  if (w == 0) return 0;
  q.weight += w;
  if (q.weight >= 17 || (q.weight >= 5 && (q.lo < q.base_class || q.hi > q.base_class + 2))) {
    q.base = new_base(cls);
    q.weight = w;
    q.base_class = q.lo = q.hi = cls;
  }
  const int32_t index = static_cast<int32_t>(q.base) + node_qoffset_table[code];
  return static_cast<uint32_t>(index < 0 ? 0 : (index > 47 ? 47 : index));
}

}  // namespace vuk
