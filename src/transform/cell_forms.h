// The forms of the cell and group kernels: what a kernel does with its
// filter's results, shared by every filter family and both sets. A cell
// kernel has four results y (the cell's 2x2 samples), a group kernel sixteen
// (4x4); the form writes them as a same-level prediction or spreads each over
// 2x2 finer samples, and the upsampling forms hand the type down.
//
// Only the cursor fields a form uses are touched: a pass may leave the others
// unset. The helpers have internal linkage for the reason given in
// cell_arith.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transform/cell_arith.h"
#include "transform/cell_family.h"

namespace vuk {

enum class cell_form : uint8_t {
  predict,              // value source; prediction = y
  predict_inter,        // difference source; prediction = sat16(y + second input)
  predict_enc,          // difference source; prediction = y (the encoder's twin)
  upsample,             // value source; finer value = y, each over 2x2
  upsample_diff,        // as upsample; finer difference = sat16(y - second input)
  upsample_diff_inter,  // difference source; finer difference = y, value = sat16(second input + y)
};

static constexpr bool reads_difference(cell_form m) {
  return m == cell_form::predict_inter || m == cell_form::predict_enc ||
         m == cell_form::upsample_diff_inter;
}

static constexpr bool predicts(cell_form m) {
  return m == cell_form::predict || m == cell_form::predict_inter || m == cell_form::predict_enc;
}

// A member of a cell filter family: its name, filter, form, cell (0 upper,
// 1 lower) and its two twins.
template <typename Filter>
struct cell_filter_member {
  const char* name;
  Filter filter;
  cell_form form;
  int half;
  cell_kernel sse4;
  cell_kernel c;
};

// The member of filter f, form m and cell `half`, from the SIMD or the
// portable set; null if the family has none.
template <typename Filter, size_t N>
static constexpr cell_kernel find_filter_kernel(const cell_filter_member<Filter> (&members)[N],
                                                Filter f, cell_form m, int half, bool simd) {
  return find_cell_twin(members, simd, [=](const cell_filter_member<Filter>& k) {
    return k.filter == f && k.form == m && k.half == half;
  });
}

// The slots of a cell filter with intra type `intra`: every per-cell table at
// its intra type and at its inter type 8 above (the inter with-difference
// kernel serves the upsampling tables too), and its two encoder-list slots
// (the upper intra kernel, then the encoder twin). k(m, half) is the
// filter's member of form m.
template <typename Kernel>
static constexpr void set_cell_filter_slots(cell_kernel_set& s, uint16_t intra, int enc_slot,
                                            Kernel k) {
  using enum cell_form;
  set_cell_type_slots(s, intra,
                      {k(predict, 0), k(predict, 1), k(upsample, 0), k(upsample, 1),
                       k(upsample_diff, 0), k(upsample_diff, 1)});
  set_cell_type_slots(
      s, uint16_t(intra + cell_rest_inter),
      {k(predict_inter, 0), k(predict_inter, 1), k(upsample_diff_inter, 0),
       k(upsample_diff_inter, 1), k(upsample_diff_inter, 0), k(upsample_diff_inter, 1)});
  s.predict_enc[enc_slot] = k(predict, 0);
  s.predict_enc[enc_slot + 1] = k(predict_enc, 0);
}

// The prediction of `rows` rows and `cols` columns from row `first`; the second
// input is read at the source pitch, each sample before its position is
// written (the final pass predicts in place).
template <cell_form M, int Rows, int Cols>
static inline void write_prediction_c(mb_level_context* c, const int16_t (&y)[Rows][Cols],
                                      int first) {
  for (int j = 0; j < Rows; ++j) {
    const ptrdiff_t r = first + j;
    int16_t* out = c->cell_pred_out + r * c->cell_pred_pitch;
    for (int x = 0; x < Cols; ++x) {
      if constexpr (M == cell_form::predict_inter)
        out[x] = sat16(y[j][x] + c->cell_second_in[0][r * c->cell_src_pitch + x]);
      else
        out[x] = y[j][x];
    }
  }
}

// One finer sample of an upsampling form: u the filtered value, at the
// position `at` of element `half` of the outputs.
template <cell_form M>
static inline void write_finer_sample_c(mb_level_context* c, int half, ptrdiff_t at, int16_t u) {
  if constexpr (M == cell_form::upsample) {
    c->cell_value_out[half][at] = u;
  } else if constexpr (M == cell_form::upsample_diff) {
    c->cell_value_out[half][at] = u;
    c->cell_diff_out[half][at] = sat16(u - c->cell_second_in[half][at]);
  } else {
    c->cell_diff_out[half][at] = u;
    c->cell_value_out[half][at] = sat16(c->cell_second_in[half][at] + u);
  }
}

// A cell's results in form M: the upper (Half 0) or lower (Half 1) cell's
// prediction, or its 4x4 finer block and 2x2 finer entries.
template <cell_form M, int Half>
static inline void write_cell_form_c(mb_level_context* c, const int16_t (&y)[2][2],
                                     uint16_t hand_down) {
  if constexpr (predicts(M)) {
    write_prediction_c<M>(c, y, 2 * Half);
  } else {
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x)
        write_finer_sample_c<M>(c, Half, r * c->cell_out_pitch + x, y[r >> 1][x >> 1]);
    write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, hand_down);
  }
}

// A group's results in form M: its 4x4 prediction, or the 8x8 finer block
// (rows 4-7 through element 1) and the 4x4 finer entries.
template <cell_form M>
static inline void write_group_form_c(mb_level_context* c, const int16_t (&f)[4][4],
                                      uint16_t hand_down) {
  if constexpr (predicts(M)) {
    write_prediction_c<M>(c, f, 0);
  } else {
    for (int row = 0; row < 8; ++row)
      for (int x = 0; x < 8; ++x)
        write_finer_sample_c<M>(c, row >> 2, (row & 3) * c->cell_out_pitch + x,
                                f[row >> 1][x >> 1]);
    write_finer_group_entries(c->cell_finer_entry, c->cell_entry_stride, hand_down);
  }
}

}  // namespace vuk
