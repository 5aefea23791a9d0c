/*
 * Checks the per-picture block maps: how they are sized and placed in memory, how a cursor is
 * aimed at one superblock, and which bytes the clears and block writers change. Sizes are in
 * samples, map coordinates in units of 4 samples, and a superblock spans 16 units. A cursor has
 * its row offsets filled for the picture size and is then pointed at a superblock before anything
 * is written through it. Map buffers are filled with a known byte first, so that a write into the
 * gaps between maps shows. The last test replays the same writes on a plain model and compares the
 * two buffers byte for byte.
 */
#include "core/block_maps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vuk {
namespace {

// Differs from both 0 and the 0xEE background used below, so a stray clear or a stray fill that
// lands in a gap is visible.
constexpr uint8_t canary = 0xA7;

// Working on integers allows alignment checks, and distances from the null base that the size
// probes use, without pointer subtraction.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// One picture's maps laid out in a canary-filled buffer.
struct map_picture {
  int32_t width, height;
  block_map_geometry g;
  std::vector<uint8_t> mem;
  // base, end and layout point into mem, so a copied map_picture would still refer to the buffer
  // of the one it was copied from.
  uint8_t* base;
  uint8_t* end;
  block_maps_layout layout{};

  // misalign moves the base off its 64-byte boundary, for checking how the layout pads an
  // arbitrary start address.
  map_picture(int32_t w, int32_t h, size_t misalign = 0)
      : width(w), height(h), g(get_block_map_geometry(w, h)) {
    block_maps_layout probe{};
    // Laying out from a null base makes the returned end pointer equal to the byte size needed.
    const size_t size = addr(layout_block_maps(&probe, w, h, nullptr));
    // The 256 spare bytes cover up to 63 for rounding the base up, up to 63 of misalign, and the
    // up to 63 by which a misaligned layout may grow: 189 at worst.
    mem.assign(size + 256, canary);
    base = reinterpret_cast<uint8_t*>((addr(mem.data()) + 63) & ~uintptr_t{63}) + misalign;
    end = layout_block_maps(&layout, w, h, base);
  }

  // [start, end) of every map block, in layout order.
  std::vector<std::pair<uintptr_t, uintptr_t>> blocks() const {
    // The order of these entries matters: the layout test compares neighbouring ranges with a
    // table of expected gaps by index.
    std::vector<std::pair<uintptr_t, uintptr_t>> b;
    auto bordered = [&](const void* origin, int l, int entry_bytes) {
      // The origin of a bordered map is its first picture entry, which lies one row down and 4
      // entries in. Stepping back stride + 4 entries gives the first byte of the block, scaled by
      // 4 for the vector map.
      const uintptr_t start = addr(origin) - static_cast<uintptr_t>(g.stride[l] + 4) * entry_bytes;
      b.emplace_back(start, start + static_cast<uintptr_t>(g.rows[l]) * g.stride[l] * entry_bytes);
    };
    bordered(layout.outline_map4, 0, 1);
    bordered(layout.outline_map8, 1, 1);
    bordered(layout.outline_map16, 2, 1);
    bordered(layout.reference_map, 0, 1);
    const uint8_t* nodes[5] = {layout.node_map_8, layout.node_map_16, layout.node_map_32,
                               layout.node_map_64, layout.superblock_map};
    for (int k = 0; k < 5; ++k) {
      // The 64 node map and the superblock map share the dimensions at index 3. These maps have no
      // border, so their block begins at the origin.
      const int m = std::min(k, 3);
      b.emplace_back(addr(nodes[k]),
                     addr(nodes[k]) + static_cast<uintptr_t>(g.node_w[m]) * g.node_h[m]);
    }
    // The vector map comes last and has 4-byte entries, with the same stride and row count in
    // entries as the level-0 outline.
    bordered(layout.vector_map, 0, 4);
    return b;
  }

  bool in_block(uintptr_t a) const {
    for (const auto& [s, e] : blocks())
      if (a >= s && a < e) return true;
    return false;
  }

