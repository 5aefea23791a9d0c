// Kernels of the group types 16-19: Vert4 (16, inter 18) filters each column
// of a 2x2-cell group, Gor4 (17, inter 19) each row, with group_taps17, or
// group_taps9 where the group edge test finds a strong step between the
// quads of four samples beyond the group on the output's side (positions 0
// and 1 look backward, 2 and 3 forward). Each line runs eight samples beyond
// the group on either side.
//
// Edge test: far >> 1 > near + 384 (near + 384 wraps to a signed 16-bit
// number) takes the short taps; near and far are unsigned 16-bit magnitudes
// of steps between quads formed with saturating additions, in an order that
// differs between the directions (group_step_order below).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "transform/cell_family.h"
#include "transform/cell_forms.h"

namespace vuk {

enum class group_dir : uint8_t { vert4, gor4 };

// The type whose slots a member fills: 16 / 17 over the value source, 18 / 19
// over the difference source (the encoder twin belongs to 18 / 19).
static constexpr uint16_t group_member_type(group_dir d, cell_form m) {
  const uint16_t intra = d == group_dir::vert4 ? cell_group_vert4 : cell_group_gor4;
  return reads_difference(m) ? uint16_t(intra + 2) : intra;
}

inline constexpr int32_t group_edge_threshold = 384;

// Every member: its name, direction and form.
#define VUK_GROUP_KERNELS(X)                                     \
  X(predict_group_vert4, vert4, predict)                         \
  X(predict_group_vert4_inter, vert4, predict_inter)             \
  X(predict_group_vert4_inter_enc, vert4, predict_enc)           \
  X(upsample_group_vert4, vert4, upsample)                       \
  X(upsample_diff_group_vert4, vert4, upsample_diff)             \
  X(upsample_diff_group_vert4_inter, vert4, upsample_diff_inter) \
  X(predict_group_gor4, gor4, predict)                           \
  X(predict_group_gor4_inter, gor4, predict_inter)               \
  X(predict_group_gor4_inter_enc, gor4, predict_enc)             \
  X(upsample_group_gor4, gor4, upsample)                         \
  X(upsample_diff_group_gor4, gor4, upsample_diff)               \
  X(upsample_diff_group_gor4_inter, gor4, upsample_diff_inter)

VUK_GROUP_KERNELS(VUK_DECLARE_CELL_TWINS)

struct group_family_member {
  const char* name;
  group_dir dir;
  cell_form form;
  cell_kernel sse4;
  cell_kernel c;
};

#define VUK_GROUP_MEMBER(name, dir, form) \
  {#name, group_dir::dir, cell_form::form, name##_sse4, name##_c},
inline constexpr group_family_member group_members[] = {VUK_GROUP_KERNELS(VUK_GROUP_MEMBER)};
#undef VUK_GROUP_MEMBER

static constexpr cell_kernel group_kernel(group_dir d, cell_form m, bool simd) {
  return find_cell_twin(group_members, simd,
                        [=](const group_family_member& k) { return k.dir == d && k.form == m; });
}

// Installs the family in one set: all eight per-pass tables at 16-19 (the
// inter types' with-difference kernel also in the upsampling tables) and the
// encoder list's group slots.
static constexpr void fill_group_cell_slots(cell_kernel_set& s, bool simd) {
  using enum cell_form;
  for (group_dir d : {group_dir::vert4, group_dir::gor4}) {
    auto k = [&](cell_form m) { return group_kernel(d, m, simd); };
    set_group_type_slots(s, group_member_type(d, predict), k(predict), k(upsample_diff),
                         k(upsample));
    set_group_type_slots(s, group_member_type(d, predict_inter), k(predict_inter),
                         k(upsample_diff_inter));
    const int enc = d == group_dir::vert4 ? enc_group_vert4 : enc_group_gor4;
    s.predict_enc[enc] = k(predict);
    s.predict_enc[enc + 1] = k(predict_enc);
  }
}

}  // namespace vuk
