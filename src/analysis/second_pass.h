// The second decision pass: the final node tree of every luma macroblock
// and of each chroma plane's 8x8 block. A node is accepted whole as soon as
// one mode's cost plus the detail energy it leaves uncoded stays below its
// node weight, and is split otherwise; a 2x2 cell always ends in a coded
// mode. The intra or inter choice of each node is the one the first pass
// left in its type entry (bit 3, or bit 9 on a split node whose nodes are
// all inter).
//
// Every decided node is appended to the plane context's active_streams (a
// mode byte per node in depth-first Z order; a quantiser weight and the
// node's values for every node that carries values), written into the
// level planes and type maps, and, in luma, marked in the co-located
// entries of both chroma type maps (8 inter, 0 intra) through the luma
// context's dc_plane_a / dc_plane_b, which set_mb_positions binds. The
// chroma passes read those marks through their first pass.
//
// Callers position the plane context at the macroblock first
// (set_mb_positions) and load the stream cursors of its partition; the
// functions below the roots are called only from above them, with
// node_position set to the node (units of its own size inside the
// macroblock or chroma block).
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Luma: the macroblock as a 16x16 node, then 8x8, 4x4 and 2x2 nodes; the
// cells receive the inverse brightness weight of their 4x4 node.
void decide_block_luma(plane_analysis_context* p);
void decide_block_luma_8x8(plane_analysis_context* p);
void decide_block_luma_4x4(plane_analysis_context* p);
void decide_cell_luma_intra(plane_analysis_context* p, uint32_t parent_bi);
void decide_cell_luma_inter(plane_analysis_context* p, uint32_t parent_bi);

// Chroma (either plane): the 8x8 block, its 4x4 nodes and 2x2 cells; each
// cell takes the intra or inter branch from its own type entry.
void decide_block_chroma(plane_analysis_context* p);
void decide_block_chroma_4x4(plane_analysis_context* p);
void decide_cell_chroma(plane_analysis_context* p);

}  // namespace vuk