  // Every byte outside the map blocks still holds the canary.
  void expect_gaps_untouched() const {
    // Counting first gives one failure with a total instead of one per damaged byte.
    size_t bad = 0;
    for (size_t i = 0; i < mem.size(); ++i)
      if (!in_block(addr(&mem[i])) && mem[i] != canary) ++bad;
    EXPECT_EQ(bad, 0u);
  }
};

TEST(BlockMaps, MapUnits) {
  struct units_case {
    int32_t n, level, width_units, height_units;
  };
  // The width is the size divided by 4 << level, rounded up, plus 8 border entries; the height
  // adds 2. For 1000 at level 3, 1000 / 32 rounds up to 32, giving 40 and 34. The size is not
  // rounded to 16 first: 1080 gives 270 + 8, not 272 + 8.
  const units_case cases[] = {
      {1920, 0, 488, 482}, {1080, 0, 278, 272}, {1920, 2, 128, 122},
      {1296, 0, 332, 326}, {720, 1, 98, 92},    {1000, 3, 40, 34},
  };
  for (const units_case& c : cases) {
    EXPECT_EQ(map_width_units(c.n, c.level), c.width_units) << c.n << " L" << c.level;
    EXPECT_EQ(map_height_units(c.n, c.level), c.height_units) << c.n << " L" << c.level;
  }
}

TEST(BlockMaps, GeometryComesFromTheCodedSize) {
  const block_map_geometry g = get_block_map_geometry(1296, 720);
  EXPECT_EQ(g.units_w, 324);
  EXPECT_EQ(g.units_h, 180);
  // 1296 samples are 324, 162 and 81 entries at the three levels, each plus 8. The rows below
  // exceed map_height_units: level 0 has 186 rows rather than 182, because blocks may hang over
  // the bottom edge.
  const int32_t strides[3] = {332, 170, 89};
  // One row above, the picture, then 4 / 2 / 1 overhang rows and a margin row.
  const int32_t rows[3] = {1 + 180 + 5, 1 + 90 + 3, 1 + 45 + 2};
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(g.stride[l], strides[l]);
    EXPECT_EQ(g.stride[l], map_width_units(1296, l));
    EXPECT_EQ(g.rows[l], rows[l]);
  }
  // Node entries cover 2, 4, 8 and 16 units and round up, so a partly covered entry exists too:
  // 324 / 8 = 40.5 gives 41, and 180 / 16 = 11.25 gives 12.
  const int32_t node_w[4] = {162, 81, 41, 21}, node_h[4] = {90, 45, 23, 12};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(g.node_w[k], node_w[k]);
    EXPECT_EQ(g.node_h[k], node_h[k]);
  }
  EXPECT_EQ(g.margin, 2 * 324 + 272);

  // Sizes are rounded up to multiples of 16 before anything is derived, so 1000x600 and 1008x608
  // must agree in every byte of the structure.
  const block_map_geometry a = get_block_map_geometry(1000, 600);
  const block_map_geometry b = get_block_map_geometry(1008, 608);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

TEST(BlockMaps, LayoutPlacesMapsInOrderWithGaps) {
  // The sizes include the smallest one-macroblock-like case of 16x16 and one, 1000x600, that is
  // not a multiple of 16.
  for (auto [w, h] : {std::pair{64, 48}, {1296, 720}, {1000, 600}, {16, 16}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    block_maps_layout probe{};
    const uintptr_t size = addr(layout_block_maps(&probe, w, h, nullptr));
    map_picture pic(w, h);
    EXPECT_EQ(addr(pic.end) - addr(pic.base), size);
    const block_map_geometry& g = pic.g;

    // The aligned address is column 0 of the row above the picture, not the start of the block,
    // which lies 4 entries earlier.
    EXPECT_EQ(addr(pic.layout.outline_map4 - g.stride[0]) % 64, 0u);
    EXPECT_EQ(addr(pic.layout.vector_map - g.stride[0]) % 64, 0u);
    const auto b = pic.blocks();
    // The leading margin is followed by alignment padding, hence a lower bound. The 4 bytes are
    // the left border columns in front of the aligned address.
    EXPECT_GE(b[0].first, addr(pic.base) + g.margin - 4);
    // outlines 0..2, reference, node maps, superblock map, vector map
    const uintptr_t gaps[9] = {256, 256, 256, 0, 256, 256, 256, 256, 256};
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      ASSERT_LE(b[i].second, b[i + 1].first) << i;
      // All gaps but the last are exact. Before the vector map there is a further margin and
      // alignment padding, and its left border of 4 entries takes 16 bytes off the distance.
      if (i + 2 < b.size()) {
        EXPECT_EQ(b[i + 1].first - b[i].second, gaps[i]) << i;
      } else {
        EXPECT_GE(b[i + 1].first - b[i].second, gaps[i] + g.margin - 16);
      }
    }
    EXPECT_EQ(addr(pic.end) - b.back().second, static_cast<uintptr_t>(g.margin));

    // A base that is not 64-byte aligned needs at most 63 bytes more.
    for (size_t mis : {1u, 17u, 63u}) {
      // Alignment padding depends on the base address, so the total can shrink as well as grow
      // when the base moves.
      map_picture shifted(w, h, mis);
      EXPECT_LE(addr(shifted.end) - addr(shifted.base), size + 63);
      EXPECT_GE(addr(shifted.end) - addr(shifted.base), size - 63);
    }
  }
}

TEST(BlockMaps, ClearZeroesEveryMapAndNoGap) {
  map_picture pic(1296, 720);
  clear_block_maps(pic.layout, pic.width, pic.height);
  // The ranges include the border rows and columns, so the clear has to cover these too and not
  // just the picture's own entries.
  for (const auto& [s, e] : pic.blocks())
    for (uintptr_t a = s; a < e; ++a) ASSERT_EQ(*reinterpret_cast<const uint8_t*>(a), 0);
  pic.expect_gaps_untouched();
}

TEST(BlockMaps, SingleMap) {
  std::vector<uint8_t> mem(100000, canary);
  // An odd start address forces the function to do its own alignment.
  uint8_t* base = mem.data() + 5;
  uint8_t* origin = nullptr;
  uint8_t* end = layout_single_map(&origin, 1000, 600, base);
  // 319 is 256 + 63: the block starts at the first 64-byte boundary at least 256 bytes past the
  // base.
  const uintptr_t block = (addr(base) + 319) & ~uintptr_t{63};
  EXPECT_EQ(addr(origin), block + 260);  // stride of the coded width 1008: 252 + 8
  // 600 is coded as 608, or 152 units, plus 2 border rows. The 252 bytes after them equal the
  // picture width in units.
  EXPECT_EQ(addr(end), block + (152 + 2) * 260 + 252);
  // A null origin pointer is accepted and yields the same end, so the call can serve for sizing
  // alone.
  EXPECT_EQ(layout_single_map(nullptr, 1000, 600, base), end);
  clear_single_map(origin, 1000, 600);
  for (size_t i = 0; i < mem.size(); ++i) {
    // The cleared range is 154 rows of 260 bytes, starting one row before the origin; the bytes
    // around it must keep the canary.
    const bool inside = addr(&mem[i]) >= block && addr(&mem[i]) < block + 154 * 260;
    ASSERT_EQ(mem[i], inside ? 0 : canary) << i;
  }
}

