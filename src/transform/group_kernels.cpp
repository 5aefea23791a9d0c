// The portable group kernels: every saturating step of the group edge test
// and the filter in scalar code, the reference for the SIMD twins.
#include "transform/group_kernels.h"

#include "transform/cell_arith.h"

namespace vuk {

namespace {

// Whether the outputs on one side of a line take group_taps9. g[0] is the
// group's first sample on the line; g[-8..11] are read.
template <group_dir D>
bool group_takes_short_taps(const int16_t* g, bool forward) {
  int16_t near, far;
  if constexpr (D == group_dir::vert4) {
    // Quads accumulate from their far end toward the group; the own samples
    // leave the adjacent quad one at a time.
    auto quad = [g](int from, int step) {
      int16_t s = g[from];
      for (int k = 1; k < 4; ++k) s = sat16(s + g[from + k * step]);
      return s;
    };
    const int16_t adjacent = forward ? quad(7, -1) : quad(-4, 1);
    const int16_t far_quad = forward ? quad(11, -1) : quad(-8, 1);
    far = sat16(far_quad - adjacent);
    static constexpr int backward_order[4] = {3, 2, 1, 0};
    static constexpr int forward_order[4] = {0, 1, 3, 2};
    near = adjacent;
    for (int i : forward ? forward_order : backward_order) near = sat16(near - g[i]);
  } else {
    // Quads are two pair sums added.
    auto quad = [g](int a, int b, int c, int d) {
      return sat16(sat16(g[a] + g[b]) + sat16(g[c] + g[d]));
    };
    const int16_t adjacent = forward ? quad(4, 5, 6, 7) : quad(-1, -2, -3, -4);
    const int16_t far_quad = forward ? quad(8, 9, 10, 11) : quad(-5, -6, -7, -8);
    far = sat16(adjacent - far_quad);
    near = sat16(sat16(0 - adjacent) + quad(0, 1, 2, 3));
  }
  return (mag16(far) >> 1) > wrap16(mag16(near) + group_edge_threshold);
}

// The four outputs of one line.
template <group_dir D>
void group_line_c(const int16_t* g, int16_t (&out)[4]) {
  const bool short_taps[2] = {group_takes_short_taps<D>(g, false),
                              group_takes_short_taps<D>(g, true)};
  for (int p = 0; p < 4; ++p)
    out[p] = short_taps[p >> 1] ? sym_filter_sat16(g + p, 1, group_taps9, 64, 7)
                                : sym_filter_sat16(g + p, 1, group_taps17, 64, 7);
}

// G(i, j) of the group over one source.
template <group_dir D>
void group_filter_c(int16_t* const rows[5], int32_t pitch, int16_t (&f)[4][4]) {
  int16_t out[4];
  for (int n = 0; n < 4; ++n) {
    if constexpr (D == group_dir::vert4) {
      int16_t column[20];  // rows -8..11 of column n
      for (int r = -8; r < 12; ++r) column[r + 8] = cell_source_row(rows, pitch, r)[n];
      group_line_c<D>(column + 8, out);
      for (int i = 0; i < 4; ++i) f[i][n] = out[i];
    } else {
      group_line_c<D>(cell_source_row(rows, pitch, n), out);
      for (int j = 0; j < 4; ++j) f[n][j] = out[j];
    }
  }
}

template <group_dir D, cell_form M>
void group_kernel_c(mb_level_context* c) {
  int16_t f[4][4];
  group_filter_c<D>(reads_difference(M) ? c->cell_diff_rows : c->cell_value_rows, c->cell_src_pitch,
                    f);
  write_group_form_c<M>(c, f, uint16_t(cell_hand_down[group_member_type(D, M)]));
}

}  // namespace

#define VUK_GROUP_DEFINE(name, dir, form)               \
  void name##_c(mb_level_context* c, uint16_t*) {       \
    group_kernel_c<group_dir::dir, cell_form::form>(c); \
  }
VUK_GROUP_KERNELS(VUK_GROUP_DEFINE)
#undef VUK_GROUP_DEFINE

}  // namespace vuk
