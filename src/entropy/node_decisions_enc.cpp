/*
 * Turns node decisions into range-coded symbols and picks the quantiser bases that go with them.
 * The flag encoders derive a context index from the plane's neighbour words and the node's level,
 * so those words must be in place before a call. The base choice codes nothing: it replays the
 * walk ahead over the mode and activity streams, and its result is what encode_quant_base takes as
 * `wanted`.
 */
#include <cassert>
#include <cstdint>

#include "core/block_select.h"
#include "entropy/node_decisions.h"
#include "entropy/plane_directions.h"
#include "entropy/quant_index_map.h"

namespace vuk {

void encode_split_flag(plane_coder& pc, uint32_t code) {
  assert(code < node_code_count);
  encode_in_set(*pc.encoder, pc.contexts, split_contexts,
                split_context_index(pc.nb_words, code >> 4), symbol_of(node_code_splits(code)));
}

void encode_group_flag(plane_coder& pc, uint32_t code) {
  assert(code < node_code_count);
  encode_in_set(*pc.encoder, pc.contexts, group_contexts,
                group_context_index(pc.nb_words, code >> 4), symbol_of(node_code_inter(code)));
}

// Masking with 7 drops the group bit, so `c` must carry it: code 43 (level 2, mode 11) gives m = 3
// with c = 5.
void encode_mode_tree(plane_coder& pc, uint32_t code, uint32_t c) {
  const uint32_t m = code & 7;
  if (m == 1) return;
  plane_encoding dir(pc);
  code_mode_tree(dir, pc.nb_words, c, m);
}

void encode_node_code_level1(plane_coder& pc, uint32_t level, uint32_t split, uint32_t code) {
  assert(code < node_code_count && code >> 4 == level);
  if (split) return;
  const uint32_t inter = node_code_inter(code);
  if (inter) {
    const bool skip = node_code_skips(code);
    encode_in_set(*pc.encoder, pc.contexts, inter_vert4_contexts,
                  skip_context_index(pc.nb_words, level), symbol_of(skip));
    // Code 14 has m = 6, so without this return a mode tree would follow the set flag.
    if (skip) return;
  }
  encode_mode_tree(pc, code, 2 * level + inter);
}

void encode_node_code(plane_coder& pc, uint32_t level, uint32_t split, uint32_t code) {
  if (split) return;
  encode_group_flag(pc, code);
  encode_node_code_level1(pc, level, split, code);
}

// The result can differ from `wanted`: with 20 in force, 22 is a step of 2, inside the usual dead
// zone, and 20 stays.
uint32_t encode_quant_base(plane_coder& pc, uint32_t wanted, uint32_t cls) {
  assert(wanted <= qbase_limit);
  plane_encoding dir(pc);
  return code_quant_base(dir, pc, wanted, cls);
}

namespace {

uint32_t choose_quant_base(int32_t x, int32_t y, int32_t level, int32_t root, uint32_t blocks_left,
                           quant_lookahead& s, uint32_t quant_scaling, int32_t depth_value) {
  assert(s.codes < s.codes_end && s.words < s.words_end);
  const uint32_t c0 = node_class_table[16 * static_cast<uint32_t>(level) + *s.codes];
  // Starting `covered` at 0 mirrors quant_index_of_node, which restarts its weight at the current
  // node's own.
  uint32_t lo = c0, hi = c0, covered = 0, m = 0xFFFFFFFFu;
  for (const uint8_t* p = s.codes; p != s.codes_end; ++p) {
    assert(*p < 16);
    const uint32_t code = 16 * static_cast<uint32_t>(level) + (*p & 15);
    const uint32_t cls = node_class_table[code];
    lo = cls < lo ? cls : lo;
    hi = cls > hi ? cls : hi;
    // The first child shares its parent's x and y, so only the level changes.
    if (level > 0 && (code & 15) == 1) {  // split: its first child follows
      --level;
      continue;
    }
    const uint32_t w = node_weight_table[code];
    if (w > 0) {
      covered += w;
      // Breaking before the word is read leaves it for the next choice: with weights of 4 in one
      // class, four words are taken and the fifth node stops at 20.
      if (covered > 16 || (covered > 4 && (lo < c0 || hi > c0 + 2))) break;
      if (s.words == s.words_end) break;
      m = *s.words < m ? *s.words : m;
      ++s.words;
    }
    // The next node: the shared moves of the walks; a finished root goes on
    // with the next block's.
    if (level < root) {
      const walk_step& step =
          root == 3 ? luma_walk_steps.at[level][y][x] : chroma_walk_steps.at[level][y][x];
      x += step.dx;
      y += step.dy;
      level += step.climb;
    }
    // A climb can also end at the root, so this is tested after the move.
    if (level == root) {
      if (blocks_left == 0) break;
      --blocks_left;
      x = y = 0;
      level = root;
    }
  }
  const int32_t base = static_cast<int32_t>(quant_index_map(scaled_activity(m, quant_scaling)));
  return static_cast<uint32_t>(base > depth_value ? base : depth_value);
}

}  // namespace

uint32_t choose_quant_base_luma(int32_t x, int32_t y, int32_t level, uint32_t blocks_left,
                                quant_lookahead& streams, uint32_t quant_scaling,
                                int32_t depth_value) {
  return choose_quant_base(x, y, level, 3, blocks_left, streams, quant_scaling, depth_value);
}

uint32_t choose_quant_base_chroma(int32_t x, int32_t y, int32_t level, uint32_t blocks_left,
                                  quant_lookahead& streams, uint32_t quant_scaling,
                                  int32_t depth_value) {
  // Root 2 selects the chroma step table and the level at which each following block restarts.
  return choose_quant_base(x, y, level, 2, blocks_left, streams, quant_scaling, depth_value);
}

}  // namespace vuk
