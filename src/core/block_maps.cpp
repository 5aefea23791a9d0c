/*
 * Works out where a picture's block maps lie in one buffer and writes motion blocks into them, one
 * superblock at a time. A single geometry derived from the picture size feeds the layout, the
 * clearing, the row-offset tables and the cursor, so all of them need the same width and height.
 * The order is layout, clear, init_block_maps_offsets, then point_block_maps for each superblock
 * before blocks are stored there. A store fills the vector and reference units, marks the block's
 * edges at three outline levels and zeroes the node entries of grids in which the block spans
 * several squares.
 */
#include "core/block_maps.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vuk {

namespace {

constexpr int32_t map_gap = 256;
constexpr int32_t border_entries = 4;

// Needs a power of two for a, because the mask keeps the high bits only then: 304 with 64 gives
// 320, and 320 stays 320.
uintptr_t align_up(uintptr_t p, uintptr_t a) { return (p + a - 1) & ~(a - 1); }
int32_t round16(int32_t n) { return (n + 15) & ~15; }
int32_t ceil_div(int32_t n, int32_t d) { return (n + d - 1) / d; }

template <typename T>
T* to_ptr(uintptr_t p) {
  return reinterpret_cast<T*>(p);
}

// Addresses of every map block of a layout, as integers so that a size query
// from address 0 never forms a pointer into nothing.
struct map_blocks {
  uintptr_t outline[3];  // block start (row -1, column -4)
  uintptr_t reference;
  uintptr_t node[5];  // node maps 8..64, then the superblock map
  uintptr_t vector;   // block start, in bytes
  uintptr_t end;
};

// Blocks are placed by plain address arithmetic from base, in this order: outlines, reference,
// node maps, vectors. From base 0 the end is therefore the byte size of the whole layout.
map_blocks place_maps(const block_map_geometry& g, uintptr_t base) {
  map_blocks b{};
  // Stepping back by the border after rounding puts column 0, not column -4, on a 64-byte boundary
  // in the row above the picture. For a picture 64 samples wide the margin is 304, so from base 0
  // the first block starts at 320 - 4 = 316.
  uintptr_t p = align_up(base + g.margin, 64) - border_entries;
  for (int l = 0; l < 3; ++l) {
    b.outline[l] = p;
    p += static_cast<uintptr_t>(g.rows[l]) * g.stride[l] + map_gap;
  }
  b.reference = p;
  // The reference map has the size of outline level 0, and the 8x8 node map follows it directly,
  // without a map_gap. A write past its last row would land in node entries.
  p += static_cast<uintptr_t>(g.rows[0]) * g.stride[0];
  for (int k = 0; k < 5; ++k) {
    const int m = std::min(k, 3);  // the superblock map has node_map_64's size
    b.node[k] = p;
    p += static_cast<uintptr_t>(g.node_w[m]) * g.node_h[m] + map_gap;
  }
  // The 16 bytes are the four border entries at 4 bytes each, so column 0 of the vector map gets
  // the same alignment as that of the first outline map.
  b.vector = align_up(p + g.margin, 64) - 16;
  p = b.vector + static_cast<uintptr_t>(g.rows[0]) * g.stride[0] * 4;
  b.end = p + g.margin;
  return b;
}

// Row 0, column 0 of a bordered map whose block starts at row -1, column -4.
uintptr_t map_origin(uintptr_t block, int32_t stride, int32_t entry_bytes) {
  // Skips one full row and then the left border; entry_bytes is 4 for the vector map and 1 for the
  // byte maps.
  return block + static_cast<uintptr_t>(stride + border_entries) * entry_bytes;
}

// --- Writers -------------------------------------------------------------

// Outline byte of unit (i, j) of a w x h rectangle.
constexpr uint8_t outline_bits(int i, int j, int w, int h) {
  // A unit can lie on several edges at once: a 1x1 rectangle gives 8 + 4 + 2 + 1 = 15, and the two
  // units of a 2x1 rectangle get 13 and 7.
  return static_cast<uint8_t>((i == 0 ? outline_left : 0) | (j == 0 ? outline_top : 0) |
                              (i == w - 1 ? outline_right : 0) | (j == h - 1 ? outline_bottom : 0));
}

template <int W>
constexpr std::array<uint8_t, W> outline_row(int j, int h) {
  // With W = 4 and h = 4 the rows are 12 4 4 6, then twice 8 0 0 2, then 9 1 1 3.
  std::array<uint8_t, W> r{};
  for (int i = 0; i < W; ++i) r[i] = outline_bits(i, j, W, h);
  return r;
}

// Whole-byte outline of a W x H (units of the level) block; each row is one
// store of a compile-time constant.
template <int W, int H>
void put_outline(uint8_t* map, const int32_t* row_offset, int32_t x, int32_t y) {
  // The copy replaces whatever the entries held, an outline_split mark included, so these entries
  // need no clearing first. That is the difference from or_outline.
  for (int j = 0; j < H; ++j) {
    const auto row = outline_row<W>(j, H);
    std::memcpy(map + row_offset[y + j] + x, row.data(), W);
  }
}

// Runtime outline of a w x h rectangle, ORed into a cleared map.
void or_outline(uint8_t* map, const int32_t* row_offset, int32_t x, int32_t y, int32_t w,
                int32_t h) {
  for (int32_t j = 0; j < h; ++j) {
    uint8_t* row = map + row_offset[y + j] + x;
    for (int32_t i = 0; i < w; ++i) row[i] |= outline_bits(i, j, w, h);
  }
}

void fill_units(block_maps* m, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t vector,
                uint8_t ref) {
  // Vectors and references share one offset table because both use the level 0 stride. The offsets
  // count entries, and pointer arithmetic scales them to 4 bytes for vectors. A width or height of
  // zero writes nothing.
  for (int32_t j = 0; j < h; ++j) {
    uint32_t* v = m->vector_map + m->unit_row_offset[y + j] + x;
    std::fill(v, v + w, vector);
    std::memset(m->reference_map + m->unit_row_offset[y + j] + x, ref, static_cast<size_t>(w));
  }
}

// Zeroes a w x h run of node-map entries at (ex, ey), skipping entries of
// squares (g units wide) that lie outside the grid.
void zero_node_entries(uint8_t* map, const int32_t* row_offset, int32_t g, int32_t ex, int32_t ey,
                       int32_t w, int32_t h, const block_maps* m) {
  // The node maps have no border, so an entry past the last column would be the start of the next
  // row. With grid_units_w = 4 and g = 4 just one column is left, and a four-entry run is cut to
  // its first entry. The clamp to 16 also keeps j inside node32_row_offset, which has two rows.
  const int32_t cols = std::min(ex + w, ceil_div(std::clamp(m->grid_units_w, 0, 16), g));
  const int32_t rows = std::min(ey + h, ceil_div(std::clamp(m->grid_units_h, 0, 16), g));
  for (int32_t j = ey; j < rows; ++j)
    for (int32_t i = ex; i < cols; ++i) map[row_offset[j] + i] = 0;
}

struct node_map_ref {
  uint8_t* map;
  const int32_t* row_offset;
  int32_t units;  // grid square size in 4x4 units
};

// The 64x64 node map and the superblock map are left out, so the block writers don't touch them;
// set_superblock_whole clears those two itself.
std::array<node_map_ref, 3> node_maps(const block_maps* m) {
  return {{{m->node_map_8, m->node8_row_offset, 2},
           {m->node_map_16, m->node16_row_offset, 4},
           {m->node_map_32, m->node32_row_offset, 8}}};
}

// Level L of a small shape: its outline where it covers whole units of the
// level, else 16 in the unit containing it.
template <int W, int H, int L>
void put_level(uint8_t* map, const int32_t* row_offset, int32_t x, int32_t y) {
  constexpr int g = 1 << L;
  // A 16x8 block (4x2 units) covers 2x1 entries at level 1 and stores 13 and 7 there. At level 2
  // it is lower than one entry, so the entry containing it becomes 16. Several small blocks in one
  // entry simply store the same mark again.
  if constexpr (W >= g && H >= g) {
    put_outline<W / g, H / g>(map, row_offset, x >> L, y >> L);
  } else {
    map[row_offset[y >> L] + (x >> L)] = outline_split;
  }
}

// Shapes up to 16x32 store whole bytes at every level.
template <int W, int H>
void store_small(block_maps* m, int32_t x, int32_t y, const uint32_t* vector, uint8_t ref) {
  // x and y must be multiples of the block's own size in units, otherwise the shifts in put_level
  // would place the coarser outlines in the wrong entries. Units and outlines are not clipped
  // here; only the node entries are.
  fill_units(m, x, y, W, H, *vector, ref);
  put_level<W, H, 0>(m->outline_map4, m->unit_row_offset, x, y);
  put_level<W, H, 1>(m->outline_map8, m->outline8_row_offset, x, y);
  put_level<W, H, 2>(m->outline_map16, m->outline16_row_offset, x, y);
  for (const node_map_ref& n : node_maps(m)) {
    // The division gives 0 where the block is smaller than a grid square and 1x1 where it is
    // exactly one square, and in both cases the entry keeps its value. A 32x16 block zeroes 4x2
    // entries of the 8x8 grid, 2x1 of the 16x16 grid and none of the 32x32 grid.
    const int32_t ew = W / n.units, eh = H / n.units;
    if (ew * eh > 1)
      zero_node_entries(n.map, n.row_offset, n.units, x / n.units, y / n.units, ew, eh, m);
  }
}

// Whole 16x16 cells of a W x H (units) block at (x, y) inside the w_units x
// h_units part of the superblock; a partial cell counts as inside.
int32_t clipped_cells(int32_t nominal_units, int32_t pos, int32_t limit_units) {
  // Handles one axis, in units. A limit of 6 at position 0 with a nominal size of 16 leaves 6
  // units, which is min(4, 9 >> 2) = 2 cells; at position 8 nothing is left and the result is 0.
  // Limits above 16 count as 16.
  const int32_t left = std::min(limit_units, 16) - pos;
  return left <= 0 ? 0 : std::min(nominal_units >> 2, (left + 3) >> 2);
}

template <int W, int H>
void store_large(block_maps* m, int32_t x, int32_t y, const uint32_t* vector, int32_t w_units,
                 int32_t h_units, uint8_t ref) {
  const int32_t cw = clipped_cells(W, x, w_units), ch = clipped_cells(H, y, h_units);
  // A block wholly outside the picture leaves every map unchanged.
  if (cw == 0 || ch == 0) return;
  fill_units(m, x, y, 4 * cw, 4 * ch, *vector, ref);
  // The outline goes around the clipped rectangle, so a block cut by the picture edge carries its
  // right or bottom bits on the last cell inside. Bits from an earlier block would mix with the
  // new ones, so the superblock's outlines must be cleared before the first large store.
  or_outline(m->outline_map4, m->unit_row_offset, x, y, 4 * cw, 4 * ch);
  or_outline(m->outline_map8, m->outline8_row_offset, x >> 1, y >> 1, 2 * cw, 2 * ch);
  or_outline(m->outline_map16, m->outline16_row_offset, x >> 2, y >> 2, cw, ch);
  for (const node_map_ref& n : node_maps(m)) {
    if ((W / n.units) * (H / n.units) <= 1) continue;  // the shape's own node: left alone
    zero_node_entries(n.map, n.row_offset, n.units, x / n.units, y / n.units,
                      ceil_div(4 * cw, n.units), ceil_div(4 * ch, n.units), m);
  }
}

// The limits are symmetric, so -32768 becomes -16383 and the result always fits in 16 bits.
int16_t clamp_component(int16_t c) {
  return static_cast<int16_t>(std::clamp<int32_t>(c, -mv_component_limit, mv_component_limit));
}

void clear_rect(uint8_t* map, int32_t stride, int32_t w, int32_t h) {
  for (int32_t j = 0; j < h; ++j)
    std::memset(map + static_cast<ptrdiff_t>(j) * stride, 0, static_cast<size_t>(w));
}

}  // namespace

