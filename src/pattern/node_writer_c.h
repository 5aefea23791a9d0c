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

// The 4x4 tiles that are not flat, and the values they are drawn from: a and
// b for the diagonal tiles, the four parameters for the stripe tiles.
enum class tile_kind : uint8_t { diag_r, diag_l, vert4, gor4 };

struct tile_values {
  int16_t a, b;
  const int16_t* p;
};

// Sample (r, q) of an n x n block of kind K (n = 4 for a tile, 2 at a
// diagonal node's own level).
template <tile_kind K>
int32_t tile_sample(int n, const tile_values& t, int r, int q) {
  if constexpr (K == tile_kind::diag_r)
    return diag_r_sample(n, r, q, t.a, mean2_up(t.a, t.b), t.b);
  else if constexpr (K == tile_kind::diag_l)
    return diag_l_sample(r, q, t.a, mean2_up(t.a, t.b), t.b);
  else if constexpr (K == tile_kind::vert4)
    return t.p[q];
  else
    return t.p[r];
}

// f(r, q) over a W x H piece.
template <int W, int H, typename F>
void for_piece(F f) {
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q) f(ptrdiff_t{r}, ptrdiff_t{q});
}

// Whether a block routine has the shape of a flat W x H piece, and that
// routine for its companion: R + v (inter) or v - R (intra).
constexpr bool has_flat_routine(int w, int h) {
  return (h == 4 && (w == 16 || w == 8 || w == 4)) || (w == 8 && h == 2);
}
using flat_block_routine = void (*)(const int16_t*, int16_t*, int32_t, int32_t, int16_t);
template <int W, int H, bool Inter>
constexpr flat_block_routine flat_routine() {
  static_assert(has_flat_routine(W, H));
  if constexpr (W == 16)
    return Inter ? add_block_16x4 : diff_block_16x4;
  else if constexpr (W == 4)
    return Inter ? add_block_4x4 : diff_block_4x4;
  else if constexpr (H == 4)
    return Inter ? add_block_8x4 : diff_block_8x4;
  else
    return Inter ? add_block_8x2 : diff_block_8x2;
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
      } else if constexpr (has_flat_routine(W, H)) {
        flat_routine<W, H, inter>()(s, d, p, p, v);
      } else {
        for_piece<W, H>([&](ptrdiff_t r, ptrdiff_t q) {
          const int32_t ref = s[r * pitch + q];
          d[r * pitch + q] = sat16(inter ? ref + v : v - ref);
        });
      }
    }
  }

  // A 4x4 tile of kind K at column x0 of the group: the pattern stored
  // directly, its companion through the tile routine of its kind.
  template <tile_kind K>
  void tile(int x0, const tile_values& t) const {
    static_assert(!zero, "zero nodes are flat");
    const ptrdiff_t pitch = rows_.pitch;
    const int32_t p = static_cast<int32_t>(pitch);
    if constexpr (writes_pattern(T, inter)) {
      int16_t* d = rows_.pattern + x0;
      for_piece<4, 4>([&](ptrdiff_t r, ptrdiff_t q) {
        d[r * pitch + q] = static_cast<int16_t>(tile_sample<K>(4, t, int(r), int(q)));
      });
    }
    if constexpr (writes_companion(T, inter)) {
      int16_t* d = rows_.companion + x0;
      const int16_t* s = rows_.ref + x0;
      if constexpr (K == tile_kind::diag_r)
        inter ? add_diag_r_tile_4x4(s, d, p, p, t.a, t.b)
              : diff_diag_r_tile_4x4(s, d, p, p, t.a, t.b);
      else if constexpr (K == tile_kind::diag_l)
        inter ? add_diag_l_tile_4x4(s, d, p, p, t.a, t.b)
              : diff_diag_l_tile_4x4(s, d, p, p, t.a, t.b);
      else if constexpr (K == tile_kind::vert4)
        inter ? add_vert4_tile_4x4(s, d, p, p, t.p) : diff_vert4_tile_4x4(s, d, p, p, t.p);
      else
        inter ? add_gor4_tile_4x4(s, d, p, p, t.p) : diff_gor4_tile_4x4(s, d, p, p, t.p);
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

// Every sample of every level v: Rest nodes, and the zero nodes (v = 0).
struct flat_shape {
  int16_t v;
  template <int N, typename W>
  void draw(const W& w, int) const {
    w.template flat<N, (N < 4 ? N : 4)>(0, 0, v);
  }
  int32_t dc() const { return v; }
};

// Defines the portable member of a slot as writer<mode, size, table>.
#define VUK_DEFINE_PATTERN_C(writer, word, mode, size_word, size, table)                      \
  void pattern_##word##_##size_word##_##table##_c(mb_level_context* c, const int16_t* params, \
                                                  int64_t, int32_t) {                         \
    writer<mode, size, pattern_table::table>(c, params);                                      \
  }

}  // namespace vuk
