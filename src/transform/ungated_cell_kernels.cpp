// Portable members of the ungated cell filters: plain scalar code that spells
// out every saturating step, the reference the SIMD members are held to.
#include "transform/ungated_cell_kernels.h"

#include "transform/cell_arith.h"

namespace vuk {

namespace {

// The filter results of one cell, by row and column within the cell.
struct cell_quad {
  int16_t y[2][2];
};

// DiagR (Mirror 1) or DiagL (Mirror -1) at the source sample (r, x).
template <int Mirror>
int16_t diag_at_c(int16_t* const rows[5], int32_t pitch, int r, int x) {
  auto s = [&](int dr, int dc) -> int32_t {
    return cell_source_row(rows, pitch, r + dr)[x + Mirror * dc];
  };
  int32_t acc =
      diag_centre_tap * s(0, 0) + diag_side_tap * s(0, -1) + diag_side_tap * s(0, 1) + 128;
  for (const diag_tap& t : diag_r_pair_taps) acc += t.w * sat16(s(t.dr, t.dc) + s(-t.dr, -t.dc));
  return sat16(acc >> 8);
}

template <int Mirror>
cell_quad diag_filter_c(int16_t* const rows[5], int32_t pitch, int t) {
  cell_quad q;
  for (int j = 0; j < 2; ++j)
    for (int x = 0; x < 2; ++x) q.y[j][x] = diag_at_c<Mirror>(rows, pitch, t + j, x);
  return q;
}

// The five-tap level filter at the cell's samples: a vertical stage at rows t
// and t + 1 over columns -2..3 (twice the sample scale), then the horizontal
// stage over those.
cell_quad level5_filter_c(int16_t* const rows[5], int32_t pitch, int t) {
  int16_t v[2][6];
  for (int j = 0; j < 2; ++j)
    for (int x = -2; x <= 3; ++x) {
      int16_t column[5];
      for (int k = -2; k <= 2; ++k) column[k + 2] = cell_source_row(rows, pitch, t + j + k)[x];
      v[j][x + 2] = sym_filter_sat16(column + 2, 1, level_taps5, 32, 6);
    }
  cell_quad q;
  for (int j = 0; j < 2; ++j)
    for (int x = 0; x < 2; ++x) q.y[j][x] = sym_filter_sat16(&v[j][x + 2], 1, level_taps5, 128, 8);
  return q;
}

template <ungated_filter F, cell_form M, int Half>
void ungated_kernel_c(mb_level_context* c) {
  int16_t* const* rows = reads_difference(M) ? c->cell_diff_rows : c->cell_value_rows;
  const int t = 2 * Half;
  cell_quad q;
  if constexpr (F == ungated_filter::level5)
    q = level5_filter_c(rows, c->cell_src_pitch, t);
  else
    q = diag_filter_c<diag_mirror(F)>(rows, c->cell_src_pitch, t);
  write_cell_form_c<M, Half>(c, q.y, uint16_t(cell_hand_down[ungated_cell_type(F, M)]));
}

}  // namespace

#define VUK_UNGATED_DEFINE(name, filter, form, half)                    \
  void name##_c(mb_level_context* c, uint16_t*) {                       \
    ungated_kernel_c<ungated_filter::filter, cell_form::form, half>(c); \
  }
VUK_UNGATED_KERNELS(VUK_UNGATED_DEFINE)
#undef VUK_UNGATED_DEFINE

}  // namespace vuk
