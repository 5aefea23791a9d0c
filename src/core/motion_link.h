// The addresses the frame analysis and the motion analysis share, handed over
// once at set-up: the analysis's statistics and weight maps, which the motion
// analysis reads, the current picture's pyramid planes, which the motion
// analysis lays out and the analysis's pre-analysis writes, and the four cost
// words through which the motion analysis reports back. Both modules include
// this record; neither includes the other.
#pragma once

#include <cstdint>

namespace vuk {

// Per-block statistics maps in analysis_maps: twelve luma maps, then six of
// plane context 1 (plane_cr), then six of plane context 2 (plane_cb).
constexpr int linked_luma_maps = 12;
constexpr int linked_chroma_maps = 6;
constexpr int linked_analysis_maps = linked_luma_maps + 2 * linked_chroma_maps;
// The luma map mb_weight (one u32 per 16x16 block): the motion analysis's
// per-16x16 scale map, which its block statistics reduce to 32x32 blocks
// and superblocks.
constexpr int linked_mb_weight_map = 11;

// The statistics maps the full-resolution stages sum, by grid, in
// analysis_maps order. Luma per 8x8 block: energy_l3, energy_l1_at_l3,
// energy_l2_at_l3; per 16x16 block: energy_l4, energy_l1_at_l4,
// energy_l2_at_l4, energy_l3_at_l4 (their sum is energy_sum, entry 10).
constexpr int luma8_maps[3] = {2, 5, 6};
constexpr int luma16_maps[4] = {3, 7, 8, 9};
// Per chroma plane, from the plane's first map (chroma_maps_base): per 8x8
// luma block energy_l2, energy_l1_at_l2; per 16x16 luma block energy_l3,
// energy_l1_at_l3, energy_l2_at_l3.
constexpr int chroma8_maps[2] = {1, 3};
constexpr int chroma16_maps[3] = {2, 4, 5};
constexpr int chroma_maps_base[2] = {linked_luma_maps, linked_luma_maps + linked_chroma_maps};

struct motion_analysis_link {
  // u32 per block. Luma: energy_l1, energy_l2, energy_l3, energy_l4,
  // energy_l1_at_l2, energy_l1_at_l3, energy_l2_at_l3, energy_l1_at_l4,
  // energy_l2_at_l4, energy_l3_at_l4, energy_sum, mb_weight; each chroma
  // plane: energy_l1, energy_l2, energy_l3, energy_l1_at_l2,
  // energy_l1_at_l3, energy_l2_at_l3.
  uint32_t* analysis_maps[linked_analysis_maps];
  // u16 brightness weights per 4x4, 8x8 and 16x16 block.
  uint16_t* weight4_map;
  uint16_t* weight8_map;
  uint16_t* weight16_map;
  // inter_cost_avg, inter_cost, intra_cost_avg, intra_cost.
  uint32_t* motion_cost_slots[4];
  // The current picture's 16-bit planes (at the 8-bit scale) of pyramid
  // levels 1..3 at their first interior sample; entry 0 stays empty.
  int16_t* source_pyramid[4];
  // The analysis's luma source plane of level 4 (one sample per macroblock).
  int16_t* luma_level4_plane;
};

}  // namespace vuk