TEST(BlockMaps, CursorOffsetsAndPosition) {
  map_picture pic(1296, 720);
  block_maps m{};
  init_block_maps_offsets(&m, 1296, 720);
  // The tables hold r times the stride, so entry 1 is the stride itself, which later tests use.
  for (int r = 0; r < 32; ++r) {
    EXPECT_EQ(m.unit_row_offset[r], r * 332);
    EXPECT_EQ(m.outline8_row_offset[r], r * 170);
    EXPECT_EQ(m.outline16_row_offset[r], r * 89);
  }
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(m.node8_row_offset[r], r * 162);
    EXPECT_EQ(m.node16_row_offset[r], r * 81);
  }
  EXPECT_EQ(m.node32_row_offset[1], 41);
  // Superblock (20, 11) is the bottom-right one. Its first unit is column 320 and row 176, and the
  // steps per superblock shrink with the cell size: 16 units, 8 and 4 for the outlines, 2 for the
  // 32 node map, 1 for the superblock map.
  point_block_maps(&m, pic.layout, 1296, 720, 20, 11);
  EXPECT_EQ(m.vector_map, pic.layout.vector_map + 11 * 16 * 332 + 320);
  EXPECT_EQ(m.reference_map, pic.layout.reference_map + 11 * 16 * 332 + 320);
  EXPECT_EQ(m.outline_map8, pic.layout.outline_map8 + 11 * 8 * 170 + 160);
  EXPECT_EQ(m.outline_map16, pic.layout.outline_map16 + 11 * 4 * 89 + 80);
  EXPECT_EQ(m.node_map_8, pic.layout.node_map_8 + 11 * 8 * 162 + 160);
  EXPECT_EQ(m.node_map_32, pic.layout.node_map_32 + 11 * 2 * 41 + 40);
  EXPECT_EQ(m.superblock_map, pic.layout.superblock_map + 11 * 21 + 20);
  // Units of the picture that remain in this superblock: 324 - 320 and 180 - 176. Inside the
  // picture the value is capped at 16, as checked for superblock (3, 2).
  EXPECT_EQ(m.grid_units_w, 4);
  EXPECT_EQ(m.grid_units_h, 4);
  point_block_maps(&m, pic.layout, 1296, 720, 3, 2);
  EXPECT_EQ(m.grid_units_w, 16);
  EXPECT_EQ(m.grid_units_h, 16);
}

TEST(BlockMaps, ClampVectors) {
  struct clamp_case {
    int16_t in, out;
  };
  // The range is symmetric, so -16384 also becomes -16383.
  const clamp_case cases[] = {{-32768, -16383}, {-16384, -16383}, {16384, 16383}, {32767, 16383},
                              {-16383, -16383}, {16383, 16383},   {0, 0},         {-5, -5}};
  for (const clamp_case& c : cases) {
    // The first vector is read from elements 0 and 1, the second from 4 and 5. The 99s in between
    // would appear in the result if a wrong offset were read.
    const int16_t entry[6] = {c.in, 7, 99, 99, -7, c.in};
    uint32_t first = 0, second = 0;
    clamp_mv_first(&first, entry);
    clamp_mv_second(&second, entry);
    EXPECT_EQ(first, pack_mv(c.out, 7)) << c.in;
    EXPECT_EQ(second, pack_mv(-7, c.out)) << c.in;
  }
}

// --- Writers ---------------------------------------------------------------

using small_writer = void (*)(block_maps*, int32_t, int32_t, const uint32_t*, uint8_t);

// Every writer behind one signature; the small ones ignore the extents.
struct shape {
  const char* name;
  int w, h;  // units
  bool large;
  void (*call)(block_maps*, int32_t x, int32_t y, const uint32_t* v, int32_t wu, int32_t hu,
               uint8_t ref);
};

// Adapts a small writer to the common signature by dropping the two extents. The writer is a
// template argument, so each instance converts to a plain function pointer.
template <small_writer F>
void call_small(block_maps* m, int32_t x, int32_t y, const uint32_t* v, int32_t, int32_t,
                uint8_t r) {
  F(m, x, y, v, r);
}

// Coordinates that a large shape cannot vary are dropped by its lambda: a 64-wide block starts at
// column 0 of the superblock and a 64-high one at row 0.
const shape shapes[] = {
    {"4x4", 1, 1, false, call_small<store_block_4x4>},
    {"8x4", 2, 1, false, call_small<store_block_8x4>},
    {"4x8", 1, 2, false, call_small<store_block_4x8>},
    {"8x8", 2, 2, false, call_small<store_block_8x8>},
    {"16x8", 4, 2, false, call_small<store_block_16x8>},
    {"8x16", 2, 4, false, call_small<store_block_8x16>},
    {"16x16", 4, 4, false, call_small<store_block_16x16>},
    {"32x16", 8, 4, false, call_small<store_block_32x16>},
    {"16x32", 4, 8, false, call_small<store_block_16x32>},
    {"32x32", 8, 8, true,
     [](block_maps* m, int32_t x, int32_t y, const uint32_t* v, int32_t wu, int32_t hu, uint8_t r) {
       store_block_32x32(m, x, y, v, wu, hu, r);
     }},
    {"64x32", 16, 8, true,
     [](block_maps* m, int32_t, int32_t y, const uint32_t* v, int32_t wu, int32_t hu, uint8_t r) {
       store_block_64x32(m, y, v, wu, hu, r);
     }},
    {"32x64", 8, 16, true,
     [](block_maps* m, int32_t x, int32_t, const uint32_t* v, int32_t wu, int32_t hu, uint8_t r) {
       store_block_32x64(m, x, v, wu, hu, r);
     }},
    {"64x64", 16, 16, true,
     [](block_maps* m, int32_t, int32_t, const uint32_t* v, int32_t wu, int32_t hu, uint8_t r) {
       store_block_64x64(m, v, wu, hu, r);
     }},
};

