// The SIMD kernels of the level types 20-31.
//
// Layout: for each group row r the vertical stage runs once over columns
// -4..3 (eight lanes) and, for rows r and r + 1 together, over columns 4..7
// (four lanes each). Every stage is one nine-tap evaluation with taps chosen
// per lane (a five-tap set has zero taps at distances 3 and 4), so the group's
// columns and the columns around it, and the two filters of the adaptive
// stage, differ only in their tap vectors. The horizontal stage takes two rows
// at a time: lanes 0-3 row r, lanes 4-7 row r + 1.
#include <utility>

#include "transform/cell_forms_sse4.h"
#include "transform/level_kernels.h"

namespace vuk {

namespace {

// Interleaved tap pairs for lanes 0-3 (lo) and 4-7 (hi), as _mm_madd_epi16
// takes them, with the stage's rounding as the tap of a lane of ones: at a
// reach of four (centre, d1), (d2, d3), (d4, round); at a reach of two, whose
// sets have no taps at distances 3 and 4, (centre, d1), (d2, round).
struct lane_taps {
  __m128i lo[3];
  __m128i hi[3];
};

inline int32_t tap_pair(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<uint32_t>(b) << 16) |
                              (static_cast<uint32_t>(a) & 0xFFFF));
}

template <int Reach>
inline __m128i tap_pairs4(const sym_taps<4>* t, int k, int32_t round) {
  int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    const int32_t a = k == 0 ? t[i].centre : t[i].dist[2 * k - 1];
    const int32_t b = 2 * k == Reach ? round : (k == 2 ? 0 : t[i].dist[2 * k]);
    v[i] = tap_pair(a, b);
  }
  return _mm_setr_epi32(v[0], v[1], v[2], v[3]);
}

// Lanes 0-3 take `first`, lanes 4-7 `second`.
template <int Reach>
inline lane_taps make_lane_taps(const sym_taps<4>& first, const sym_taps<4>& second,
                                const level_stage_scale& sc) {
  const sym_taps<4> lo[4] = {first, first, first, first};
  const sym_taps<4> hi[4] = {second, second, second, second};
  lane_taps t;
  for (int k = 0; k < 3; ++k) {
    t.lo[k] = tap_pairs4<Reach>(lo, k, sc.round);
    t.hi[k] = tap_pairs4<Reach>(hi, k, sc.round);
  }
  return t;
}

// Per lane: `alt` where the 16-bit lane of `mask` is set, else `base`.
inline lane_taps select_taps(const lane_taps& base, const lane_taps& alt, __m128i mask) {
  const __m128i mask_lo = _mm_unpacklo_epi16(mask, mask);
  const __m128i mask_hi = _mm_unpackhi_epi16(mask, mask);
  lane_taps t;
  for (int k = 0; k < 3; ++k) {
    t.lo[k] = _mm_blendv_epi8(base.lo[k], alt.lo[k], mask_lo);
    t.hi[k] = _mm_blendv_epi8(base.hi[k], alt.hi[k], mask_hi);
  }
  return t;
}

// sym_filter_sat16 at distances 1..Reach in eight lanes with per-lane taps
// (make_lane_taps<Reach>): below[k] and above[k] hold the samples at
// distance k + 1.
template <int Reach>
inline __m128i filter9_x8(__m128i centre, const __m128i (&below)[4], const __m128i (&above)[4],
                          const lane_taps& t, const level_stage_scale& sc) {
  static_assert(Reach == 2 || Reach == 4);
  constexpr int pairs = Reach / 2 + 1;
  __m128i pair[4];
  for (int k = 0; k < Reach; ++k) pair[k] = add_sat16_x8(below[k], above[k]);
  const __m128i ones = _mm_set1_epi16(1);
  const __m128i in[3][2] = {{centre, pair[0]},
                            {pair[1], Reach == 2 ? ones : pair[2]},
                            {Reach == 2 ? ones : pair[3], ones}};
  acc32_x8 acc;
  for (int k = 0; k < pairs; ++k) {
    const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(in[k][0], in[k][1]), t.lo[k]);
    const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(in[k][0], in[k][1]), t.hi[k]);
    acc.lo = k == 0 ? lo : _mm_add_epi32(acc.lo, lo);
    acc.hi = k == 0 ? hi : _mm_add_epi32(acc.hi, hi);
  }
  return acc32_finish_sat16(acc, sc.shift);
}

