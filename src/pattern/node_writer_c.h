// The frame of every portable writer: each level of the node is drawn group
// by group as pieces (flat blocks, and the 4x4 tiles of the modes that have
// them), and each piece goes into the planes of the writer's table through
// the block routines where one fits and plain stores otherwise. Include only
// from portable files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pattern/block_routines.h"
#include "pattern/node_contract.h"

namespace vuk {

// f(r, q) over a W x H piece.
template <int W, int H, typename F>
void for_piece(F f) {
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q) f(ptrdiff_t{r}, ptrdiff_t{q});
}

// The pieces of one group of rows, for a writer of size S, table T and mode
// Mode. Positions (x0, y0) count from the group's first row and the node's
// first column at that level.
template <int S, pattern_table T, int Mode>
class piece_writer_c {
 public:
  explicit piece_writer_c(const group_rows& g) : rows_(node_group<inter>(g)) {}

  // A flat W x H piece of value v.
  template <int W, int H>
  void flat(int x0, int y0, int16_t v) const {
    const ptrdiff_t pitch = rows_.pitch;
    const int32_t p = static_cast<int32_t>(pitch);
    const ptrdiff_t at = y0 * pitch + x0;
    if constexpr (writes_pattern(T, inter)) {
      int16_t* d = rows_.pattern + at;
      if constexpr (W == 16 && H == 4)
        fill_block_16x4(d, p, v);
      else
        for_piece<W, H>([&](ptrdiff_t r, ptrdiff_t q) { d[r * pitch + q] = v; });
    }
    if constexpr (writes_companion(T, inter)) {
      int16_t* d = rows_.companion + at;
      const int16_t* s = rows_.ref + at;
      if constexpr (zero && !inter) {
        for_piece<W, H>([&](ptrdiff_t r, ptrdiff_t q) { d[r * pitch + q] = 0; });
      } else if constexpr (zero) {
        // R + 0: the reference itself.
        if constexpr (W == 16 && H == 4)
          copy_block_16x4(s, d, p, p);
        else if constexpr (W == 8 && H == 4)
          copy_block_8x4(s, d, p, p);
        else
          for_piece<W, H>([&](ptrdiff_t r, ptrdiff_t q) { d[r * pitch + q] = s[r * pitch + q]; });
      } else if constexpr (inter) {
        if constexpr (W == 16 && H == 4)
          add_block_16x4(s, d, p, p, v);
        else if constexpr (W == 8 && H == 4)
          add_block_8x4(s, d, p, p, v);
        else if constexpr (W == 4 && H == 4)
          add_block_4x4(s, d, p, p, v);
        else
          for_piece<W, H>(
              [&](ptrdiff_t r, ptrdiff_t q) { d[r * pitch + q] = sat16(s[r * pitch + q] + v); });
      } else {
        if constexpr (W == 16 && H == 4)
          diff_block_16x4(s, d, p, p, v);
        else if constexpr (W == 8 && H == 4)
          diff_block_8x4(s, d, p, p, v);
        else if constexpr (W == 4 && H == 4)
          diff_block_4x4(s, d, p, p, v);
        else
          for_piece<W, H>(
              [&](ptrdiff_t r, ptrdiff_t q) { d[r * pitch + q] = sat16(v - s[r * pitch + q]); });
      }
    }
  }

 private:
  static constexpr bool inter = is_inter_mode(Mode);
  static constexpr bool zero = is_zero_node(S, Mode);
  node_rows rows_;
};

// The node's entries at every level 0..S; a 16x16 node's 8x8 level-0 block
// through fill_block_8x8.
template <int S, int Mode>
void write_node_entries_c(const mb_level_context* c) {
  for_node_levels<S>([&]<int L>() {
    constexpr int m = 1 << (S - L);
    constexpr uint16_t e = node_entry(S, Mode, L);
    uint16_t* t = c->block_type_map[L];
    const ptrdiff_t stride = c->entry_stride[L];
    if constexpr (m == 8)
      fill_block_8x8(t, static_cast<int32_t>(stride), e);
    else
      for_piece<m, m>([&](ptrdiff_t r, ptrdiff_t q) { t[r * stride + q] = e; });
  });
}

// A whole node. Shape draws the groups of a level with
// draw<N>(piece writer, group) (N samples per row; N == 2 is the node's own
// level) and gives the DC with dc().
template <int S, pattern_table T, int Mode, typename Shape>
void write_node_c(const mb_level_context* c, const Shape& shape) {
  for_node_levels<S>([&]<int L>() {
    constexpr int n = node_width(S, L);
    for (int g = 0; g < (n + 3) / 4; ++g)
      shape.template draw<n>(piece_writer_c<S, T, Mode>(level_group<L>(c, g)), g);
  });
  write_node_dc<S, T, Mode>(c, shape.dc());
  write_node_entries_c<S, Mode>(c);
}

// Defines the portable member of a slot as writer<mode, size, table>.
#define VUK_DEFINE_PATTERN_C(writer, word, mode, size_word, size, table)                      \
  void pattern_##word##_##size_word##_##table##_c(mb_level_context* c, const int16_t* params, \
                                                  int64_t, int32_t) {                         \
    writer<mode, size, pattern_table::table>(c, params);                                      \
  }

}  // namespace vuk
