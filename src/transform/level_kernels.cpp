// The portable kernels of the level types 20-31: the scalar form of every
// saturation and wrap of the family, and the reference for the SIMD twins.
#include "transform/level_kernels.h"

namespace vuk {

namespace {

// The adaptive stage at position p of a line whose element 0 is the group's
// first sample (elements -4..7 are read): the short filter where the far step,
// halved, exceeds the near step plus the threshold. The pair sums saturate,
// their differences wrap, the magnitudes are unsigned and near + threshold
// wraps back to a signed 16-bit number.
int16_t edge_adaptive_c(const int16_t* line, int p, const level_stage_scale& sc) {
  int16_t pair[6];
  for (int k = 0; k < 6; ++k) pair[k] = sat16(line[2 * k - 4] + line[2 * k - 3]);
  uint16_t step[5];
  for (int k = 0; k < 5; ++k) step[k] = mag16(wrap16(pair[k] - pair[k + 1]));
  const int32_t near_limit = wrap16(step[level_near_step[p]] + sc.threshold);
  const bool short_filter = (step[level_far_step[p]] >> 1) > near_limit;
  return short_filter ? sym_filter_sat16(line + p, 1, level_stage_taps(level_stage::edge5),
                                         sc.round, sc.shift)
                      : sym_filter_sat16(line + p, 1, edge_taps9, sc.round, sc.shift);
}

int16_t stage_c(level_stage s, const int16_t* line, int p, const level_stage_scale& sc) {
  if (s == level_stage::adaptive) return edge_adaptive_c(line, p, sc);
  return sym_filter_sat16(line + p, 1, level_stage_taps(s), sc.round, sc.shift);
}

// F(r, c) of the group over one source, as f[r][c].
template <level_filter K>
void level_filter_c(int16_t* const rows[5], int32_t pitch, int16_t f[4][4]) {
  constexpr int across_reach = level_stage_reach(K.across);
  int16_t v[4][12];  // vertical-stage values, column j at index j + 4
  for (int j = -across_reach; j < 4 + across_reach; ++j) {
    const level_stage s = j >= 0 && j < 4 ? K.inner : K.outer;
    const int reach = level_stage_reach(s);
    int16_t column[12];  // rows -4..7 at index row + 4
    for (int i = -reach; i < 4 + reach; ++i) column[i + 4] = cell_source_row(rows, pitch, i)[j];
    for (int r = 0; r < 4; ++r) v[r][j + 4] = stage_c(s, column + 4, r, level_vertical);
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) f[r][c] = stage_c(K.across, v[r] + 4, c, level_horizontal);
}

template <uint16_t Type, level_op Op>
void level_kernel_c(mb_level_context* c) {
  constexpr cell_form form = level_form(Type, Op);
  static_assert(Op != level_op::upsample || !level_type_inter(Type),
                "inter types upsample with difference only");
  int16_t f[4][4];
  level_filter_c<level_type_filter(Type)>(
      reads_difference(form) ? c->cell_diff_rows : c->cell_value_rows, c->cell_src_pitch, f);
  write_group_form_c<form>(c, f, uint16_t(cell_hand_down[Type]));
}

}  // namespace

#define VUK_LEVEL_DEFINE(name, type, op) \
  void name##_c(mb_level_context* c, uint16_t*) { level_kernel_c<type, level_op::op>(c); }
VUK_LEVEL_KERNELS(VUK_LEVEL_DEFINE)
#undef VUK_LEVEL_DEFINE

// Each row member's group kernel and cursor step.
#define VUK_LEVEL_ROW_STEP_predict step_same_level_cursor
#define VUK_LEVEL_ROW_STEP_upsample_diff step_upsample_cursor
#define VUK_LEVEL_ROW_DEFINE(name, type, op)                                        \
  void name##_c(mb_level_context* c, uint16_t* entry, int32_t groups) {             \
    row_by_groups<op##_level##type##_c, VUK_LEVEL_ROW_STEP_##op>(c, entry, groups); \
  }
VUK_LEVEL_ROWS(VUK_LEVEL_ROW_DEFINE)
#undef VUK_LEVEL_ROW_DEFINE
#undef VUK_LEVEL_ROW_STEP_predict
#undef VUK_LEVEL_ROW_STEP_upsample_diff

}  // namespace vuk