int32_t map_width_units(int32_t n, int32_t level) {
  const int32_t shift = level + 2;
  // At level 1, 1920 samples give 240 entries plus 8 for the borders, 248 in all.
  return ((n + (1 << shift) - 1) >> shift) + 8;
}

// Adds the two border rows only. The maps of layout_block_maps are taller, because their row
// counts also include map_rows_below.
int32_t map_height_units(int32_t n, int32_t level) {
  const int32_t shift = level + 2;
  return ((n + (1 << shift) - 1) >> shift) + 2;
}

block_map_geometry get_block_map_geometry(int32_t width, int32_t height) {
  block_map_geometry g{};
  // Rounding first makes the divisions for outline levels 0 to 2 exact: a height of 1080 becomes
  // 1088, which is 272 units, and level 0 then has 1 + 272 + 5 = 278 rows.
  const int32_t w = round16(width), h = round16(height);
  g.units_w = (w + 3) >> 2;
  g.units_h = (h + 3) >> 2;
  for (int l = 0; l < 3; ++l) {
    g.stride[l] = map_width_units(w, l);
    g.rows[l] = 1 + ((h + (4 << l) - 1) >> (l + 2)) + map_rows_below[l];
  }
  g.node_w[0] = ceil_div(g.units_w, 2);
  g.node_h[0] = ceil_div(g.units_h, 2);
  // Each grid halves the previous one, rounding up, so a partly covered square still has a node.
  // For 1920x1088 the sizes are 240x136, 120x68, 60x34 and 30x17.
  for (int k = 1; k < 4; ++k) {
    g.node_w[k] = ceil_div(g.node_w[k - 1], 2);
    g.node_h[k] = ceil_div(g.node_h[k - 1], 2);
  }
  g.margin = 2 * g.units_w + 272;
  return g;
}

