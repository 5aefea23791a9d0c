// The SIMD group kernels. One core filters four lines at once: s[k + 8] holds
// sample k (-8..11) of the four lines in lanes 0-3. Vert4 loads the lines as
// the group's columns (one source row per register); Gor4 transposes the
// group's four rows into that layout and transposes its results back. The
// core evaluates two positions per register (lanes 0-3 position p, lanes 4-7
// position p + 1) and the edge test of both sides in one register (lanes 0-3
// backward, 4-7 forward); the test's lane mask removes the correction's terms
// where the short taps are chosen, so both outcomes cost the same.
#include "transform/cell_forms_sse4.h"
#include "transform/group_kernels.h"

namespace vuk {

namespace {

using group_lines = __m128i[20];

// The correction that group_taps9 lacks at distances 1..8.
constexpr int32_t group_correction(int k) {
  return group_taps17.dist[k - 1] - (k <= 4 ? group_taps9.dist[k - 1] : 0);
}

template <group_dir D>
inline __m128i group_short_taps_mask(const group_lines& s) {
  // Sample `back` of each line in lanes 0-3 and sample `fwd` in lanes 4-7.
  auto both = [&s](int back, int fwd) { return _mm_unpacklo_epi64(s[back + 8], s[fwd + 8]); };
  __m128i near, far;
  if constexpr (D == group_dir::vert4) {
    const __m128i adjacent = add_sat16_x8(
        add_sat16_x8(add_sat16_x8(both(-4, 7), both(-3, 6)), both(-2, 5)), both(-1, 4));
    const __m128i far_quad = add_sat16_x8(
        add_sat16_x8(add_sat16_x8(both(-8, 11), both(-7, 10)), both(-6, 9)), both(-5, 8));
    far = sub_sat16_x8(far_quad, adjacent);
    near = sub_sat16_x8(
        sub_sat16_x8(sub_sat16_x8(sub_sat16_x8(adjacent, both(3, 0)), both(2, 1)), both(1, 3)),
        both(0, 2));
  } else {
    auto quad = [&both](int b0, int b1, int b2, int b3, int f0, int f1, int f2, int f3) {
      return add_sat16_x8(add_sat16_x8(both(b0, f0), both(b1, f1)),
                          add_sat16_x8(both(b2, f2), both(b3, f3)));
    };
    const __m128i adjacent = quad(-1, -2, -3, -4, 4, 5, 6, 7);
    const __m128i far_quad = quad(-5, -6, -7, -8, 8, 9, 10, 11);
    const __m128i own = quad(0, 1, 2, 3, 0, 1, 2, 3);
    far = sub_sat16_x8(adjacent, far_quad);
    near = add_sat16_x8(sub_sat16_x8(_mm_setzero_si128(), adjacent), own);
  }
  // far >> 1 is at most 16384, a positive signed lane; near + 384 wraps.
  const __m128i limit = _mm_add_epi16(mag16_x8(near), _mm_set1_epi16(group_edge_threshold));
  return _mm_cmpgt_epi16(_mm_srli_epi16(mag16_x8(far), 1), limit);
}

// Positions 2h and 2h + 1 of the four lines: out[h], lanes 0-3 and 4-7.
template <group_dir D>
inline void group_filter_core(const group_lines& s, __m128i (&out)[2]) {
  const __m128i short_taps = group_short_taps_mask<D>(s);
  // Sample k of each line for position 2h in lanes 0-3, sample k + 1 in 4-7.
  auto at = [&s](int k) { return _mm_unpacklo_epi64(s[k + 8], s[k + 9]); };
  for (int h = 0; h < 2; ++h) {
    const __m128i drop = h == 0 ? _mm_unpacklo_epi64(short_taps, short_taps)
                                : _mm_unpackhi_epi64(short_taps, short_taps);
    const int p = 2 * h;
    __m128i pair[9];
    for (int k = 1; k <= 8; ++k) pair[k] = add_sat16_x8(at(p - k), at(p + k));
    auto corr = [&](int k) { return _mm_andnot_si128(drop, pair[k]); };
    acc32_x8 acc = acc32_start(64);
    acc32_add2(acc, at(p), group_taps9.centre, pair[1], group_taps9.dist[0]);
    acc32_add2(acc, pair[2], group_taps9.dist[1], pair[3], group_taps9.dist[2]);
    acc32_add2(acc, pair[4], group_taps9.dist[3], corr(2), group_correction(2));
    acc32_add2(acc, corr(3), group_correction(3), corr(4), group_correction(4));
    acc32_add2(acc, corr(5), group_correction(5), corr(6), group_correction(6));
    acc32_add2(acc, corr(7), group_correction(7), corr(8), group_correction(8));
    out[h] = acc32_finish_sat16(acc, 7);
  }
}
static_assert(group_correction(1) == 0, "distance 1 carries no correction");

// Columns c..c+7 of four rows as four registers of two columns each (column c
// + 2i in lanes 0-3 of out[i], c + 2i + 1 in lanes 4-7).
inline void transpose_rows(__m128i r0, __m128i r1, __m128i r2, __m128i r3, __m128i (&out)[4]) {
  const __m128i a = _mm_unpacklo_epi16(r0, r1), b = _mm_unpacklo_epi16(r2, r3);
  const __m128i c = _mm_unpackhi_epi16(r0, r1), d = _mm_unpackhi_epi16(r2, r3);
  out[0] = _mm_unpacklo_epi32(a, b);
  out[1] = _mm_unpackhi_epi32(a, b);
  out[2] = _mm_unpacklo_epi32(c, d);
  out[3] = _mm_unpackhi_epi32(c, d);
}

template <group_dir D>
inline void group_filter_sse4(int16_t* const rows[5], int32_t pitch, __m128i (&f)[2]) {
  group_lines s;
  if constexpr (D == group_dir::vert4) {
    for (int k = -8; k < 12; ++k) s[k + 8] = load4_x16(cell_source_row(rows, pitch, k));
    group_filter_core<D>(s, f);
  } else {
    const int16_t* row[4];
    for (int i = 0; i < 4; ++i) row[i] = cell_source_row(rows, pitch, i);
    // Columns -8..-1, 0..7 and 8..11 (the upper half of the last block unused).
    for (int block = 0; block < 3; ++block) {
      __m128i r[4];
      for (int i = 0; i < 4; ++i)
        r[i] = block < 2 ? load8_x16(row[i] - 8 + 8 * block) : load4_x16(row[i] + 8);
      __m128i cols[4];
      transpose_rows(r[0], r[1], r[2], r[3], cols);
      for (int i = 0; i < (block < 2 ? 4 : 2); ++i) {
        s[8 * block + 2 * i] = cols[i];
        s[8 * block + 2 * i + 1] = _mm_unpackhi_epi64(cols[i], cols[i]);
      }
    }
    __m128i by_column[2];  // columns 0-1 and 2-3, each column's four rows
    group_filter_core<D>(s, by_column);
    const __m128i a = _mm_unpacklo_epi16(by_column[0], by_column[1]);
    const __m128i b = _mm_unpackhi_epi16(by_column[0], by_column[1]);
    f[0] = _mm_unpacklo_epi16(a, b);
    f[1] = _mm_unpackhi_epi16(a, b);
  }
}

template <group_dir D, cell_form M>
void group_kernel_sse4(mb_level_context* c) {
  __m128i f[2];
  group_filter_sse4<D>(reads_difference(M) ? c->cell_diff_rows : c->cell_value_rows,
                       c->cell_src_pitch, f);
  write_group_form_sse4<M>(c, f, uint16_t(cell_hand_down[group_member_type(D, M)]));
}

}  // namespace

#define VUK_GROUP_DEFINE(name, dir, form)                  \
  void name##_sse4(mb_level_context* c, uint16_t*) {       \
    group_kernel_sse4<group_dir::dir, cell_form::form>(c); \
  }
VUK_GROUP_KERNELS(VUK_GROUP_DEFINE)
#undef VUK_GROUP_DEFINE

}  // namespace vuk