// The adaptive stage's choice per lane from the six pair sums of the lines:
// set where the short filter is taken at position p (0..3) of the lane.
inline __m128i short_filter_mask(__m128i far_step, __m128i near_step, int32_t threshold) {
  const __m128i limit = _mm_add_epi16(near_step, _mm_set1_epi16(static_cast<int16_t>(threshold)));
  return _mm_cmpgt_epi16(_mm_srli_epi16(far_step, 1), limit);
}

inline __m128i step_x8(__m128i a, __m128i b) { return mag16_x8(sub_wrap16_x8(a, b)); }

// Lanes 4 + d .. 7 + d of the twelve values held by a (lanes 0-7) and b
// (lanes 0-3), for rows r (a0, b0) and r + 1 (a1, b1): the horizontal
// neighbours at distance d of the four positions of two rows.
template <int D>
inline __m128i row_pair_at(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
  constexpr int bytes = 2 * (4 + D);
  return _mm_unpacklo_epi64(_mm_alignr_epi8(b0, a0, bytes), _mm_alignr_epi8(b1, a1, bytes));
}

// Rows r and r + 1 of the vertical stage (columns -2..5), and the same
// moved down one lane.
struct narrow_rows {
  __m128 r0, r1, s0, s1;
  narrow_rows(__m128i v0, __m128i v1)
      : r0(_mm_castsi128_ps(v0)),
        r1(_mm_castsi128_ps(v1)),
        s0(_mm_castsi128_ps(_mm_srli_si128(v0, 2))),
        s1(_mm_castsi128_ps(_mm_srli_si128(v1, 2))) {}

  // Lanes 2 + D .. 5 + D of row r in lanes 0-3, of row r + 1 in lanes 4-7:
  // the horizontal neighbours at distance D of the group's columns.
  template <int D>
  __m128i at() const {
    constexpr int k = (2 + D) >> 1;  // the first 32-bit lane taken
    constexpr int order = _MM_SHUFFLE(k + 1, k, k + 1, k);
    return _mm_castps_si128(D & 1 ? _mm_shuffle_ps(s0, s1, order) : _mm_shuffle_ps(r0, r1, order));
  }
};

template <level_filter K>
struct level_filter_sse4 {
  static constexpr int inner_reach = level_stage_reach(K.inner);
  static constexpr int reach = inner_reach > level_stage_reach(K.outer)
                                   ? inner_reach
                                   : level_stage_reach(K.outer);

  // Across a reach of two the horizontal stage reads columns -2..5 only. Where
  // one fixed filter serves all of them vertically (types 21, 22, 24, 26), one
  // eight-lane evaluation per row gives every value it reads.
  static constexpr bool narrow =
      level_stage_reach(K.across) == 2 && K.inner == K.outer && K.inner != level_stage::adaptive;

  // The group's 4x4 result: rows 0-1 in f[0], rows 2-3 in f[1].
  static void run(int16_t* const rows[5], int32_t pitch, __m128i f[2]) {
    if constexpr (narrow)
      run_narrow(rows, pitch, f);
    else
      run_wide(rows, pitch, f);
  }

