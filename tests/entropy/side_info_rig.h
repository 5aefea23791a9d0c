// Two motion fields of a picture on the heap for the side information's
// tests, each laid out from its own 64-byte boundary with its ages, and the
// checks of what the key-frame reset leaves in a field.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "core/block_maps.h"
#include "entropy/side_info_state.h"

namespace vuk::test {

struct side_info_fields {
  int32_t width, height;
  int64_t field_bytes;
  std::vector<uint8_t> memory;
  uint8_t* start[2];
  block_maps_layout maps[2];
  uint32_t ages[2][max_ref_slots] = {};
  uint32_t count[2] = {};

  side_info_fields(int32_t w, int32_t h) : width(w), height(h) {
    block_maps_layout unused;
    field_bytes = static_cast<int64_t>(
        reinterpret_cast<uintptr_t>(layout_block_maps(&unused, w, h, nullptr)));
    const int64_t step = (field_bytes + 63) & ~int64_t{63};
    memory.assign(static_cast<size_t>(2 * step + 64), 0);
    const uintptr_t base = (reinterpret_cast<uintptr_t>(memory.data()) + 63) & ~uintptr_t{63};
    for (int f = 0; f < 2; ++f) {
      start[f] = reinterpret_cast<uint8_t*>(base + static_cast<uintptr_t>(f * step));
      layout_block_maps(&maps[f], w, h, start[f]);
    }
  }
  field_view view(int f) { return {&maps[f], ages[f], &count[f]}; }
  // Every byte of field f, borders and gaps included.
  std::vector<uint8_t> bytes(int f) const {
    return std::vector<uint8_t>(start[f], start[f] + field_bytes);
  }
  void fill(int f, uint8_t value) {
    std::memset(start[f], value, static_cast<size_t>(field_bytes));
  }
};

// Calls visit(first byte, bytes) for every map of a laid-out field, borders
// and extra rows included (what clear_block_maps covers).
template <class visit>
void for_each_map(const block_maps_layout& f, int32_t width, int32_t height, visit&& v) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  uint8_t* const outlines[3] = {f.outline_map4, f.outline_map8, f.outline_map16};
  for (int l = 0; l < 3; ++l) v(outlines[l] - g.stride[l] - 4, int64_t{g.rows[l]} * g.stride[l]);
  const int64_t units = int64_t{g.rows[0]} * g.stride[0];
  v(f.reference_map - g.stride[0] - 4, units);
  v(reinterpret_cast<uint8_t*>(f.vector_map - g.stride[0] - 4), 4 * units);
  uint8_t* const nodes[5] = {f.node_map_8, f.node_map_16, f.node_map_32, f.node_map_64,
                             f.superblock_map};
  for (int k = 0; k < 5; ++k)
    v(nodes[k], int64_t{g.node_w[k < 4 ? k : 3]} * g.node_h[k < 4 ? k : 3]);
}

inline std::vector<uint8_t> field_contents(const block_maps_layout& f, int32_t width,
                                           int32_t height) {
  std::vector<uint8_t> out;
  for_each_map(f, width, height,
               [&out](const uint8_t* p, int64_t n) { out.insert(out.end(), p, p + n); });
  return out;
}

inline void fill_field(const block_maps_layout& f, int32_t width, int32_t height, uint8_t value) {
  for_each_map(f, width, height,
               [value](uint8_t* p, int64_t n) { std::memset(p, value, static_cast<size_t>(n)); });
}

// What the key-frame reset leaves in a field over the whole picture: every
// unit inside it has vector 0 and reference 0 and no outline at levels 0
// and 1; the 16x16 cells of a whole superblock carry its outline, those of a
// cut one none; every node-map entry and header-form flag is 0.
inline void expect_whole_superblocks(const block_maps_layout& f, int32_t width, int32_t height) {
  const block_map_geometry g = get_block_map_geometry(width, height);
  int32_t wrong_units = 0, wrong_cells = 0, wrong_nodes = 0;
  for (int32_t y = 0; y < g.units_h; ++y)
    for (int32_t x = 0; x < g.units_w; ++x) {
      const int64_t at = int64_t{y} * g.stride[0] + x;
      const uint8_t o8 = f.outline_map8[(y / 2) * g.stride[1] + x / 2];
      wrong_units +=
          f.vector_map[at] != 0 || f.reference_map[at] != 0 || f.outline_map4[at] != 0 || o8 != 0;
    }
  static constexpr uint8_t outline[4][4] = {
      {12, 4, 4, 6}, {8, 0, 0, 2}, {8, 0, 0, 2}, {9, 1, 1, 3}};
  for (int32_t y = 0; y < g.units_h / 4; ++y)
    for (int32_t x = 0; x < g.units_w / 4; ++x) {
      const bool whole = (x / 4 + 1) * 16 <= g.units_w && (y / 4 + 1) * 16 <= g.units_h;
      const uint8_t want = whole ? outline[y % 4][x % 4] : 0;
      wrong_cells += f.outline_map16[int64_t{y} * g.stride[2] + x] != want;
    }
  const uint8_t* nodes[5] = {f.node_map_8, f.node_map_16, f.node_map_32, f.node_map_64,
                             f.superblock_map};
  for (int k = 0; k < 5; ++k) {
    const int m = k < 4 ? k : 3;
    for (int32_t i = 0; i < g.node_w[m] * g.node_h[m]; ++i) wrong_nodes += nodes[k][i] != 0;
  }
  EXPECT_EQ(wrong_units, 0);
  EXPECT_EQ(wrong_cells, 0);
  EXPECT_EQ(wrong_nodes, 0);
}

// Every map of two fields, borders included; with `inside_only` the unit and
// border-flag maps only over the picture (the prediction extends their
// borders afterwards).
inline void expect_same_maps(const block_maps_layout& a, const block_maps_layout& b, int32_t w,
                             int32_t h, bool inside_only = false) {
  std::vector<std::pair<const uint8_t*, int64_t>> in_a, in_b;
  test::for_each_map(a, w, h, [&](const uint8_t* p, int64_t n) { in_a.push_back({p, n}); });
  test::for_each_map(b, w, h, [&](const uint8_t* p, int64_t n) { in_b.push_back({p, n}); });
  const char* names[] = {"outline4", "outline8", "outline16", "reference", "vector",
                         "node8",    "node16",   "node32",    "node64",    "header form"};
  ASSERT_EQ(in_a.size(), std::size(names));
  const block_map_geometry g = get_block_map_geometry(w, h);
  for (size_t m = 0; m < in_a.size(); ++m) {
    int64_t first_difference = -1;
    auto compare = [&](int64_t from, int64_t bytes) {
      if (first_difference < 0 &&
          std::memcmp(in_a[m].first + from, in_b[m].first + from, static_cast<size_t>(bytes)) != 0)
        first_difference = from;
    };
    if (inside_only && m < 5) {
      // Level of the map, and bytes per entry; ranges start at row -1,
      // column -4.
      const int level = m < 3 ? static_cast<int>(m) : 0;
      const int64_t entry = m == 4 ? 4 : 1;
      const int64_t stride = g.stride[level] * entry;
      const int64_t cols = ((g.units_w + (1 << level) - 1) >> level) * entry;
      const int64_t rows = (g.units_h + (1 << level) - 1) >> level;
      for (int64_t r = 0; r < rows; ++r) compare((r + 1) * stride + 4 * entry, cols);
    } else {
      compare(0, in_a[m].second);
    }
    EXPECT_LT(first_difference, 0) << names[m] << " map differs from byte " << first_difference;
  }
}

}  // namespace vuk::test