// Rows of a rectangle's outline bytes, "a b / c d".
std::string outline_text(int w, int h) {
  std::ostringstream s;
  for (int j = 0; j < h; ++j) {
    if (j) s << " / ";
    for (int i = 0; i < w; ++i) {
      if (i) s << ' ';
      // Bits mark the sides of the rectangle: 8 left, 4 top, 2 right, 1 bottom. A 2x1 rectangle
      // has 8 + 4 + 1 = 13 and 4 + 2 + 1 = 7, so it reads "13 7"; a single cell has all four, 15.
      s << ((i == 0 ? 8 : 0) | (j == 0 ? 4 : 0) | (i == w - 1 ? 2 : 0) | (j == h - 1 ? 1 : 0));
    }
  }
  return s.str();
}

// x and y count from the map pointer passed in, so the same function works from a picture origin
// or from a cursor. Values are printed in decimal.
std::string read_text(const uint8_t* map, int32_t stride, int x, int y, int w, int h) {
  std::ostringstream s;
  for (int j = 0; j < h; ++j) {
    if (j) s << " / ";
    for (int i = 0; i < w; ++i) {
      if (i) s << ' ';
      s << int{map[(y + j) * stride + x + i]};
    }
  }
  return s.str();
}

TEST(BlockMaps, WriterOutlineAndNodeTable) {
  // x and y are units inside the superblock.
  struct table_row {
    const char* shape;
    int x, y;
    std::string level[3];      // outline bytes over the block's units of each level
    int node_w[3], node_h[3];  // cleared node-map entries of the 8, 16, 32 grids
  };
  // At a level whose cells are larger than the block in either direction, the expected byte is 16
  // instead of side bits. For 32x16, 8x4 units make 4x2 cells at level 1 and 2x1 at level 2. Its
  // node entries are 4x2 in the 8 grid and 2x1 in the 16 grid, and none in the 32 grid, which it
  // does not divide.
  const table_row rows[] = {
      {"4x4", 15, 15, {"15", "16", "16"}, {0, 0, 0}, {0, 0, 0}},
      {"8x4", 4, 6, {"13 7", "16", "16"}, {0, 0, 0}, {0, 0, 0}},
      {"4x8", 5, 6, {"14 / 11", "16", "16"}, {0, 0, 0}, {0, 0, 0}},
      {"8x8", 6, 2, {"12 6 / 9 3", "15", "16"}, {0, 0, 0}, {0, 0, 0}},
      {"16x8", 4, 2, {outline_text(4, 2), "13 7", "16"}, {2, 0, 0}, {1, 0, 0}},
      {"8x16", 2, 4, {outline_text(2, 4), "14 / 11", "16"}, {1, 0, 0}, {2, 0, 0}},
      {"16x16", 12, 8, {outline_text(4, 4), "12 6 / 9 3", "15"}, {2, 0, 0}, {2, 0, 0}},
      {"32x16", 8, 12, {outline_text(8, 4), outline_text(4, 2), "13 7"}, {4, 2, 0}, {2, 1, 0}},
      {"16x32", 4, 8, {outline_text(4, 8), outline_text(2, 4), "14 / 11"}, {2, 1, 0}, {4, 2, 0}},
      {"32x32", 8, 0, {outline_text(8, 8), outline_text(4, 4), "12 6 / 9 3"}, {4, 2, 0}, {4, 2, 0}},
      {"64x32",
       0,
       8,
       {outline_text(16, 8), outline_text(8, 4), outline_text(4, 2)},
       {8, 4, 2},
       {4, 2, 1}},
      {"32x64",
       8,
       0,
       {outline_text(8, 16), outline_text(4, 8), outline_text(2, 4)},
       {4, 2, 1},
       {8, 4, 2}},
      {"64x64",
       0,
       0,
       {outline_text(16, 16), outline_text(8, 8), outline_text(4, 4)},
       {8, 4, 2},
       {8, 4, 2}},
  };
  for (const table_row& row : rows) {
    SCOPED_TRACE(row.shape);
    // The result is dereferenced directly, so each name in the table must also occur in shapes.
    const shape& sh = *std::find_if(std::begin(shapes), std::end(shapes), [&](const shape& s) {
      return std::string(s.name) == row.shape;
    });
    map_picture pic(128, 128);
    clear_block_maps(pic.layout, 128, 128);
    const block_map_geometry& g = pic.g;
    uint8_t* nodes[5] = {pic.layout.node_map_8, pic.layout.node_map_16, pic.layout.node_map_32,
                         pic.layout.node_map_64, pic.layout.superblock_map};
    // The writers put zeros into the node maps, so these need a non-zero background for a write to
    // show.
    for (int k = 0; k < 5; ++k)
      std::memset(nodes[k], 0xEE,
                  static_cast<size_t>(g.node_w[std::min(k, 3)]) * g.node_h[std::min(k, 3)]);
    block_maps m{};
    init_block_maps_offsets(&m, 128, 128);
    // Superblock (1, 1) starts at unit 16 in both directions, which leaves map entries on all
    // sides where a misplaced write can be seen.
    point_block_maps(&m, pic.layout, 128, 128, 1, 1);
    const uint32_t vector = pack_mv(-3, 5);
    // Full extents of 16 mean that no shape is clipped here; clipping has its own test.
    sh.call(&m, row.x, row.y, &vector, 16, 16, 9);

    // Vectors and references over the block's units only.
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const bool in =
            x >= 16 + row.x && x < 16 + row.x + sh.w && y >= 16 + row.y && y < 16 + row.y + sh.h;
        ASSERT_EQ(pic.layout.vector_map[y * g.stride[0] + x], in ? vector : 0u) << x << "," << y;
        ASSERT_EQ(pic.layout.reference_map[y * g.stride[0] + x], in ? 9 : 0) << x << "," << y;
      }
    }
    // Outline bytes: the table inside the block's units, zero elsewhere.
    uint8_t* outlines[3] = {pic.layout.outline_map4, pic.layout.outline_map8,
                            pic.layout.outline_map16};
    for (int l = 0; l < 3; ++l) {
      const int u = 1 << l;
      const int bx = (16 + row.x) >> l, by = (16 + row.y) >> l;
      // A block smaller than a cell still marks one cell, so the compared area is at least 1x1.
      const int bw = std::max(1, sh.w / u), bh = std::max(1, sh.h / u);
      EXPECT_EQ(read_text(outlines[l], g.stride[l], bx, by, bw, bh), row.level[l]) << "level " << l;
      int others = 0;
      // The scan covers the row above the picture, the row below it and all columns of the stride,
      // so a write into the border is counted too.
      for (int y = -1; y < (32 >> l) + 1; ++y)
        for (int x = -4; x < g.stride[l] - 4; ++x)
          if ((x < bx || x >= bx + bw || y < by || y >= by + bh) &&
              outlines[l][y * g.stride[l] + x] != 0)
            ++others;
      EXPECT_EQ(others, 0) << "level " << l;
    }
    // Node maps: the cleared entries are 0, all others (and the 64 grid) untouched.
    const int units[3] = {2, 4, 8};
    for (int k = 0; k < 5; ++k) {
      const int mk = std::min(k, 3);
      for (int y = 0; y < g.node_h[mk]; ++y) {
        for (int x = 0; x < g.node_w[mk]; ++x) {
          bool cleared = false;
          if (k < 3) {
            // The table gives only the size of the cleared area; its position follows from the
            // block's first unit divided by the units per entry.
            const int ex = (16 + row.x) / units[k], ey = (16 + row.y) / units[k];
            cleared = x >= ex && x < ex + row.node_w[k] && y >= ey && y < ey + row.node_h[k];
          }
          EXPECT_EQ(nodes[k][y * g.node_w[mk] + x], cleared ? 0 : 0xEE)
              << "node map " << k << " at " << x << "," << y;
        }
      }
    }
  }
}