  static void run_wide(int16_t* const rows[5], int32_t pitch, __m128i f[2]) {
    __m128i a[12];  // columns -4..3 of rows -4..7, at index row + 4
    __m128i b[12];  // columns 4..7 of the same rows
    for (int i = 0; i < 12; ++i) a[i] = b[i] = _mm_setzero_si128();
    for (int i = -reach; i < 4 + reach; ++i) {
      const int16_t* p = cell_source_row(rows, pitch, i);
      a[i + 4] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 4));
      b[i + 4] = load4_x16(p + 4);
    }

    const sym_taps<4> outer = level_stage_taps(K.outer);
    const lane_taps split = make_lane_taps<reach>(outer, level_stage_taps(K.inner), level_vertical);
    __m128i va[4];
    if constexpr (K.inner == level_stage::adaptive) {
      const lane_taps short_taps =
          make_lane_taps<reach>(outer, level_stage_taps(level_stage::edge5), level_vertical);
      __m128i pair[6], step[5];
      for (int k = 0; k < 6; ++k) pair[k] = add_sat16_x8(a[2 * k], a[2 * k + 1]);
      for (int k = 0; k < 5; ++k) step[k] = step_x8(pair[k], pair[k + 1]);
      for (int r = 0; r < 4; ++r) {
        const __m128i mask = short_filter_mask(step[level_far_step[r]], step[level_near_step[r]],
                                               level_vertical.threshold);
        va[r] = vertical(a, r, select_taps(split, short_taps, mask));
      }
    } else {
      for (int r = 0; r < 4; ++r) va[r] = vertical(a, r, split);
    }

    __m128i pairs[12];  // columns 4..7 of rows i and i + 1
    for (int i = 0; i < 11; ++i) pairs[i] = _mm_unpacklo_epi64(b[i], b[i + 1]);
    pairs[11] = _mm_setzero_si128();
    const lane_taps outer_taps = make_lane_taps<reach>(outer, outer, level_vertical);
    for (int h = 0; h < 2; ++h) {
      const __m128i vb = vertical(pairs, 2 * h, outer_taps);
      f[h] = horizontal(va[2 * h], vb, va[2 * h + 1], _mm_unpackhi_epi64(vb, vb));
    }
  }

  static void run_narrow(int16_t* const rows[5], int32_t pitch, __m128i f[2]) {
    __m128i c[12];  // columns -2..5 of rows -4..7, at index row + 4
    for (int i = 0; i < 12; ++i) c[i] = _mm_setzero_si128();
    for (int i = -reach; i < 4 + reach; ++i)
      c[i + 4] =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(cell_source_row(rows, pitch, i) - 2));
    const sym_taps<4> down = level_stage_taps(K.inner);
    const lane_taps down_taps = make_lane_taps<reach>(down, down, level_vertical);
    __m128i v[4];
    for (int r = 0; r < 4; ++r) v[r] = vertical(c, r, down_taps);
    const sym_taps<4> across = level_stage_taps(K.across);
    const lane_taps across_taps = make_lane_taps<2>(across, across, level_horizontal);
    const __m128i zero = _mm_setzero_si128();
    for (int h = 0; h < 2; ++h) {
      const narrow_rows n{v[2 * h], v[2 * h + 1]};
      const __m128i below[4] = {n.at<-1>(), n.at<-2>(), zero, zero};
      const __m128i above[4] = {n.at<1>(), n.at<2>(), zero, zero};
      f[h] = filter9_x8<2>(n.at<0>(), below, above, across_taps, level_horizontal);
    }
  }

  static __m128i vertical(const __m128i (&rows)[12], int r, const lane_taps& t) {
    __m128i below[4], above[4];
    for (int k = 1; k <= 4; ++k) {
      below[k - 1] = k <= reach ? rows[r + 4 - k] : _mm_setzero_si128();
      above[k - 1] = k <= reach ? rows[r + 4 + k] : _mm_setzero_si128();
    }
    return filter9_x8<reach>(rows[r + 4], below, above, t, level_vertical);
  }

  // Rows r (a0: columns -4..3, b0: columns 4..7) and r + 1 (a1, b1).
  static __m128i horizontal(__m128i a0, __m128i b0, __m128i a1, __m128i b1) {
    const __m128i below[4] = {row_pair_at<-1>(a0, b0, a1, b1), row_pair_at<-2>(a0, b0, a1, b1),
                              row_pair_at<-3>(a0, b0, a1, b1), row_pair_at<-4>(a0, b0, a1, b1)};
    const __m128i above[4] = {row_pair_at<1>(a0, b0, a1, b1), row_pair_at<2>(a0, b0, a1, b1),
                              row_pair_at<3>(a0, b0, a1, b1), row_pair_at<4>(a0, b0, a1, b1)};
    const __m128i centre = row_pair_at<0>(a0, b0, a1, b1);
    // The horizontal stage of the wide form always reaches four samples.
    static_assert(level_stage_reach(K.across) == 4);
    const sym_taps<4> across = level_stage_taps(K.across);
    const lane_taps taps = make_lane_taps<4>(across, across, level_horizontal);
    if constexpr (K.across == level_stage::adaptive) {
      const sym_taps<4> short_set = level_stage_taps(level_stage::edge5);
      // Steps s0..s4 of each row in lanes 0-4, then near and far per position.
      const __m128i near_sel = _mm_setr_epi8(2, 3, 4, 5, 4, 5, 6, 7, 2, 3, 4, 5, 4, 5, 6, 7);
      const __m128i far_sel = _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 0, 1, 6, 7, 2, 3, 8, 9);
      const __m128i q0 = _mm_hadds_epi16(a0, b0);
      const __m128i q1 = _mm_hadds_epi16(a1, b1);
      const __m128i s0 = step_x8(q0, _mm_srli_si128(q0, 2));
      const __m128i s1 = step_x8(q1, _mm_srli_si128(q1, 2));
      const __m128i near_step =
          _mm_unpacklo_epi64(_mm_shuffle_epi8(s0, near_sel), _mm_shuffle_epi8(s1, near_sel));
      const __m128i far_step =
          _mm_unpacklo_epi64(_mm_shuffle_epi8(s0, far_sel), _mm_shuffle_epi8(s1, far_sel));
      const __m128i mask = short_filter_mask(far_step, near_step, level_horizontal.threshold);
      return filter9_x8<4>(
          centre, below, above,
          select_taps(taps, make_lane_taps<4>(short_set, short_set, level_horizontal), mask),
          level_horizontal);
    } else {
      return filter9_x8<4>(centre, below, above, taps, level_horizontal);
    }
  }
};