uint8_t* layout_block_maps(block_maps_layout* layout, int32_t width, int32_t height,
                           uint8_t* base) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  // With a null base the pointers stored below are bare offsets and must not be dereferenced; only
  // the returned end has a use then.
  const map_blocks b = place_maps(g, reinterpret_cast<uintptr_t>(base));
  layout->outline_map4 = to_ptr<uint8_t>(map_origin(b.outline[0], g.stride[0], 1));
  layout->outline_map8 = to_ptr<uint8_t>(map_origin(b.outline[1], g.stride[1], 1));
  layout->outline_map16 = to_ptr<uint8_t>(map_origin(b.outline[2], g.stride[2], 1));
  layout->reference_map = to_ptr<uint8_t>(map_origin(b.reference, g.stride[0], 1));
  layout->node_map_8 = to_ptr<uint8_t>(b.node[0]);
  layout->node_map_16 = to_ptr<uint8_t>(b.node[1]);
  layout->node_map_32 = to_ptr<uint8_t>(b.node[2]);
  layout->node_map_64 = to_ptr<uint8_t>(b.node[3]);
  layout->superblock_map = to_ptr<uint8_t>(b.node[4]);
  layout->vector_map = to_ptr<uint32_t>(map_origin(b.vector, g.stride[0], 4));
  return to_ptr<uint8_t>(b.end);
}

