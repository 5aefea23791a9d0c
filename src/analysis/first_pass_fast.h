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

#include "analysis/frame_analysis.h"

namespace vuk {

void first_pass_fast_luma_8x8(plane_analysis_context* p);
void first_pass_fast_luma_4x4(plane_analysis_context* p);
void first_pass_fast_luma_cell_intra(plane_analysis_context* p, uint32_t parent_bi);
void first_pass_fast_luma_cell_inter(plane_analysis_context* p, uint32_t parent_bi);
void first_pass_fast_chroma_4x4(plane_analysis_context* p);
void first_pass_fast_chroma_cell(plane_analysis_context* p);

// Node-type entry marks shared by the decision passes.
constexpr uint16_t all_inter_mark = 0x200;    // split node whose nodes are all inter
constexpr uint16_t split_16x16_intra = 0xC1;  // split luma 16x16 with an intra node below
constexpr uint16_t split_16x16_inter = 0x2C1;
constexpr uint16_t inter_mode_bit = 8;

}  // namespace vuk
