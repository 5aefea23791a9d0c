// The portable gated cell filters: the 16-bit arithmetic of every stage in
// scalar code, the reference for the SIMD twins.
#include "transform/gated_cell_kernels.h"

#include "transform/cell_arith.h"

namespace vuk {

namespace {

// x points at the first sample of the cell's pair on a line (x[-4..5] are
// read); `second` selects the pair's second sample as the output.
bool gate_keeps_correction(const int16_t* x, int second, int32_t threshold) {
  const int16_t own = sat16(x[0] + x[1]);
  const int16_t adjacent = second ? sat16(x[2] + x[3]) : sat16(x[-2] + x[-1]);
  const int16_t far_pair = second ? sat16(x[4] + x[5]) : sat16(x[-4] + x[-3]);
  const int32_t near = mag16(wrap16(own - adjacent));
  const int32_t far = mag16(wrap16(adjacent - far_pair));
  return (3 * far) >> 2 <= near + threshold;
}

int16_t cell_edge_filter(const int16_t* x, int second, int32_t threshold, int32_t round,
                         int shift) {
  const int16_t* centre = x + second;
  return gate_keeps_correction(x, second, threshold)
             ? sym_filter_sat16(centre, 1, edge_taps9, round, shift)
             : sym_filter_sat16(centre, 1, edge_taps5, round, shift);
}

// count samples of column `col`, rows first.., into out.
void load_column(int16_t* const rows[5], int32_t pitch, int first, int count, int col,
                 int16_t* out) {
  for (int k = 0; k < count; ++k) out[k] = cell_source_row(rows, pitch, first + k)[col];
}

using cell_results = int16_t[2][2];  // [row in the cell][column]

// The filter at the four samples of the cell whose first row is t.
template <gated_filter F>
void gated_filter_c(int16_t* const rows[5], int32_t pitch, int t, cell_results& y) {
  if constexpr (F == gated_filter::vert) {
    for (int c = 0; c < 2; ++c) {
      int16_t line[10];
      load_column(rows, pitch, t - 4, 10, c, line);
      for (int j = 0; j < 2; ++j) y[j][c] = cell_edge_filter(line + 4, j, gate_threshold, 64, 7);
    }
  } else if constexpr (F == gated_filter::gor) {
    for (int j = 0; j < 2; ++j) {
      const int16_t* row = cell_source_row(rows, pitch, t + j);
      for (int c = 0; c < 2; ++c) y[j][c] = cell_edge_filter(row, c, gate_threshold, 64, 7);
    }
  } else {
    for (int j = 0; j < 2; ++j) {
      int16_t v[10];  // the column stage at columns -4..5
      for (int col = -4; col <= 5; ++col) {
        int16_t line[10];
        if (col == 0 || col == 1) {
          load_column(rows, pitch, t - 4, 10, col, line);
          v[col + 4] = cell_edge_filter(line + 4, j, gate_threshold, 32, 6);
        } else {
          load_column(rows, pitch, t - 2, 6, col, line);
          v[col + 4] = sym_filter_sat16(line + 2 + j, 1, edge_taps5, 32, 6);
        }
      }
      for (int c = 0; c < 2; ++c)
        y[j][c] = cell_edge_filter(v + 4, c, gate_threshold_rest_rows, 128, 8);
    }
  }
}

template <gated_filter F, int Half, cell_form M>
void gated_kernel_c(mb_level_context* c) {
  constexpr int t = 2 * Half;
  cell_results y;
  gated_filter_c<F>(reads_difference(M) ? c->cell_diff_rows : c->cell_value_rows, c->cell_src_pitch,
                    t, y);
  const uint16_t type =
      gated_filter_type(F) + (M == cell_form::upsample_diff_inter ? cell_rest_inter : 0);
  write_cell_form_c<M, Half>(c, y, uint16_t(cell_hand_down[type]));
}

}  // namespace

#define VUK_GATED_DEFINE(name, filter, form, half)                  \
  void name##_c(mb_level_context* c, uint16_t*) {                   \
    gated_kernel_c<gated_filter::filter, half, cell_form::form>(c); \
  }
VUK_GATED_KERNELS(VUK_GATED_DEFINE)
#undef VUK_GATED_DEFINE

}  // namespace vuk