// Outline map `l` of a cursor: pointer and row offsets.
struct outline_ref {
  // The offsets belong to the cursor and are not copied, so the cursor must outlive this
  // reference.
  uint8_t* map;
  const int32_t* rows;
};
outline_ref outline_of(block_maps& m, int l) {
  if (l == 0) return {m.outline_map4, m.unit_row_offset};
  if (l == 1) return {m.outline_map8, m.outline8_row_offset};
  return {m.outline_map16, m.outline16_row_offset};
}

TEST(BlockMaps, ClippedLargeShapesAndClears) {
  // 96 samples wide: the second superblock column holds 8 units.
  map_picture pic(96, 128);
  clear_block_maps(pic.layout, 96, 128);
  block_maps m{};
  init_block_maps_offsets(&m, 96, 128);
  // The picture is 24 units wide and superblock 1 starts at unit 16, which leaves 8.
  point_block_maps(&m, pic.layout, 96, 128, 1, 0);
  ASSERT_EQ(m.grid_units_w, 8);
  const uint32_t vector = pack_mv(100, -100);
  store_block_64x64(&m, &vector, 8, 16, 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      ASSERT_EQ(m.vector_map[m.unit_row_offset[y] + x], x < 8 ? vector : 0u);
      ASSERT_EQ(m.reference_map[m.unit_row_offset[y] + x], x < 8 ? 3 : 0);
    }
  }
  // The right side is drawn at the clipped edge, not the nominal one: 8 units are 2 level-2 cells,
  // so bit 2 is in the second column and the rest of the row stays zero.
  EXPECT_EQ(read_text(m.outline_map16, m.outline16_row_offset[1], 0, 0, 4, 4),
            "12 6 0 0 / 8 2 0 0 / 8 2 0 0 / 9 3 0 0");
  EXPECT_EQ(read_text(m.outline_map8, m.outline8_row_offset[1], 0, 0, 5, 1), "12 4 4 6 0");

  // A 32x32 block wholly outside the picture part writes nothing.
  std::vector<uint8_t> before(pic.mem);
  // The block starts at unit 8 and the width is 8, so nothing of it remains inside. The whole
  // buffer is compared, gaps included.
  store_block_32x32(&m, 8, 8, &vector, 8, 16, 1);
  EXPECT_EQ(before, pic.mem);

  // Extents that are not a multiple of 4 keep the partial cell (10 units: 3 cells).
  point_block_maps(&m, pic.layout, 96, 128, 0, 0);
  // 10 units round up to 12, so unit 11 is written and unit 12 is not; at level 2 that makes 3
  // cells.
  store_block_64x32(&m, 0, &vector, 10, 16, 5);
  EXPECT_EQ(m.vector_map[11], vector);
  EXPECT_EQ(m.vector_map[12], 0u);
  EXPECT_EQ(read_text(m.outline_map16, m.outline16_row_offset[1], 0, 0, 4, 1), "12 4 6 0");

  // Clipped clear: 8 x 12 units clear 2 x 3 cells at every level.
  struct clear_case {
    int32_t wu, hu;
    int cw, ch;
  };
  for (const clear_case c :
       {clear_case{8, 12, 2, 3}, {16, 4, 4, 1}, {10, 16, 3, 4}, {16, 16, 4, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.wu << "x" << c.hu);
    for (int l = 0; l < 3; ++l) {
      // The superblock is refilled for each case, so zeros left by the previous one cannot pass
      // for this one's.
      outline_ref o = outline_of(m, l);
      for (int y = 0; y < (16 >> l); ++y)
        std::memset(o.map + o.rows[y], 0xEE, static_cast<size_t>(16 >> l));
    }
    const int32_t strides[3] = {m.unit_row_offset[1], m.outline8_row_offset[1],
                                m.outline16_row_offset[1]};
    // The whole superblock has its own function without extents; the other cases go through the
    // clipped one.
    if (c.wu == 16 && c.hu == 16) {
      clear_superblock_maps(m.outline_map4, m.outline_map8, m.outline_map16, strides);
    } else {
      clear_superblock_maps_clipped(m.outline_map4, m.outline_map8, m.outline_map16, strides, c.wu,
                                    c.hu);
    }
    for (int l = 0; l < 3; ++l) {
      outline_ref o = outline_of(m, l);
      // One 16-sample cell spans 4, 2 or 1 entries at levels 0, 1 and 2.
      const int cell = 4 >> l;
      for (int y = 0; y < (16 >> l); ++y)
        for (int x = 0; x < (16 >> l); ++x)
          ASSERT_EQ(o.map[o.rows[y] + x], x < c.cw * cell && y < c.ch * cell ? 0 : 0xEE)
              << l << ":" << x << "," << y;
    }
  }
}

