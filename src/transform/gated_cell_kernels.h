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
#include <initializer_list>

#include "transform/cell_family.h"
#include "transform/cell_forms.h"

namespace vuk {

enum class gated_filter : uint8_t { rest, vert, gor };

// The intra cell type of a filter; its inter type is 8 above.
constexpr uint16_t gated_filter_type(gated_filter f) {
  return f == gated_filter::rest ? cell_rest : (f == gated_filter::vert ? cell_vert : cell_gor);
}

// Every member: its name, filter, form and cell (0 upper, 1 lower).
#define VUK_GATED_KERNELS(X)                                       \
  X(predict_rest_top, rest, predict, 0)                            \
  X(predict_rest_bottom, rest, predict, 1)                         \
  X(predict_rest_inter_top, rest, predict_inter, 0)                \
  X(predict_rest_inter_bottom, rest, predict_inter, 1)             \
  X(predict_rest_inter_enc, rest, predict_enc, 0)                  \
  X(upsample_rest_top, rest, upsample, 0)                          \
  X(upsample_rest_bottom, rest, upsample, 1)                       \
  X(upsample_diff_rest_top, rest, upsample_diff, 0)                \
  X(upsample_diff_rest_bottom, rest, upsample_diff, 1)             \
  X(upsample_diff_rest_inter_top, rest, upsample_diff_inter, 0)    \
  X(upsample_diff_rest_inter_bottom, rest, upsample_diff_inter, 1) \
  X(predict_vert_top, vert, predict, 0)                            \
  X(predict_vert_bottom, vert, predict, 1)                         \
  X(predict_vert_inter_top, vert, predict_inter, 0)                \
  X(predict_vert_inter_bottom, vert, predict_inter, 1)             \
  X(predict_vert_inter_enc, vert, predict_enc, 0)                  \
  X(upsample_vert_top, vert, upsample, 0)                          \
  X(upsample_vert_bottom, vert, upsample, 1)                       \
  X(upsample_diff_vert_top, vert, upsample_diff, 0)                \
  X(upsample_diff_vert_bottom, vert, upsample_diff, 1)             \
  X(upsample_diff_vert_inter_top, vert, upsample_diff_inter, 0)    \
  X(upsample_diff_vert_inter_bottom, vert, upsample_diff_inter, 1) \
  X(predict_gor_top, gor, predict, 0)                              \
  X(predict_gor_bottom, gor, predict, 1)                           \
  X(predict_gor_inter_top, gor, predict_inter, 0)                  \
  X(predict_gor_inter_bottom, gor, predict_inter, 1)               \
  X(predict_gor_inter_enc, gor, predict_enc, 0)                    \
  X(upsample_gor_top, gor, upsample, 0)                            \
  X(upsample_gor_bottom, gor, upsample, 1)                         \
  X(upsample_diff_gor_top, gor, upsample_diff, 0)                  \
  X(upsample_diff_gor_bottom, gor, upsample_diff, 1)               \
  X(upsample_diff_gor_inter_top, gor, upsample_diff_inter, 0)      \
  X(upsample_diff_gor_inter_bottom, gor, upsample_diff_inter, 1)

VUK_GATED_KERNELS(VUK_DECLARE_CELL_TWINS)

using gated_member = cell_filter_member<gated_filter>;

#define VUK_GATED_MEMBER(name, filter, form, half) \
  {#name, gated_filter::filter, cell_form::form, half, name##_sse4, name##_c},
inline constexpr gated_member gated_members[] = {VUK_GATED_KERNELS(VUK_GATED_MEMBER)};
#undef VUK_GATED_MEMBER

// Installs the family in one set.
constexpr void fill_gated_cell_slots(cell_kernel_set& s, bool simd) {
  for (gated_filter f : {gated_filter::rest, gated_filter::vert, gated_filter::gor})
    set_cell_filter_slots(
        s, gated_filter_type(f),
        f == gated_filter::rest ? enc_rest : (f == gated_filter::vert ? enc_vert : enc_gor),
        [&](cell_form m, int half) { return find_filter_kernel(gated_members, f, m, half, simd); });
}

// Thresholds of the gate: sample scale, and the Rest row stage, whose
// intermediates are at twice the sample scale.
inline constexpr int32_t gate_threshold = 384;
inline constexpr int32_t gate_threshold_rest_rows = 768;

}  // namespace vuk
