// The fast first decision pass: a first node tree per luma macroblock and
// chroma 8x8 block from detail energies alone. A node stops when the energy
// it leaves uncoded (its detail energy scaled by its size) stays below its
// node weight, and is split otherwise; a luma node of an inter frame first
// picks intra or inter by comparing its source and residual energies, a
// chroma node follows the inter flags the luma second pass left in its type
// map. The roots first_pass_fast_luma and first_pass_fast_chroma are
// declared with the selector in frame_analysis.h; the rest are called only
// from above them, with node_position set to the node.
#pragma once

#include <cstdint>

#include "analysis/first_pass_nodes.h"
#include "analysis/frame_analysis.h"

namespace vuk {

void first_pass_fast_luma_8x8(plane_analysis_context* p);
void first_pass_fast_luma_4x4(plane_analysis_context* p);
void first_pass_fast_luma_cell_intra(plane_analysis_context* p, uint32_t parent_bi);
void first_pass_fast_luma_cell_inter(plane_analysis_context* p, uint32_t parent_bi);
void first_pass_fast_chroma_4x4(plane_analysis_context* p);
void first_pass_fast_chroma_cell(plane_analysis_context* p);

}  // namespace vuk
