// The calls of a node-tree walk that differ between a luma tree (rooted at
// level 3) and a chroma tree (level 2), for the walks that write trees and
// the walks that read them.
#pragma once

#include <cstdint>

#include "core/block_select.h"
#include "core/level_context.h"

namespace vuk {

template <bool Luma>
struct tree_planes {
  static constexpr int32_t root = Luma ? 3 : 2;
  static const walk_step& step(int32_t level, int32_t x, int32_t y) {
    if constexpr (Luma) {
      return luma_walk_steps.at[level][y][x];
    } else {
      return chroma_walk_steps.at[level][y][x];
    }
  }
  static void select(mb_level_context* ctx, uint32_t* words, int32_t x, int32_t y, int32_t l) {
    if constexpr (Luma) {
      select_luma_block_context(ctx, words, x, y, l);
    } else {
      select_chroma_block_context(ctx, words, x, y, l);
    }
  }
  // Every family at the node, although a key or intra node reads and writes
  // only values and an inter node only differences and references: the row
  // windows are formed from all three, never from an unset block pointer.
  static void bind(mb_level_context* ctx, int32_t x, int32_t y, int32_t l) {
    if constexpr (Luma) {
      bind_luma_mb_planes(ctx, x, y, l);
    } else {
      bind_chroma_mb_planes(ctx, x, y, l);
    }
  }
  // Row windows of level l; wide for the modes whose values read the rows
  // of the next finer level.
  static void windows(mb_level_context* ctx, int32_t l, bool wide) {
    if constexpr (Luma) {
      wide ? set_luma_level_row_windows_wide(ctx, l) : set_luma_level_row_windows(ctx, l);
    } else {
      wide ? set_chroma_level_row_windows_wide(ctx, l) : set_chroma_level_row_windows(ctx, l);
    }
  }
  static void rebuild(mb_level_context* ctx, const walk_step& s, int32_t l, int32_t x, int32_t y,
                      bool inter) {
    if constexpr (Luma) {
      rebuild_luma_mb_upper_levels(ctx, &s, l, x, y, inter ? 1 : 0);
    } else {
      rebuild_chroma_upper_levels(ctx, &s, l, x, y, inter ? 1 : 0);
    }
  }
};

}  // namespace vuk