TEST(BlockMaps, SuperblockWhole) {
  struct whole_case {
    int32_t wu, hu;
    int c, r;
    bool outline;
  };
  for (const whole_case c : {whole_case{16, 16, 4, 4, true},
                             {8, 12, 2, 3, false},
                             {16, 4, 4, 1, false},
                             {12, 16, 3, 4, false}}) {
    SCOPED_TRACE(::testing::Message() << c.wu << "x" << c.hu);
    // With 3x3 full superblocks the middle one is not cut by the picture, so any clipping seen
    // here comes from the extents passed in.
    map_picture pic(192, 192);
    const block_map_geometry& g = pic.g;
    block_maps m{};
    init_block_maps_offsets(&m, 192, 192);
    point_block_maps(&m, pic.layout, 192, 192, 1, 1);
    // Everything the call may touch starts non-zero.
    for (const auto& [s, e] : pic.blocks()) std::memset(reinterpret_cast<void*>(s), 0xEE, e - s);
    set_superblock_whole(&m, c.wu, c.hu);
    EXPECT_EQ(m.node_map_64[0], 0);
    EXPECT_EQ(m.superblock_map[0], 0);
    // The neighbouring superblock's entry must survive: one call clears one entry of each 64 map.
    EXPECT_EQ(m.node_map_64[1], 0xEE);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        const bool in = x < 4 * c.c && y < 4 * c.r;
        ASSERT_EQ(m.vector_map[m.unit_row_offset[y] + x], in ? 0u : 0xEEEEEEEEu);
        ASSERT_EQ(m.reference_map[m.unit_row_offset[y] + x], in ? 0 : 0xEE);
      }
    }
    const int32_t* node_rows[3] = {m.node8_row_offset, m.node16_row_offset, m.node32_row_offset};
    uint8_t* node_maps[3] = {m.node_map_8, m.node_map_16, m.node_map_32};
    // Entries of the 32 grid cover two cells and round up. For 8 x 12 units, 2 x 3 cells clear 4x6
    // entries of the 8 grid, 2x3 of the 16 grid and 1x2 of the 32 grid.
    const int cols[3] = {2 * c.c, c.c, (c.c + 1) / 2}, rws[3] = {2 * c.r, c.r, (c.r + 1) / 2};
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < (8 >> k); ++y)
        for (int x = 0; x < (8 >> k); ++x)
          EXPECT_EQ(node_maps[k][node_rows[k][y] + x], x < cols[k] && y < rws[k] ? 0 : 0xEE) << k;
    // 238 is the 0xEE background: a partial superblock leaves its level-2 outline alone. Levels 0
    // and 1 stay untouched in both cases.
    EXPECT_EQ(read_text(m.outline_map16, g.stride[2], 0, 0, 4, 4),
              c.outline ? outline_text(4, 4)
                        : "238 238 238 238 / 238 238 238 238 / 238 238 238 238 / 238 238 238 238");
    EXPECT_EQ(m.outline_map4[0], 0xEE);
    EXPECT_EQ(m.outline_map8[0], 0xEE);
  }
}