void clear_block_maps(const block_maps_layout& layout, int32_t width, int32_t height) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  uint8_t* const outlines[3] = {layout.outline_map4, layout.outline_map8, layout.outline_map16};
  // The origins point at row 0, column 0, so each clear steps back one stride and the left border
  // to reach the start of the block. A size other than the one laid out would give a wrong start
  // and length.
  for (int l = 0; l < 3; ++l)
    std::memset(outlines[l] - g.stride[l] - border_entries, 0,
                static_cast<size_t>(g.rows[l]) * g.stride[l]);
  const size_t unit_entries = static_cast<size_t>(g.rows[0]) * g.stride[0];
  std::memset(layout.reference_map - g.stride[0] - border_entries, 0, unit_entries);
  // The pointer steps count 4-byte entries while memset counts bytes, so the factor 4 belongs to
  // the length alone.
  std::memset(layout.vector_map - g.stride[0] - border_entries, 0, unit_entries * 4);
  uint8_t* const nodes[5] = {layout.node_map_8, layout.node_map_16, layout.node_map_32,
                             layout.node_map_64, layout.superblock_map};
  for (int k = 0; k < 5; ++k) {
    const int m = std::min(k, 3);
    std::memset(nodes[k], 0, static_cast<size_t>(g.node_w[m]) * g.node_h[m]);
  }
}

