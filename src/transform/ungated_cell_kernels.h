// The ungated cell filters: DiagR and DiagL (cell types 4, 5 and their inter
// forms 12, 13) in every form a cell kernel takes, and the five-tap level
// filter evaluated at a cell's four samples, which serves the same-level
// prediction of Inter Vert4 (type 14) and the upsampling of Inter Rest 4x4
// (type 9). No edge test chooses their taps: the symmetric pairs are
// saturating sums, the weighted sums are exact in 32 bits, and every stage
// result and every sum or difference with the second input saturates.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "transform/cell_family.h"
#include "transform/cell_forms.h"

namespace vuk {

enum class ungated_filter : uint8_t { diag_r, diag_l, level5 };

// The cell type whose slots a member fills; its upsampling kernels hand
// cell_hand_down of it down to the finer map.
constexpr uint16_t ungated_cell_type(ungated_filter f, cell_form m) {
  if (f == ungated_filter::level5) return predicts(m) ? cell_vert4_inter : cell_rest4x4_inter;
  const uint16_t intra = f == ungated_filter::diag_r ? cell_diag_r : cell_diag_l;
  return reads_difference(m) ? uint16_t(intra + cell_rest_inter) : intra;
}

// DiagR over 256: the centre, its two horizontal neighbours (each weighted on
// its own) and nine taps that each meet the sample opposite them (-dr, -dc)
// in a saturating pair sum. DiagL is DiagR with every column offset negated.
struct diag_tap {
  int dr;  // rows down from the sample
  int dc;  // columns right of it
  int32_t w;
};

inline constexpr int32_t diag_centre_tap = 160;
inline constexpr int32_t diag_side_tap = -15;
inline constexpr diag_tap diag_r_pair_taps[9] = {
    {-1, 1, 105}, {-1, 0, -15}, {-2, 1, -3},  {-1, 2, -3}, {-2, 2, -3},
    {-3, 2, 2},   {-2, 3, 2},   {-3, 3, -25}, {-4, 4, 3},
};

constexpr int32_t diag_tap_sum() {
  int32_t s = diag_centre_tap + 2 * diag_side_tap;
  for (const diag_tap& t : diag_r_pair_taps) s += 2 * t.w;
  return s;
}
static_assert(diag_tap_sum() == 256);

// The sign of the column offsets: 1 for DiagR, -1 for DiagL.
constexpr int diag_mirror(ungated_filter f) { return f == ungated_filter::diag_l ? -1 : 1; }

// Every member: its name, filter, form and cell (0 upper, 1 lower).
#define VUK_UNGATED_KERNELS(X)                                         \
  X(predict_diag_r_top, diag_r, predict, 0)                            \
  X(predict_diag_r_bottom, diag_r, predict, 1)                         \
  X(predict_diag_r_inter_top, diag_r, predict_inter, 0)                \
  X(predict_diag_r_inter_bottom, diag_r, predict_inter, 1)             \
  X(predict_diag_r_inter_enc, diag_r, predict_enc, 0)                  \
  X(upsample_diag_r_top, diag_r, upsample, 0)                          \
  X(upsample_diag_r_bottom, diag_r, upsample, 1)                       \
  X(upsample_diff_diag_r_top, diag_r, upsample_diff, 0)                \
  X(upsample_diff_diag_r_bottom, diag_r, upsample_diff, 1)             \
  X(upsample_diff_diag_r_inter_top, diag_r, upsample_diff_inter, 0)    \
  X(upsample_diff_diag_r_inter_bottom, diag_r, upsample_diff_inter, 1) \
  X(predict_diag_l_top, diag_l, predict, 0)                            \
  X(predict_diag_l_bottom, diag_l, predict, 1)                         \
  X(predict_diag_l_inter_top, diag_l, predict_inter, 0)                \
  X(predict_diag_l_inter_bottom, diag_l, predict_inter, 1)             \
  X(predict_diag_l_inter_enc, diag_l, predict_enc, 0)                  \
  X(upsample_diag_l_top, diag_l, upsample, 0)                          \
  X(upsample_diag_l_bottom, diag_l, upsample, 1)                       \
  X(upsample_diff_diag_l_top, diag_l, upsample_diff, 0)                \
  X(upsample_diff_diag_l_bottom, diag_l, upsample_diff, 1)             \
  X(upsample_diff_diag_l_inter_top, diag_l, upsample_diff_inter, 0)    \
  X(upsample_diff_diag_l_inter_bottom, diag_l, upsample_diff_inter, 1) \
  X(predict_vert4_inter_top, level5, predict_inter, 0)                 \
  X(predict_vert4_inter_bottom, level5, predict_inter, 1)              \
  X(predict_vert4_inter_enc, level5, predict_enc, 0)                   \
  X(upsample_diff_rest4x4_inter_top, level5, upsample_diff_inter, 0)   \
  X(upsample_diff_rest4x4_inter_bottom, level5, upsample_diff_inter, 1)

VUK_UNGATED_KERNELS(VUK_DECLARE_CELL_TWINS)

using ungated_member = cell_filter_member<ungated_filter>;

#define VUK_UNGATED_MEMBER(name, filter, form, half) \
  {#name, ungated_filter::filter, cell_form::form, half, name##_sse4, name##_c},
inline constexpr ungated_member ungated_members[] = {VUK_UNGATED_KERNELS(VUK_UNGATED_MEMBER)};
#undef VUK_UNGATED_MEMBER

constexpr cell_kernel ungated_kernel(ungated_filter f, cell_form m, int half, bool simd) {
  return find_filter_kernel(ungated_members, f, m, half, simd);
}

// Installs the family in one set. DiagR and DiagL fill every per-cell table at
// their intra and inter types (the inter with-difference kernel also serves
// the upsampling tables) and their encoder-list slots. Inter Vert4 has only
// its same-level kernels here (its upsampling slots hold pass-through
// kernels), Inter Rest 4x4 only its upsampling kernel (its same-level slots
// hold the shared copy).
constexpr void fill_ungated_cell_slots(cell_kernel_set& s, bool simd) {
  using enum cell_form;
  for (ungated_filter f : {ungated_filter::diag_r, ungated_filter::diag_l})
    set_cell_filter_slots(s, ungated_cell_type(f, predict),
                          f == ungated_filter::diag_r ? enc_diag_r : enc_diag_l,
                          [&](cell_form m, int half) { return ungated_kernel(f, m, half, simd); });
  auto level5 = [&](cell_form m, int half) {
    return ungated_kernel(ungated_filter::level5, m, half, simd);
  };
  s.predict_top[cell_vert4_inter] = level5(predict_inter, 0);
  s.predict_bottom[cell_vert4_inter] = level5(predict_inter, 1);
  s.predict_enc[enc_vert4_inter] = level5(predict_enc, 0);
  s.upsample_diff_top[cell_rest4x4_inter] = s.upsample_top[cell_rest4x4_inter] =
      level5(upsample_diff_inter, 0);
  s.upsample_diff_bottom[cell_rest4x4_inter] = s.upsample_bottom[cell_rest4x4_inter] =
      level5(upsample_diff_inter, 1);
}

}  // namespace vuk