// A plain model of the writers on absolute superblock coordinates, used to
// check every byte of the maps after a sequence of edge writes.
void model_store(block_maps& m, const shape& sh, int x, int y, uint32_t v, uint8_t ref, int wu,
                 int hu) {
  // Small shapes keep their nominal size whatever the extents are; only the large ones are clipped
  // below.
  int w = sh.w, h = sh.h;
  if (sh.large) {
    // Units left from the block's start to the edge. Zero or less means that the block lies
    // outside and writes nothing.
    const int lw = std::min(wu, 16) - x, lh = std::min(hu, 16) - y;
    if (lw <= 0 || lh <= 0) return;
    // The remaining part is rounded up to whole 16-sample cells: with 10 units left, a 64-wide
    // block covers 12.
    w = std::min(sh.w, (lw + 3) & ~3);
    h = std::min(sh.h, (lh + 3) & ~3);
  }
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      m.vector_map[m.unit_row_offset[y + j] + x + i] = v;
      m.reference_map[m.unit_row_offset[y + j] + x + i] = ref;
    }
  }
  for (int l = 0; l < 3; ++l) {
    const int u = 1 << l;
    outline_ref o = outline_of(m, l);
    // A small block that does not fill a cell replaces it with the split mark instead of side
    // bits, as 8x4 does at level 1.
    if (!sh.large && (sh.w < u || sh.h < u)) {
      o.map[o.rows[y >> l] + (x >> l)] = outline_split;
      continue;
    }
    // The clipped size is used, so the right and bottom bits fall on the clipped edge.
    const int ow = w / u, oh = h / u;
    for (int j = 0; j < oh; ++j) {
      for (int i = 0; i < ow; ++i) {
        const uint8_t bits = static_cast<uint8_t>((i == 0 ? 8 : 0) | (j == 0 ? 4 : 0) |
                                                  (i == ow - 1 ? 2 : 0) | (j == oh - 1 ? 1 : 0));
        uint8_t& e = o.map[o.rows[(y >> l) + j] + (x >> l) + i];
        // Large blocks OR their bits into the cell, while small ones overwrite it. Bits from
        // earlier writes therefore remain under a large block unless the outlines are cleared
        // first.
        e = sh.large ? static_cast<uint8_t>(e | bits) : bits;
      }
    }
  }
  uint8_t* maps[3] = {m.node_map_8, m.node_map_16, m.node_map_32};
  const int32_t* rows[3] = {m.node8_row_offset, m.node16_row_offset, m.node32_row_offset};
  for (int k = 0; k < 3; ++k) {
    const int u = 2 << k;
    // Decided on the nominal size, before clipping: a block that amounts to one entry or less
    // leaves that grid alone. An 8x8 block skips the 8 grid, 16x8 clears two entries of it.
    if ((sh.w / u) * (sh.h / u) <= 1) continue;
    for (int ey = y / u; ey < y / u + (h + u - 1) / u; ++ey)
      for (int ex = x / u; ex < x / u + (w + u - 1) / u; ++ex)
        if (ex * u < m.grid_units_w && ey * u < m.grid_units_h) maps[k][rows[k][ey] + ex] = 0;
  }
}

void model_clear_clipped(block_maps& m, int wu, int hu) {
  // Extents become counts of 16-sample cells, capped at 4 and rounded up, so that all three levels
  // clear the same area.
  const int cw = (std::min(wu, 16) + 3) / 4, ch = (std::min(hu, 16) + 3) / 4;
  for (int l = 0; l < 3; ++l) {
    outline_ref o = outline_of(m, l);
    const int cell = 4 >> l;
    for (int y = 0; y < ch * cell; ++y)
      std::memset(o.map + o.rows[y], 0, static_cast<size_t>(cw * cell));
  }
}

// set_superblock_whole: zero motion over the cells inside, node entries
// under them, and the level-2 outline only for a whole superblock.
void model_whole(block_maps& m, int wu, int hu) {
  const int c = (std::min(wu, 16) + 3) / 4, r = (std::min(hu, 16) + 3) / 4;
  for (int y = 0; y < 4 * r; ++y) {
    for (int x = 0; x < 4 * c; ++x) {
      m.vector_map[m.unit_row_offset[y] + x] = 0;
      m.reference_map[m.unit_row_offset[y] + x] = 0;
    }
  }
  uint8_t* maps[3] = {m.node_map_8, m.node_map_16, m.node_map_32};
  const int32_t* rows[3] = {m.node8_row_offset, m.node16_row_offset, m.node32_row_offset};
  // The lower bounds matter only for a zero width; the extents used by the test give at least one
  // cell.
  const int cols[3] = {std::max(2, 2 * c), std::max(1, c), (c + 1) / 2},
            rws[3] = {2 * r, r, (r + 1) / 2};
  for (int k = 0; k < 3; ++k) {
    const int u = 2 << k;
    for (int ey = 0; ey < rws[k]; ++ey)
      for (int ex = 0; ex < cols[k]; ++ex)
        if (ex * u < m.grid_units_w && ey * u < m.grid_units_h) maps[k][rows[k][ey] + ex] = 0;
  }
  m.node_map_64[0] = m.superblock_map[0] = 0;
  // Both counts are at most 4, so the sum reaches 8 only for a whole superblock.
  if (c + r < 8) return;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i)
      m.outline_map16[m.outline16_row_offset[j] + i] = static_cast<uint8_t>(
          (i == 0 ? 8 : 0) | (j == 0 ? 4 : 0) | (i == 3 ? 2 : 0) | (j == 3 ? 1 : 0));
}

