// The gated cell filters Rest, Vert and Gor (cell types 0, 2, 3 and their
// inter forms 8, 10, 11) in every form a cell kernel takes, in both sets.
//
// Each filter evaluates the cell's four samples with the five-tap edge filter
// (edge_taps5) plus a zero-gain correction (edge_taps9 - edge_taps5) that a
// gate on the aligned pair sums of the line drops at an edge: the correction
// of the first (second) sample of a pair goes when (3 * far) >> 2 > near + T,
// exact, where far and near are the 16-bit magnitudes of the wrapped
// differences between the pair sums two and one pairs before (after) the
// cell's own pair and their neighbours. Vert filters along the cell's two
// columns, Gor along its two rows, Rest along both: a column stage to twice
// the sample scale (the correction only in the cell's own columns) and a row
// stage over ten of those intermediates.
#pragma once

#include <cstdint>

#include "transform/cell_forms.h"
#include "transform/cell_kernels.h"

namespace vuk {

enum class gated_filter : uint8_t { rest, vert, gor };

// The intra cell type of a filter; its inter type is 8 above.
constexpr uint16_t gated_filter_type(gated_filter f) {
  return f == gated_filter::rest ? cell_rest : (f == gated_filter::vert ? cell_vert : cell_gor);
}

// The kernels of one filter for the upper (Half 0) or the lower (Half 1) cell:
// gated_cell_kernels_c<gated_filter::vert, 0>::predict is the portable
// predict_vert_top kernel, ...::predict_inter predict_vert_inter_top,
// ...::predict_enc predict_vert_inter_enc, ...::upsample upsample_vert_top,
// ...::upsample_diff upsample_diff_vert_top and ...::upsample_diff_inter
// upsample_diff_vert_inter_top; the _sse4 struct holds the SIMD twins.
template <gated_filter F, int Half>
struct gated_cell_kernels_c {
  static void predict(mb_level_context* c, uint16_t* e);
  static void predict_inter(mb_level_context* c, uint16_t* e);
  static void predict_enc(mb_level_context* c, uint16_t* e) requires(Half == 0);
  static void upsample(mb_level_context* c, uint16_t* e);
  static void upsample_diff(mb_level_context* c, uint16_t* e);
  static void upsample_diff_inter(mb_level_context* c, uint16_t* e);
};

template <gated_filter F, int Half>
struct gated_cell_kernels_sse4 {
  static void predict(mb_level_context* c, uint16_t* e);
  static void predict_inter(mb_level_context* c, uint16_t* e);
  static void predict_enc(mb_level_context* c, uint16_t* e) requires(Half == 0);
  static void upsample(mb_level_context* c, uint16_t* e);
  static void upsample_diff(mb_level_context* c, uint16_t* e);
  static void upsample_diff_inter(mb_level_context* c, uint16_t* e);
};

// The slots of one filter: its intra type, its inter type (the with-difference
// kernel fills the upsampling tables too) and its two encoder-list slots.
template <template <gated_filter, int> class K, gated_filter F>
constexpr void fill_gated_filter_slots(cell_kernel_set& s, int enc_slot) {
  using top = K<F, 0>;
  using bottom = K<F, 1>;
  const uint16_t type = gated_filter_type(F);
  set_cell_type_slots(s, type,
                      {top::predict, bottom::predict, top::upsample, bottom::upsample, top::upsample_diff,
                       bottom::upsample_diff});
  set_cell_type_slots(s, type + cell_rest_inter,
                      {top::predict_inter, bottom::predict_inter, top::upsample_diff_inter,
                       bottom::upsample_diff_inter, top::upsample_diff_inter, bottom::upsample_diff_inter});
  s.predict_enc[enc_slot] = top::predict;
  s.predict_enc[enc_slot + 1] = top::predict_enc;
}

template <template <gated_filter, int> class K>
constexpr void fill_gated_filter_set(cell_kernel_set& s) {
  fill_gated_filter_slots<K, gated_filter::rest>(s, enc_rest);
  fill_gated_filter_slots<K, gated_filter::vert>(s, enc_vert);
  fill_gated_filter_slots<K, gated_filter::gor>(s, enc_gor);
}

constexpr void fill_gated_cell_slots(cell_kernel_set& s, bool simd) {
  if (simd)
    fill_gated_filter_set<gated_cell_kernels_sse4>(s);
  else
    fill_gated_filter_set<gated_cell_kernels_c>(s);
}

// Thresholds of the gate: sample scale, and the Rest row stage, whose
// intermediates are at twice the sample scale.
inline constexpr int32_t gate_threshold = 384;
inline constexpr int32_t gate_threshold_rest_rows = 768;

}  // namespace vuk
