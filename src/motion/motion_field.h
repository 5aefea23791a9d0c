// The motion field of one picture: per reference and block grid the best
// vectors and costs, per block the references worth searching and the one
// chosen, and per block the shape the partition decision cut it into. The
// motion analysis keeps two (the current picture's and the last inter
// picture's); the side-information coder reads both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "motion/search_context.h"

namespace vuk {

// The five block grids, by the side of their blocks.
enum block_grid : int { grid4 = 0, grid8, grid16, grid32, grid64, block_grid_count };

// Shape codes of a block (every grid): how the partition decision cut it.
enum block_shape : uint8_t {
  shape_whole = 0,
  shape_quarters = 1,
  shape_left_right = 2,
  shape_top_bottom = 3,
  shape_left_half = 4,    // left half whole, right half as two quarters
  shape_right_half = 5,   // right half whole, left half as two quarters
  shape_top_half = 6,     // top half whole, bottom half as two quarters
  shape_bottom_half = 7,  // bottom half whole, top half as two quarters
  shape_none = 8,         // and above: nothing is stored for the block
};

struct motion_field {
  // A copy of the map pointers of the field's block_maps_layout. Its node
  // maps are the shape maps: one shape byte per block of the 8x8, 16x16,
  // 32x32 and 64x64 grids, rows of grid_cols of the grid.
  block_maps_layout maps;
  // The field's own byte map of 4x4 units (row 0, column 0).
  uint8_t* unit_map;
  // [reference slot][grid]: one motion_entry per block, rows of grid_cols;
  // slots at and above the configured reference count stay null. Each array
  // has one row and two entries of room before its origin and after its
  // last row, so a neighbour one block beyond an edge is still memory of the
  // array.
  motion_entry* ref_entries[max_ref_slots][block_grid_count];
  // [grid]: one list per block (the same room around the origin, in lists).
  block_ref_list* ref_lists[block_grid_count];
  // [grid]: the lists of the half parts that the blocks of the grid receive.
  block_ref_list* half_ref_lists[block_grid_count];
  uint32_t ref_ages[max_ref_slots];  // in reference-list order
  uint32_t ref_age_count;
};

// Entries of room before an entry or list array's origin, given its columns.
constexpr int64_t field_array_lead(int32_t cols) { return int64_t{cols} + 2; }

inline uint8_t* shape_map(const motion_field& f, int grid) {
  uint8_t* const maps[block_grid_count] = {nullptr, f.maps.node_map_8, f.maps.node_map_16,
                                           f.maps.node_map_32, f.maps.node_map_64};
  return maps[grid];
}

}  // namespace vuk