uint8_t* layout_single_map(uint8_t** origin_out, int32_t width, int32_t height, uint8_t* base) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  // Rounds up to 64 bytes while leaving at least 256 bytes in front: base 0 gives 256. The origin
  // has no left border, so clear_single_map steps back by one stride only.
  const uintptr_t block = (reinterpret_cast<uintptr_t>(base) + 319) & ~uintptr_t{63};
  if (origin_out) *origin_out = to_ptr<uint8_t>(block + g.stride[0]);
  return to_ptr<uint8_t>(block + static_cast<uintptr_t>(g.units_h + 2) * g.stride[0] + 252);
}

void clear_single_map(uint8_t* origin, int32_t width, int32_t height) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  std::memset(origin - g.stride[0], 0, static_cast<size_t>(g.units_h + 2) * g.stride[0]);
}

void init_block_maps_offsets(block_maps* maps, int32_t width, int32_t height) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  // Offsets count from the first row of a superblock, so the same tables serve every superblock of
  // a picture and depend only on its size.
  for (int32_t r = 0; r < 32; ++r) {
    maps->unit_row_offset[r] = r * g.stride[0];
    maps->outline8_row_offset[r] = r * g.stride[1];
    maps->outline16_row_offset[r] = r * g.stride[2];
  }
  for (int32_t r = 0; r < 16; ++r) {
    maps->node8_row_offset[r] = r * g.node_w[0];
    maps->node16_row_offset[r] = r * g.node_w[1];
  }
  for (int32_t r = 0; r < 2; ++r) maps->node32_row_offset[r] = r * g.node_w[2];
  // These are defaults that clip nothing. point_block_maps replaces them, so this call has to come
  // before it.
  maps->grid_units_w = 16;
  maps->grid_units_h = 16;
}

void point_block_maps(block_maps* maps, const block_maps_layout& layout, int32_t width,
                      int32_t height, int32_t sb_col, int32_t sb_row) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  // The wider type makes the products of row, entries per superblock and stride run in ptrdiff_t
  // rather than 32 bits.
  const ptrdiff_t c = sb_col, r = sb_row;
  maps->vector_map = layout.vector_map + r * 16 * g.stride[0] + c * 16;
  maps->reference_map = layout.reference_map + r * 16 * g.stride[0] + c * 16;
  maps->outline_map4 = layout.outline_map4 + r * 16 * g.stride[0] + c * 16;
  maps->outline_map8 = layout.outline_map8 + r * 8 * g.stride[1] + c * 8;
  maps->outline_map16 = layout.outline_map16 + r * 4 * g.stride[2] + c * 4;
  maps->node_map_8 = layout.node_map_8 + r * 8 * g.node_w[0] + c * 8;
  maps->node_map_16 = layout.node_map_16 + r * 4 * g.node_w[1] + c * 4;
  maps->node_map_32 = layout.node_map_32 + r * 2 * g.node_w[2] + c * 2;
  maps->node_map_64 = layout.node_map_64 + r * g.node_w[3] + c;
  maps->superblock_map = layout.superblock_map + r * g.node_w[3] + c;
  maps->grid_units_w = std::clamp<int32_t>(g.units_w - 16 * sb_col, 0, 16);
  // A picture 720 samples high has 180 units, so superblock row 11 gets 180 - 176 = 4 and node
  // writes stop after those rows.
  maps->grid_units_h = std::clamp<int32_t>(g.units_h - 16 * sb_row, 0, 16);
}

void clear_superblock_maps(uint8_t* outline4, uint8_t* outline8, uint8_t* outline16,
                           const int32_t strides[3]) {
  clear_rect(outline4, strides[0], 16, 16);
  clear_rect(outline8, strides[1], 8, 8);
  clear_rect(outline16, strides[2], 4, 4);
}

