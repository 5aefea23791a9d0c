// What the luma and chroma forms of the second decision pass share: node
// set-up, the tries of a node above level 0 and of a 2x2 cell with their
// quantiser indices and tests, and the appends to the decision streams.
// Used only by second_pass_luma.cpp and second_pass_chroma.cpp.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// The finer detail energies a node's tests add, from one energy set
// (source or residual): all levels below the node (fa), those below the
// directional refinement (fb), the group pre-test term (fg = fb / 2), those
// below the group refinement (fc), and the sum of the own energies of the
// node's four quadrants.
struct finer_energies {
  uint32_t fa, fb, fg, fc;
  uint32_t quadrants;
};

// A node above level 0 as its tests see it.
struct tree_node {
  int level;  // node level L (luma 1..3, chroma 1..2)
  int root;   // the tree's root level: 3 luma, 2 chroma
  bool chroma;
  uint32_t k;  // the multiplier of its tests: 2^L
  uint32_t nw;
  uint32_t t2;  // the directional pre-test threshold
};

// How a node ended.
enum class node_outcome { intra, inter, split };

// Selects nothing: with the node selected, sets the row windows and the
// cell-kernel cursor of its level, the bands of its cell in the source and
// residual pyramids and the samples one level up that cover it.
void set_up_second_node(plane_analysis_context* p, int level, bool chroma);

// The node's rate multiplier and T2 from its weight.
tree_node second_tree_node(plane_analysis_context* p, int level, bool chroma, uint32_t nw);

// True when the selected node's type entry asks for the inter branch.
bool takes_inter_branch(const plane_analysis_context* p, int level);

// The quantiser of a try: its reference product (the parent's for Rest and
// the directions, the root its own; the node's own for groups and a cell's
// Rest 4x4) and its offset, by the node's level (0 for a 2x2 cell) and the
// tree's root level. Sets block_quant; returns the try's weight.
enum class try_kind { rest, direction, group };
uint32_t set_quant_for(plane_analysis_context* p, int level, int root, try_kind kind);

// Tries the node's modes in order and, on acceptance, appends and writes
// it; returns the branch it was accepted in, or split (nothing appended or
// written: the caller restores its snapshot and splits).
node_outcome try_tree_node(plane_analysis_context* p, const tree_node& n, bool inter);

// Decides a selected 2x2 cell with weight nw (always accepted).
void decide_second_cell(plane_analysis_context* p, bool chroma, bool inter, uint32_t nw);

// The rebuild of a split node at level 1 or 2, reselected: its coarse
// sample from its four samples one level down (value plane on key and
// intra frames, difference plane on inter frames) and the split code.
void rebuild_split_node(plane_analysis_context* p, int level);

// The split byte of a node at `level`.
void append_split(plane_analysis_context* p, int level);

}  // namespace vuk
