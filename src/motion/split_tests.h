// What the stages of the hierarchical search below the superblock level ask
// of a block before they search its quarters: its lambda m from the weight
// and scale maps of its size, whether it is expensive (28 m, formed as
// (m x 448) >> 4, below its whole cost), and the detail energy of a 16x16
// or an 8x8 block from the frame analysis's statistics maps. All of it in
// wrapping unsigned 32-bit arithmetic.
#pragma once

#include <cstdint>

#include "motion/motion_analysis.h"
#include "motion/superblock_search.h"

namespace vuk {

// m of block `index` of a grid (grid8 to grid64): the weight and scale maps
// of its size; an 8x8 block takes the scale of the 16x16 block holding it.
inline uint32_t block_lambda_at(const motion_analysis_context& ctx, int grid, int32_t index) {
  switch (grid) {
    case grid64:
      return block_lambda_of(ctx.weight64_map[index], ctx.scale64_map[index]);
    case grid32:
      return block_lambda_of(ctx.weight32_map[index], ctx.scale32_map[index]);
    case grid16:
      return block_lambda_of(ctx.link.weight16_map[index], ctx.scale16_map[index]);
    default: {
      const int32_t cols8 = ctx.grid_cols[grid8];
      const int32_t outer = (index / cols8 / 2) * ctx.grid_cols[grid16] + (index % cols8) / 2;
      return block_lambda_of(ctx.link.weight8_map[index], ctx.scale16_map[outer]);
    }
  }
}

inline bool expensive_block(uint32_t m, uint32_t whole_cost) {
  return cheap_cost_bound(m) < whole_cost;
}

// The energy test of the 16x16 and 8x8 stages: (e x 40) >> 4 reaches the cost.
inline bool detailed_enough(uint32_t energy, uint32_t whole_cost) {
  return ((energy * 40u) >> 4) >= whole_cost;
}

// The luma maps `luma` summed at `index`, >> luma_shift, plus, with chroma
// motion estimation, the maps `chroma` of both chroma planes summed, >>
// (luma_shift + 2).
template <int L, int C>
uint32_t block_energy(const motion_analysis_context& ctx, int32_t index, const int (&luma)[L],
                      const int (&chroma)[C], uint32_t luma_shift) {
  uint32_t sum = 0;
  for (int m : luma) sum += ctx.link.analysis_maps[m][index];
  uint32_t e = sum >> luma_shift;
  if (ctx.chroma_me == 0) return e;
  uint32_t chroma_sum = 0;
  for (int base : chroma_maps_base)
    for (int m : chroma) chroma_sum += ctx.link.analysis_maps[base + m][index];
  return e + (chroma_sum >> (luma_shift + 2));
}

// e16 of 16x16 block `index`: (luma16_maps) >> 2 + (chroma16_maps) >> 4.
inline uint32_t block_energy16(const motion_analysis_context& ctx, int32_t index) {
  return block_energy(ctx, index, luma16_maps, chroma16_maps, 2);
}
// e8 of 8x8 block `index`: (luma8_maps) >> 4 + (chroma8_maps) >> 6.
inline uint32_t block_energy8(const motion_analysis_context& ctx, int32_t index) {
  return block_energy(ctx, index, luma8_maps, chroma8_maps, 4);
}

// The entry a quarter of a block that is not searched takes: the block's
// whole vector for the same reference, no candidate for either part.
inline motion_entry inherited_entry(const motion_entry& block) {
  return {{block.whole.x, block.whole.y, no_candidate_cost}, {0, 0, no_candidate_cost}};
}

}  // namespace vuk