void clear_superblock_maps_clipped(uint8_t* outline4, uint8_t* outline8, uint8_t* outline16,
                                   const int32_t strides[3], int32_t w_units, int32_t h_units) {
  // Works in whole 16x16 cells so that all three levels clear the same area: with w_units = 6 that
  // is 2 cells, or 8, 4 and 2 entries across.
  const int32_t cw = clipped_cells(16, 0, w_units), ch = clipped_cells(16, 0, h_units);
  if (cw == 0 || ch == 0) return;
  clear_rect(outline4, strides[0], 4 * cw, 4 * ch);
  clear_rect(outline8, strides[1], 2 * cw, 2 * ch);
  clear_rect(outline16, strides[2], cw, ch);
}

void set_superblock_whole(block_maps* maps, int32_t w_units, int32_t h_units) {
  maps->node_map_64[0] = 0;
  maps->superblock_map[0] = 0;
  // Counts are in 16x16 cells, at most 4 per axis, so the sum test at the end holds only when both
  // are 4. Outline levels 0 and 1 are not written here and keep what they held, so they should be
  // cleared beforehand.
  const int32_t c = clipped_cells(16, 0, w_units), r = clipped_cells(16, 0, h_units);
  fill_units(maps, 0, 0, 4 * c, 4 * r, 0, 0);
  zero_node_entries(maps->node_map_32, maps->node32_row_offset, 8, 0, 0, ceil_div(c, 2),
                    ceil_div(r, 2), maps);
  zero_node_entries(maps->node_map_16, maps->node16_row_offset, 4, 0, 0, std::max(1, c), r, maps);
  zero_node_entries(maps->node_map_8, maps->node8_row_offset, 2, 0, 0, std::max(2, 2 * c), 2 * r,
                    maps);
  // A cut superblock gets no outline at all; a whole one only at level 2.
  if (c + r >= 8) put_outline<4, 4>(maps->outline_map16, maps->outline16_row_offset, 0, 0);
}

// The template arguments are the block size in 4x4 units, here and in the wrappers below.
void store_block_4x4(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<1, 1>(m, x, y, v, ref);
}
void store_block_8x4(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<2, 1>(m, x, y, v, ref);
}
void store_block_4x8(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<1, 2>(m, x, y, v, ref);
}
void store_block_8x8(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<2, 2>(m, x, y, v, ref);
}
void store_block_16x8(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<4, 2>(m, x, y, v, ref);
}
void store_block_8x16(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<2, 4>(m, x, y, v, ref);
}
void store_block_16x16(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<4, 4>(m, x, y, v, ref);
}
void store_block_32x16(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<8, 4>(m, x, y, v, ref);
}
void store_block_16x32(block_maps* m, int32_t x, int32_t y, const uint32_t* v, uint8_t ref) {
  store_small<4, 8>(m, x, y, v, ref);
}

void store_block_32x32(block_maps* m, int32_t x, int32_t y, const uint32_t* v, int32_t w_units,
                       int32_t h_units, uint8_t ref) {
  store_large<8, 8>(m, x, y, v, w_units, h_units, ref);
}
// Takes no x because a block as wide as the superblock can only start at column 0; the 32x64
// writer likewise fixes y at 0.
void store_block_64x32(block_maps* m, int32_t y, const uint32_t* v, int32_t w_units,
                       int32_t h_units, uint8_t ref) {
  store_large<16, 8>(m, 0, y, v, w_units, h_units, ref);
}
void store_block_32x64(block_maps* m, int32_t x, const uint32_t* v, int32_t w_units,
                       int32_t h_units, uint8_t ref) {
  store_large<8, 16>(m, x, 0, v, w_units, h_units, ref);
}
void store_block_64x64(block_maps* m, const uint32_t* v, int32_t w_units, int32_t h_units,
                       uint8_t ref) {
  store_large<16, 16>(m, 0, 0, v, w_units, h_units, ref);
}

void clamp_mv_first(uint32_t* out, const int16_t* entry) {
  *out = pack_mv(clamp_component(entry[0]), clamp_component(entry[1]));
}

void clamp_mv_second(uint32_t* out, const int16_t* entry) {
  *out = pack_mv(clamp_component(entry[4]), clamp_component(entry[5]));
}

}  // namespace vuk
