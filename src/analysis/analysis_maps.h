// The per-plane maps of the frame analysis as tables: which grid each map
// lies on, what the layout gives it, and which field holds its position at
// the macroblock in hand. The layout and the positioning walk the same rows.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

using plane_map_field = uint32_t* plane_analysis_context::*;
using mb_map_field = uint32_t* mb_positions::*;

// The detail-energy maps in layout order: the luma level whose grid each map
// lies on for luma and for chroma (0: the plane has no such map), the rows it
// has beyond its grid and the bytes after it.
struct energy_map_entry {
  plane_map_field source;
  plane_map_field residual;  // null: the map has no residual twin
  mb_map_field source_at_mb;
  mb_map_field residual_at_mb;
  int8_t luma_grid;
  int8_t chroma_grid;
  int8_t extra_rows;
  int16_t slack;
};

#define VUK_ENERGY_MAP(name, luma, chroma, rows, slack)                                           \
  energy_map_entry {                                                                              \
    &plane_analysis_context::name, &plane_analysis_context::residual_##name, &mb_positions::name, \
        &mb_positions::residual_##name, luma, chroma, rows, slack                                 \
  }
inline constexpr energy_map_entry energy_maps[] = {
    VUK_ENERGY_MAP(energy_l1, 1, 2, 0, 128),
    VUK_ENERGY_MAP(energy_l2, 2, 3, 0, 128),
    VUK_ENERGY_MAP(energy_l3, 3, 4, 0, 128),
    VUK_ENERGY_MAP(energy_l4, 4, 0, 0, 128),
    VUK_ENERGY_MAP(energy_l1_at_l2, 2, 3, 2, 64),
    VUK_ENERGY_MAP(energy_l1_at_l3, 3, 4, 2, 64),
    VUK_ENERGY_MAP(energy_l2_at_l3, 3, 4, 2, 64),
    VUK_ENERGY_MAP(energy_l1_at_l4, 4, 0, 2, 64),
    VUK_ENERGY_MAP(energy_l2_at_l4, 4, 0, 2, 64),
    VUK_ENERGY_MAP(energy_l3_at_l4, 4, 0, 2, 64),
    VUK_ENERGY_MAP(energy_sum, 4, 4, 2, 64),
    energy_map_entry{&plane_analysis_context::mb_weight, nullptr, &mb_positions::mb_weight, nullptr,
                     4, 0, 2, 64},
};
#undef VUK_ENERGY_MAP

// The residual weight maps: the luma level of the grid for luma and chroma.
struct weight_map_entry {
  plane_map_field field;
  mb_map_field at_mb;
  int8_t luma_grid;
  int8_t chroma_grid;
};
inline constexpr weight_map_entry residual_weight_maps[] = {
    {&plane_analysis_context::residual_weight_4x4, &mb_positions::residual_weight_4x4, 2, 3},
    {&plane_analysis_context::residual_weight_8x8, &mb_positions::residual_weight_8x8, 3, 4},
    {&plane_analysis_context::residual_weight_16x16, &mb_positions::residual_weight_16x16, 4, 0},
};

}  // namespace vuk
