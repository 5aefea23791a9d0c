// The recursive first decision pass of the medium and slow work modes. The
// roots block_quant_recursive_luma and block_quant_recursive_chroma are
// declared with the selector in frame_analysis.h; the rest are called from
// above them with node_position set to the node.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

void block_quant_recursive_luma_8x8(plane_analysis_context* p);
void block_quant_recursive_luma_4x4(plane_analysis_context* p);
// Decide one cell of the split 4x4 node from the first free candidate s;
// return the candidate holding the choice (intra s or s + 1; inter s, s + 1
// or s + 2).
int32_t block_quant_recursive_luma_cell_intra(plane_analysis_context* p, uint32_t parent_bi,
                                              int32_t s);
int32_t block_quant_recursive_luma_cell_inter(plane_analysis_context* p, uint32_t parent_bi,
                                              int32_t s);
// Rewrites the four cells of the 4x4 node at node_position from candidates.
void commit_intra_cells(plane_analysis_context* p, const int32_t cells[4]);
void block_quant_recursive_chroma_4x4(plane_analysis_context* p);
void block_quant_recursive_chroma_cell(plane_analysis_context* p);

}  // namespace vuk
