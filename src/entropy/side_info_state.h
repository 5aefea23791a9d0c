// What the encoder's side-information coder and the decoder's
// side-information decoder of one partition share: the seven context sets,
// the geometry of the side-information grids, the partition's region of the
// superblock grid, the walk over that region with the values it computes per
// superblock, the candidate vectors and the cursors into the two motion
// fields (the current one, written by the pass, and the previous one, which
// feeds the temporal candidates and contexts). Each library embeds this
// record first in its own and adds its own fields; both run the walk, the
// key-frame reset and the motion-vector prediction on it, so both derive the
// same contexts.
#pragma once

#include <cassert>
#include <cstdint>

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "entropy/adaptive_context.h"
#include "entropy/side_info_contexts.h"

namespace vuk {

struct side_info_vector {
  int32_t x, y;  // quarter samples
  bool operator==(const side_info_vector&) const = default;
};

// A vector-map word: x in the low 16 bits, y in the high, both signed.
inline side_info_vector unpack_mv(uint32_t word) {
  return {static_cast<int16_t>(word & 0xFFFF), static_cast<int16_t>(word >> 16)};
}

// The five candidate vectors of the partition being coded, in this order.
enum candidate_slot : int {
  cand_left,
  cand_above,
  cand_colocated,
  cand_right,
  cand_combined,
  candidate_count
};

// One motion field as the side information sees it: its maps, and the
// reference ages of its frame in list order (16) with their count.
struct field_view {
  const block_maps_layout* maps;
  uint32_t* ages;
  uint32_t* age_count;
};

// The side-information grids g = 0..4: cells of 4, 8, 16, 32 and 64 samples;
// grid 4 is the superblock grid.
constexpr int side_info_grids = 5;
constexpr int side_info_map_levels = 4;
constexpr int32_t superblock_units = 16;

struct side_info_state {
  adaptive_context contexts[side_info_context_count];  // the sets of side_info_contexts.h
  // Superblock columns (rows) at which the column (row) band of the
  // position context advances.
  int32_t col_band_thresholds[4];
  int32_t row_band_thresholds[4];
  uint32_t position_context;  // (column band << 8) + (row band << 10)
  side_info_vector candidates[candidate_count];
  uint32_t ref_count;  // active references of the frame (the current field's count)
  side_info_vector base_vector;
  uint32_t sb_neighbours;      // bit 0: left superblock in the region; bit 1: the one above
  uint32_t sb_temporal_flags;  // bit 0: a superblock lies to the right in the picture
  uint32_t sb_col, sb_row;
  uint32_t sb_width, sb_height;  // units of the current superblock inside the picture
  uint32_t grid_width[side_info_grids];
  uint32_t grid_height[side_info_grids];
  uint32_t map_stride[side_info_map_levels];  // map_width_units of the map levels
  uint32_t map_rows[side_info_map_levels];    // map_height_units
  int32_t coded_width, coded_height;
  field_view cur_field, prev_field;
  block_maps cur_maps, prev_maps;  // both at the current superblock
  // The region: superblock columns x0 <= c < x1 and rows y0 <= r < y1.
  int32_t region_x0, region_y0, region_x1, region_y1;
};

// The grids, map strides and row counts, and the cursors' row-offset
// tables, for a coded picture (sizes rounded up to 16).
void set_side_info_geometry(side_info_state& s, int32_t width, int32_t height);

// The region and band thresholds of partition `partition` of `partitions`
// (1, 2, 4 or 8); partitions past the count get an empty region.
void split_side_info_regions(side_info_state& s, int32_t partition, int32_t partitions);

// The fields the walk and the predictors read and write.
inline void set_side_info_fields(side_info_state& s, const field_view& current,
                                 const field_view& previous) {
  s.cur_field = current;
  s.prev_field = previous;
}

// Which field a walk writes: the pass writes the current field, the
// key-frame reset the previous one.
enum class side_info_field { current, previous };

// The per-superblock values at superblock (c, r) of the region, with both
// cursors pointed at it.
void enter_superblock(side_info_state& s, int32_t c, int32_t r);
// Clears the border flags of the superblock under a cursor: whole, or the
// part inside the picture.
void clear_superblock_outlines(const side_info_state& s, block_maps& maps);

// Walks the region in raster order. Before each superblock: the position
// context (each band rises at most one step per row or per superblock),
// the per-superblock values and the cursors, and the clearing of the
// written field's border flags; then visit(s), which returns false to stop
// the walk. An empty region is not walked. Returns false when stopped.
template <class visit>
bool walk_side_info_region(side_info_state& s, side_info_field written, visit&& on_superblock) {
  if (s.region_x0 >= s.region_x1 || s.region_y0 >= s.region_y1) return true;
  uint32_t row_band = 0;
  for (int32_t r = s.region_y0; r < s.region_y1; ++r) {
    if (s.row_band_thresholds[row_band] < r) ++row_band;
    uint32_t col_band = 0;
    for (int32_t c = s.region_x0; c < s.region_x1; ++c) {
      if (s.col_band_thresholds[col_band] < c) ++col_band;
      // The last threshold is the region's last row or column.
      assert(row_band <= 3 && col_band <= 3);
      s.position_context = (col_band << 8) + (row_band << 10);
      enter_superblock(s, c, r);
      clear_superblock_outlines(s, written == side_info_field::current ? s.cur_maps : s.prev_maps);
      if (!on_superblock(s)) return false;
    }
  }
  return true;
}

// The key-frame reset of the previous field over the region: ages_writer
// (one partition only, since the fields are shared) sets both fields' 16
// ages to 1; then every superblock of the region in the previous field is
// cleared and marked one whole block (vectors 0, reference 0, every node
// type 0, header-form flag 0). The current field's maps are not touched.
void set_side_info_region_start(side_info_state& s, const field_view& current,
                                const field_view& previous, bool ages_writer);

// Every context of the seven sets to {2048, 0}, then the region start.
void reset_side_info_contexts(side_info_state& s, const field_view& current,
                              const field_view& previous, bool ages_writer);

}  // namespace vuk
