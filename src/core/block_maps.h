// Block maps: the motion partition of a predicted picture in 4x4-sample units
// (vector and reference index per unit), block outlines at the 4x4, 8x8 and
// 16x16 levels, and the byte node maps of the 8x8..64x64 grids; plus the
// writers that store one block of a 64x64 superblock into them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk {

// Outline bits of a map entry.
constexpr uint8_t outline_left = 8;
constexpr uint8_t outline_top = 4;
constexpr uint8_t outline_right = 2;
constexpr uint8_t outline_bottom = 1;
constexpr uint8_t outline_split = 16;  // the block here is smaller: look one level finer

constexpr int32_t mv_component_limit = 16383;

// Entries across (with the 4 + 4 border entries) and down (with one border row
// above and below) a bordered map of `level` (0 = 4x4 .. 3 = 32x32 units) for
// a picture dimension of n samples.
int32_t map_width_units(int32_t n, int32_t level);
int32_t map_height_units(int32_t n, int32_t level);

// Where one picture's maps lie. Every pointer is the map's row 0, column 0.
struct block_maps_layout {
  uint8_t* node_map_8;
  uint8_t* node_map_16;
  uint8_t* node_map_32;
  uint8_t* node_map_64;
  uint8_t* outline_map4;
  uint8_t* outline_map8;
  uint8_t* outline_map16;
  uint32_t* vector_map;
  uint8_t* reference_map;
  uint8_t* superblock_map;
};
static_assert(sizeof(block_maps_layout) == 80);

// Geometry of the maps of a picture, always taken from the coded size (width
// and height rounded up to 16). Below the picture the unit maps carry extra
// rows, so blocks that keep their nominal size past the bottom edge (4 unit
// rows at level 0, 2 at level 1, 1 at level 2) plus one row of margin stay
// inside their map; past the right edge the 4-entry border takes them.
struct block_map_geometry {
  int32_t units_w, units_h;      // 4x4 units across and down the coded picture
  int32_t stride[3];             // outline levels 0..2 (level 0 also vector/reference)
  int32_t rows[3];               // rows laid out per level, border rows included
  int32_t node_w[4], node_h[4];  // node maps of the 8x8, 16x16, 32x32, 64x64 grids
  int32_t margin;                // bytes before the first and around the vector map
};
constexpr int32_t map_rows_below[3] = {5, 3, 2};
block_map_geometry get_block_map_geometry(int32_t width, int32_t height);

// Lays every map of one picture out from base and fills layout; with base 0
// it only computes the end (the size). Writes nothing into the maps: call
// clear_block_maps after a real layout. A real base that is not 64-byte
// aligned may need up to 63 bytes more than the size query returned.
uint8_t* layout_block_maps(block_maps_layout* layout, int32_t width, int32_t height, uint8_t* base);
// Zeroes every map of a laid-out picture, borders and extra rows included;
// the gaps between maps are never written.
void clear_block_maps(const block_maps_layout& layout, int32_t width, int32_t height);

// One byte map of 4x4-unit geometry (stride units_w + 8, the 8 extra entries to the
// right of each row, one row above and below). *origin_out receives row 0,
// column 0 (origin_out may be null for a size query).
uint8_t* layout_single_map(uint8_t** origin_out, int32_t width, int32_t height, uint8_t* base);
void clear_single_map(uint8_t* origin, int32_t width, int32_t height);

// The writers' cursor at one superblock. Pointers address the superblock's
// first entry of each map; the offset tables hold row x stride in entries.
struct block_maps {
  uint32_t* vector_map;
  uint8_t* reference_map;
  uint8_t* outline_map4;
  uint8_t* outline_map8;
  uint8_t* outline_map16;
  int32_t unit_row_offset[32];
  int32_t outline8_row_offset[32];
  int32_t outline16_row_offset[32];
  uint8_t* node_map_8;
  uint8_t* node_map_16;
  uint8_t* node_map_32;
  uint8_t* node_map_64;
  uint8_t* superblock_map;
  int32_t node8_row_offset[16];
  int32_t node16_row_offset[16];
  int32_t node32_row_offset[2];
  // 4x4 units of the current superblock that lie inside the node grids
  // (0..16 each). The node maps have no border: entries of blocks beyond
  // these are skipped. Whoever points the cursor sets them.
  int32_t grid_units_w;
  int32_t grid_units_h;
};

// Fills the row-offset tables from the geometry of layout_block_maps and sets
// the grid extents to a whole superblock.
void init_block_maps_offsets(block_maps* maps, int32_t width, int32_t height);
// Points every map pointer at superblock (sb_col, sb_row) and sets the grid
// extents from the coded size.
void point_block_maps(block_maps* maps, const block_maps_layout& layout, int32_t width,
                      int32_t height, int32_t sb_col, int32_t sb_row);

// Clears the outline entries of a whole superblock (16x16, 8x8 and 4x4 bytes);
// strides are the three outline maps' strides.
void clear_superblock_maps(uint8_t* outline4, uint8_t* outline8, uint8_t* outline16,
                           const int32_t strides[3]);
// The same for the 16x16 cells of a superblock that lie inside the picture;
// a partial cell (a size that is not a multiple of 4) counts as inside.
void clear_superblock_maps_clipped(uint8_t* outline4, uint8_t* outline8, uint8_t* outline16,
                                   const int32_t strides[3], int32_t w_units, int32_t h_units);

// Marks a superblock as one block with vector 0 and reference 0.
void set_superblock_whole(block_maps* maps, int32_t w_units, int32_t h_units);

// One block at units (x, y) of the superblock. vector points at the packed
// vector word (x low, y high). Outlines are stored as whole bytes.
void store_block_4x4(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_8x4(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_4x8(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_8x8(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_16x8(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_8x16(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_16x16(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_32x16(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);
void store_block_16x32(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref);

// The large shapes, clipped to the w_units x h_units part of the superblock
// inside the picture; their outlines are ORed into the cleared maps.
void store_block_32x32(block_maps* maps, int32_t x, int32_t y, const uint32_t* vector,
                       int32_t w_units, int32_t h_units, uint8_t ref);
void store_block_64x32(block_maps* maps, int32_t y, const uint32_t* vector, int32_t w_units,
                       int32_t h_units, uint8_t ref);
void store_block_32x64(block_maps* maps, int32_t x, const uint32_t* vector, int32_t w_units,
                       int32_t h_units, uint8_t ref);
void store_block_64x64(block_maps* maps, const uint32_t* vector, int32_t w_units, int32_t h_units,
                       uint8_t ref);

// The vector word of the first (entry[0..1]) or second (entry[4..5]) vector
// of a candidate entry, each component limited to -16383..16383.
void clamp_mv_first(uint32_t* out, const int16_t* entry);
void clamp_mv_second(uint32_t* out, const int16_t* entry);

inline uint32_t pack_mv(int32_t x, int32_t y) {
  return static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

}  // namespace vuk
