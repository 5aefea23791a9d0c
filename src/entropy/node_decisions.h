// The encoder's node-tree decisions and quantiser bases, on the contexts and
// the range encoder of the plane being coded. The caller has filled the
// plane's neighbour words for the node (the block-context selection).
// Encoder only.
#pragma once

#include <cstdint>

#include "entropy/node_syntax.h"
#include "entropy/plane_coder.h"

namespace vuk {

// The split flag of node `code` (level x 16 + mode).
void encode_split_flag(plane_coder& pc, uint32_t code);
// The group (intra or inter) of node `code`, in inter frames.
void encode_group_flag(plane_coder& pc, uint32_t code);
// The mode tree of an unsplit node with context c = 2 x level + group; codes
// nothing for mode 1 (a split node, or a raw cell, which the split flag
// gives).
void encode_mode_tree(plane_coder& pc, uint32_t code, uint32_t c);
// Inter frames, luma levels 2 and 3: the group, then for an inter node the
// skip flag and, unless it is set, the mode tree. The walk descends at a
// split node before its group, so `split` codes nothing, as the decoder reads
// nothing there.
void encode_node_code(plane_coder& pc, uint32_t level, uint32_t split, uint32_t code);
// Inter frames, luma levels 0 and 1 and every chroma level: as above without
// the group, which the walk codes (luma) or the luma trees give (chroma).
void encode_node_code_level1(plane_coder& pc, uint32_t level, uint32_t split, uint32_t code);
// Codes the change from the base in force to `wanted` (0..63) for a node of
// class `cls`, and returns the base now in force.
uint32_t encode_quant_base(plane_coder& pc, uint32_t wanted, uint32_t cls);

// The look-ahead of the base choice: the walk's streams from the current
// node on. codes points at the current node's byte (its mode); words at the
// next activity word, and the choice moves it past the words of the nodes
// it covered.
struct quant_lookahead {
  const uint8_t* codes;
  const uint8_t* codes_end;
  const uint32_t* words;
  const uint32_t* words_end;
};

// The base to send at the node at (x, y) in 2x2 cells and `level` of the
// current block, blocks_left blocks of the partition after it: the quantiser
// map of the smallest activity word of the nodes the base will cover,
// scaled, and at least depth_value. The covered nodes are those up to the
// one at which the timing rule will ask for the next base; the look-ahead
// also stops at the end of the partition and of either stream.
uint32_t choose_quant_base_luma(int32_t x, int32_t y, int32_t level, uint32_t blocks_left,
                                quant_lookahead& streams, uint32_t quant_scaling,
                                int32_t depth_value);
// The same over a chroma band (blocks rooted at level 2).
uint32_t choose_quant_base_chroma(int32_t x, int32_t y, int32_t level, uint32_t blocks_left,
                                  quant_lookahead& streams, uint32_t quant_scaling,
                                  int32_t depth_value);

}  // namespace vuk