template <uint16_t Type, level_op Op>
void level_kernel_sse4(mb_level_context* c) {
  constexpr cell_form form = level_form(Type, Op);
  static_assert(Op != level_op::upsample || !level_type_inter(Type),
                "inter types upsample with difference only");
  __m128i f[2];
  level_filter_sse4<level_type_filter(Type)>::run(
      reads_difference(form) ? c->cell_diff_rows : c->cell_value_rows, c->cell_src_pitch, f);
  write_group_form_sse4<form>(c, f, uint16_t(cell_hand_down[Type]));
}

// A row of groups (same-level prediction or upsampling with difference),
// the cursor's pointers stepped in registers from group to group.
template <uint16_t Type, level_op Op>
void level_row_sse4(mb_level_context* c, int32_t groups) {
  constexpr cell_form form = level_form(Type, Op);
  static_assert(Op == level_op::predict || Op == level_op::upsample_diff);
  // The filters read rows -4..7 only: the bands at rows -8 and +8 stay unset.
  int16_t* const* from = reads_difference(form) ? c->cell_diff_rows : c->cell_value_rows;
  int16_t* rows[5] = {nullptr, from[1], from[2], from[3], nullptr};
  const int32_t pitch = c->cell_src_pitch;
  if constexpr (Op == level_op::predict) {
    const ptrdiff_t pred_pitch = c->cell_pred_pitch;
    int16_t* out = c->cell_pred_out;
    const int16_t* second = c->cell_second_in[0];
    for (int32_t g = 0; g < groups; ++g) {
      __m128i f[2];
      level_filter_sse4<level_type_filter(Type)>::run(rows, pitch, f);
      write_group_prediction_sse4<form>(out, pred_pitch, second, pitch, f);
      for (int k = 1; k <= 3; ++k) rows[k] += 4;
      out += 4;
      if constexpr (form == cell_form::predict_inter) second += 4;
    }
  } else {
    finer_block o = cursor_finer_block(c);
    uint16_t* finer = c->cell_finer_entry;
    const int32_t stride = c->cell_entry_stride;
    for (int32_t g = 0; g < groups; ++g) {
      __m128i f[2];
      level_filter_sse4<level_type_filter(Type)>::run(rows, pitch, f);
      write_finer_group_sse4<form>(o, f);
      write_finer_group_entries(finer, stride, uint16_t(cell_hand_down[Type]));
      for (int k = 1; k <= 3; ++k) rows[k] += 4;
      for (int h = 0; h < 2; ++h) {
        o.value[h] += 8;
        o.diff[h] += 8;
        o.second[h] += 8;
      }
      finer += 4;
    }
  }
}

}  // namespace

#define VUK_LEVEL_DEFINE(name, type, op) \
  void name##_sse4(mb_level_context* c, uint16_t*) { level_kernel_sse4<type, level_op::op>(c); }
VUK_LEVEL_KERNELS(VUK_LEVEL_DEFINE)
#undef VUK_LEVEL_DEFINE

#define VUK_LEVEL_ROW_DEFINE(name, type, op)                         \
  void name##_sse4(mb_level_context* c, uint16_t*, int32_t groups) { \
    level_row_sse4<type, level_op::op>(c, groups);                   \
  }
VUK_LEVEL_ROWS(VUK_LEVEL_ROW_DEFINE)
#undef VUK_LEVEL_ROW_DEFINE

}  // namespace vuk
