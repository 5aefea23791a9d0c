// The group (intra or inter) of every chroma node of an inter frame follows
// from the partition's luma trees, on both sides of the stream: a chroma node
// is inter exactly when every luma leaf in its co-located luma area (the
// area of a luma node one level up) is inter; an unsplit luma node that
// covers the area gives its own group. The luma walk writes the groups (8 or
// 0) into the chroma type maps at the current macroblock, through the luma
// context's dc_plane_a / dc_plane_b (chroma levels 0-2, addressed with the
// luma entry rows one level up); the chroma walk reads bit 3 of the entry at
// a node's own position and level before its pattern writer overwrites it.
#pragma once

#include <cstdint>

#include "core/level_context.h"

namespace vuk {

// Points the luma context's dc_plane_a / dc_plane_b at the chroma contexts'
// current-macroblock type maps (Cr, then Cb), levels 0-2.
void link_chroma_type_maps(mb_level_context* luma, const mb_level_context* cr,
                           const mb_level_context* cb);

// The start of a partition's luma walk: every accumulator at 8.
void reset_node_inter_flags(mb_level_context* luma);

// At a luma node (x, y in 2x2 cells, level 0-3) with group flag 8 (inter)
// or 0: writes the flag into every chroma entry the node covers, at each
// chroma level below the node's (nothing at level 0), and ANDs it into the
// accumulator of the node's level.
void store_node_inter_flag(mb_level_context* luma, int32_t level, int32_t x, int32_t y,
                           uint32_t flag);

// After a luma node at (x, y, level) that completes `climb` parents: each
// finished parent's chroma entry takes the AND of its children, which passes
// on to the accumulator one level up; the finished levels restart at 8.
void merge_node_inter_flags(mb_level_context* luma, int32_t level, int32_t x, int32_t y,
                            int32_t climb);

}  // namespace vuk
