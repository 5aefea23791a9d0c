#include "tests/encoder/standin_streams.h"

#include <cassert>

#include "core/frame_pool.h"
#include "entropy/node_syntax.h"
#include "entropy/partition_split.h"

namespace vuk {

namespace {

constexpr uint32_t inter_group = 8;

void put_node(plane_stream_cursor& p, uint32_t level, uint32_t mode, const standin_source& src,
              int16_t flat_value) {
  const uint32_t code = 16 * level + mode;
  assert(!node_code_invalid_table[code]);
  p.codes[p.code_count++] = static_cast<uint8_t>(mode);
  const uint32_t weight = node_weight_table[code];
  if (weight == 0) return;
  for (uint32_t i = 0; i < weight; ++i) {
    p.values[p.value_count++] = src.form == standin_form::flat
                                    ? flat_value
                                    : static_cast<int16_t>((*src.rng)() % 8001) - 4000;
  }
  p.words[p.word_count++] =
      src.form == standin_form::flat ? src.activity : (*src.rng)() >> ((*src.rng)() % 32);
}

// A random unsplit mode of the group at the level: intra 0, 2..7 (1 as a
// raw cell at level 0), inter 8..15 (9 the raw cell at level 0, the node
// without values above); never 6, 7 or 15 on a 2x2 cell.
uint32_t random_leaf_mode(std::mt19937& rng, uint32_t level, uint32_t group) {
  static const uint8_t level0[2][7] = {{0, 1, 2, 3, 4, 5, 0}, {8, 9, 10, 11, 12, 13, 14}};
  static const uint8_t above[2][7] = {{0, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12, 13, 14}};
  const int g = group ? 1 : 0;
  if (level == 0) return level0[g][rng() % (g ? 7 : 6)];
  return g && rng() % 8 == 0 ? 15 : above[g][rng() % 7];
}

// The luma leaves' groups of one block by level-0 cell, for the chroma
// groups.
struct luma_groups {
  uint8_t cell[8][8];
  // Inter when every cell of the area of the luma node at `level` (1..3)
  // over (x, y) is inter.
  uint32_t of_area(int32_t level, int32_t x, int32_t y) const {
    uint32_t g = inter_group;
    const int32_t n = 1 << level;
    for (int32_t j = 0; j < n; ++j)
      for (int32_t i = 0; i < n; ++i) g &= cell[y + j][x + i];
    return g;
  }
};

void random_luma(const standin_source& src, plane_stream_cursor& p, luma_groups& groups, int32_t x,
                 int32_t y, int32_t level, uint32_t group) {
  std::mt19937& rng = *src.rng;
  // The group of a level-1 area is one for its four 2x2 children.
  if (src.inter && level >= 1) group = rng() % 3 ? inter_group : 0;
  if (level > 0 && rng() % 100 < 55) {
    put_node(p, static_cast<uint32_t>(level), 1, src, 0);
    const int32_t h = 1 << (level - 1);
    for (int k = 0; k < 4; ++k)
      random_luma(src, p, groups, x + (k & 1) * h, y + (k >> 1) * h, level - 1, group);
    return;
  }
  const uint32_t g = src.inter ? group : 0;
  put_node(p, static_cast<uint32_t>(level), random_leaf_mode(rng, static_cast<uint32_t>(level), g),
           src, 0);
  const int32_t n = 1 << level;
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = 0; i < n; ++i) groups.cell[y + j][x + i] = static_cast<uint8_t>(g);
}

// Chroma node at (x, y) in chroma cells covers the luma area of level + 1 at
// (2x, 2y).
void random_chroma(const standin_source& src, plane_stream_cursor& p, const luma_groups& groups,
                   int32_t x, int32_t y, int32_t level) {
  std::mt19937& rng = *src.rng;
  if (level > 0 && rng() % 100 < 45) {
    put_node(p, static_cast<uint32_t>(level), 1, src, 0);
    const int32_t h = 1 << (level - 1);
    for (int k = 0; k < 4; ++k)
      random_chroma(src, p, groups, x + (k & 1) * h, y + (k >> 1) * h, level - 1);
    return;
  }
  const uint32_t g = src.inter ? groups.of_area(level + 1, 2 * x, 2 * y) : 0;
  put_node(p, static_cast<uint32_t>(level), random_leaf_mode(rng, static_cast<uint32_t>(level), g),
           src, 0);
}

int16_t flat_value_of(const standin_source& src, int plane, int64_t block) {
  return src.block_values[plane] ? src.block_values[plane][block] : int16_t{0};
}

}  // namespace

void append_standin_block(const standin_source& src, int64_t block, plane_stream_cursor planes[3]) {
  if (src.form == standin_form::flat) {
    // Key and intra: Rest at the root; inter: the inter node without values
    // at the root, whose chroma group is then inter too.
    const uint32_t mode = src.inter ? 9 : 0;
    put_node(planes[plane_luma], 3, mode, src, flat_value_of(src, plane_luma, block));
    put_node(planes[plane_cr], 2, mode, src, flat_value_of(src, plane_cr, block));
    put_node(planes[plane_cb], 2, mode, src, flat_value_of(src, plane_cb, block));
    return;
  }
  luma_groups groups{};
  random_luma(src, planes[plane_luma], groups, 0, 0, 3, 0);
  random_chroma(src, planes[plane_cr], groups, 0, 0, 2);
  random_chroma(src, planes[plane_cb], groups, 0, 0, 2);
}

void write_standin_streams(const analysis_slice_table& table, int32_t thread, int64_t first,
                           int64_t count, int32_t partitions, int32_t cols, int32_t rows,
                           const standin_source& src) {
  const int64_t end = first + count;
  for (int32_t s = 0; s < partitions; ++s) {
    const partition_range r = partition_block_range(s, partitions, cols, rows);
    const int64_t from = first > r.first ? first : r.first;
    const int64_t to = end < r.end ? end : r.end;
    plane_stream_cursor planes[3];
    for (int plane = 0; plane < 3; ++plane) {
      planes[plane] = {
          table.stream_buffer[decision_stream_index(mode_stream, plane)][s][thread],
          reinterpret_cast<int16_t*>(
              table.stream_buffer[decision_stream_index(param_stream, plane)][s][thread]),
          reinterpret_cast<uint32_t*>(
              table.stream_buffer[decision_stream_index(weight_stream, plane)][s][thread]),
          0,
          0,
          0};
    }
    for (int64_t b = from; b < to; ++b) append_standin_block(src, b, planes);
    for (int plane = 0; plane < 3; ++plane) {
      table.stream_length[decision_stream_index(mode_stream, plane)][s][thread] =
          planes[plane].code_count;
      table.stream_length[decision_stream_index(param_stream, plane)][s][thread] =
          planes[plane].value_count;
      table.stream_length[decision_stream_index(weight_stream, plane)][s][thread] =
          planes[plane].word_count;
    }
  }
}

}  // namespace vuk
