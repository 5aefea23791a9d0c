#include "entropy/chroma_groups.h"

#include <cassert>
#include <initializer_list>

namespace vuk {

namespace {

constexpr uint32_t inter_group = 8;

// Chroma level k lies one luma level up: its entries at the current
// macroblock use the luma entry rows of level k + 1.
void put_chroma_entries(mb_level_context* luma, int32_t k, int32_t col, int32_t row, int32_t n,
                        uint32_t flag) {
  const auto v = static_cast<int16_t>(flag & inter_group);
  for (int16_t* plane : {luma->dc_plane_a[k], luma->dc_plane_b[k]}) {
    for (int32_t j = 0; j < n; ++j) {
      int16_t* entry = plane + luma->entry_row_offset[k + 1][row + j] + col;
      for (int32_t i = 0; i < n; ++i) entry[i] = v;
    }
  }
}

}  // namespace

void link_chroma_type_maps(mb_level_context* luma, const mb_level_context* cr,
                           const mb_level_context* cb) {
  for (int k = 0; k < chroma_levels; ++k) {
    luma->dc_plane_a[k] = reinterpret_cast<int16_t*>(cr->mb_type_map[k]);
    luma->dc_plane_b[k] = reinterpret_cast<int16_t*>(cb->mb_type_map[k]);
  }
}

void reset_node_inter_flags(mb_level_context* luma) {
  for (uint32_t& a : luma->inter_flag_acc) a = inter_group;
}

void store_node_inter_flag(mb_level_context* luma, int32_t level, int32_t x, int32_t y,
                           uint32_t flag) {
  assert(level >= 0 && level < luma_levels);
  for (int32_t k = 0; k < level; ++k)
    put_chroma_entries(luma, k, x >> (k + 1), y >> (k + 1), 1 << (level - 1 - k), flag);
  luma->inter_flag_acc[level] &= flag;
}

void merge_node_inter_flags(mb_level_context* luma, int32_t level, int32_t x, int32_t y,
                            int32_t climb) {
  assert(level >= 0 && climb >= 0 && level + climb < luma_levels);
  uint32_t* acc = luma->inter_flag_acc;
  // Each finished parent at level l + 1 is chroma level l's entry.
  for (int32_t l = level; l < level + climb; ++l) {
    put_chroma_entries(luma, l, x >> (l + 1), y >> (l + 1), 1, acc[l]);
    acc[l + 1] &= acc[l];
    acc[l] = inter_group;
  }
}

}  // namespace vuk
