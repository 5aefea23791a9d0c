// Portable DiagR and DiagL writers. Blocks of eight and sixteen samples are
// grids of 4x4 tiles that follow the pattern: flat a left of the diagonal
// tile of each row of tiles, flat b right of it (two flat tiles side by side
// as one 8x4 piece); a 4x4 block is one diagonal tile.
#include "pattern/diag_patterns.h"

#include "pattern/node_writer_c.h"

namespace vuk {

namespace {

// Flat tiles from column x0 on, `tiles` of them, eight samples at a time.
template <typename W>
void flat_tiles(const W& w, int x0, int tiles, int16_t v) {
  for (; tiles >= 2; tiles -= 2, x0 += 8) w.template flat<8, 4>(x0, 0, v);
  if (tiles) w.template flat<4, 4>(x0, 0, v);
}

template <tile_kind K>
struct diag_shape {
  static_assert(K == tile_kind::diag_r || K == tile_kind::diag_l);
  tile_values t;

  template <int N, typename W>
  void draw(const W& w, int g) const {
    if constexpr (N >= 8) {
      constexpr int tiles = N / 4;
      // In tile row g the diagonal tile is column tiles - 1 - g (DiagR) or g
      // (DiagL); a lies left of it and b right of it in both.
      const int d = K == tile_kind::diag_r ? tiles - 1 - g : g;
      flat_tiles(w, 0, d, t.a);
      w.template tile<K>(4 * d, t);
      flat_tiles(w, 4 * (d + 1), tiles - 1 - d, t.b);
    } else if constexpr (N == 4) {
      w.template tile<K>(0, t);
    } else {
      for (int r = 0; r < 2; ++r)
        for (int q = 0; q < 2; ++q)
          w.template flat<1, 1>(q, r, static_cast<int16_t>(tile_sample<K>(N, t, r, q)));
    }
  }
  int32_t dc() const { return mean2_up(t.a, t.b); }
};

template <int Mode, int S, pattern_table T>
void diag_writer_c(mb_level_context* c, const int16_t* p) {
  const tile_values t{p[0], p[1], nullptr};
  if constexpr ((Mode & 7) == mode_diag_r)
    write_node_c<S, T, Mode>(c, diag_shape<tile_kind::diag_r>{t});
  else
    write_node_c<S, T, Mode>(c, diag_shape<tile_kind::diag_l>{t});
}

}  // namespace

#define VUK_DIAG_DEFINE(...) VUK_DEFINE_PATTERN_C(diag_writer_c, __VA_ARGS__)
VUK_DIAG_PATTERNS(VUK_DIAG_DEFINE)
#undef VUK_DIAG_DEFINE

}  // namespace vuk