TEST(BlockMaps, EveryWriterAtThePictureEdgesStaysInItsMaps) {
  constexpr int w = 1296, h = 720;  // the last superblock column and row hold 4 units
  map_picture pic(w, h);
  clear_block_maps(pic.layout, w, h);
  // Node maps hold the side-information coders' values between frames: a
  // non-zero pattern shows every entry the writers must zero at the edges.
  uint8_t* const nodes[5] = {pic.layout.node_map_8, pic.layout.node_map_16, pic.layout.node_map_32,
                             pic.layout.node_map_64, pic.layout.superblock_map};
  for (int k = 0; k < 5; ++k) {
    const int m = std::min(k, 3);
    // The values run from 1 to 255 and are never 0, and neighbouring entries differ, so a cleared
    // entry stands out.
    for (int i = 0; i < pic.g.node_w[m] * pic.g.node_h[m]; ++i)
      nodes[k][i] = static_cast<uint8_t>(1 + (3 * i + k) % 255);
  }
  // Copied after the clear and the pattern fill, so both buffers start out identical and any later
  // difference comes from the writers.
  std::vector<uint8_t> model_mem(pic.mem);
  // The model's maps sit at the same offsets in its own copy of the buffer.
  const uintptr_t from = addr(pic.mem.data()), to = addr(model_mem.data());
  // Keeps a pointer's offset from the start of the buffer, and its type, while moving it to the
  // model's copy.
  auto moved = [&](auto* p) { return reinterpret_cast<decltype(p)>(addr(p) - from + to); };
  const block_maps_layout& l = pic.layout;
  // The pointers are given by position, so their order has to follow the fields of
  // block_maps_layout.
  const block_maps_layout model_layout{
      moved(l.node_map_8),    moved(l.node_map_16),   moved(l.node_map_32),   moved(l.node_map_64),
      moved(l.outline_map4),  moved(l.outline_map8),  moved(l.outline_map16), moved(l.vector_map),
      moved(l.reference_map), moved(l.superblock_map)};

  block_maps m{}, mm{};
  init_block_maps_offsets(&m, w, h);
  init_block_maps_offsets(&mm, w, h);
  const int32_t strides[3] = {pic.g.stride[0], pic.g.stride[1], pic.g.stride[2]};
  uint32_t serial = 1;
  // The first two superblocks are cut on the right, the third at the bottom and the fourth on both
  // sides. The last one is whole and touches the corner superblock diagonally, so overruns from
  // either into the other show in the comparison.
  for (auto [col, row] : {std::pair{20, 0}, {20, 5}, {3, 11}, {20, 11}, {19, 10}}) {
    SCOPED_TRACE(::testing::Message() << "superblock " << col << "," << row);
    point_block_maps(&m, pic.layout, w, h, col, row);
    point_block_maps(&mm, model_layout, w, h, col, row);
    const int wu = m.grid_units_w, hu = m.grid_units_h;
    // The outlines are cleared before any block is written because the large writers OR into them.
    // The model repeats each call in the same order, which the result depends on.
    clear_superblock_maps_clipped(m.outline_map4, m.outline_map8, m.outline_map16, strides, wu, hu);
    model_clear_clipped(mm, wu, hu);
    set_superblock_whole(&m, wu, hu);
    model_whole(mm, wu, hu);
    // Blocks may keep their nominal size up to the next 32-sample boundary.
    const int reach_w = std::min(16, (wu + 7) & ~7), reach_h = std::min(16, (hu + 7) & ~7);
    for (const shape& sh : shapes) {
      // Large shapes are tried over the whole superblock, including positions outside the picture,
      // since they clip themselves. Small ones stop at the reach: with 4 units inside it is 8, so
      // they may spill 4 units into the right border or the overhang rows.
      for (int y = 0; y + sh.h <= (sh.large ? 16 : reach_h); y += sh.h) {
        for (int x = 0; x + sh.w <= (sh.large ? 16 : reach_w); x += sh.w) {
          // Both 16-bit halves carry the serial number, so each write leaves its own vector and a
          // wrong order or position is detected. The reference is the low byte and repeats after
          // 256 writes.
          const uint32_t v = serial * 0x10001u;
          const auto ref = static_cast<uint8_t>(serial);
          ++serial;
          sh.call(&m, x, y, &v, wu, hu, ref);
          model_store(mm, sh, x, y, v, ref, wu, hu);
        }
      }
    }
  }
  EXPECT_TRUE(pic.mem == model_mem);
  if (pic.mem != model_mem) {
    // Reports the first differing byte alone, as an offset from the aligned base that can be
    // matched with the layout.
    for (size_t i = 0; i < pic.mem.size(); ++i) {
      if (pic.mem[i] != model_mem[i]) {
        ADD_FAILURE() << "first difference at byte " << i - (pic.base - pic.mem.data())
                      << " from the base: " << int{pic.mem[i]} << " instead of "
                      << int{model_mem[i]};
        break;
      }
    }
  }
  // The comparison with the model would miss a gap write made by both sides; this check does not
  // depend on the model.
  pic.expect_gaps_untouched();
}

}  // namespace
}  // namespace vuk
