// The SIMD gated cell filters: the lines of a cell's outputs in vector lanes,
// the correction's products removed by the gate's lane mask, so both outcomes
// of the gate cost the same.
#include "transform/gated_cell_kernels.h"
#include "transform/cell_forms_sse4.h"

namespace vuk {

namespace {

template <int I>
inline __m128i broadcast32(__m128i v) {
  return _mm_shuffle_epi32(v, I * 0x55);
}

// The correction: edge_taps9 less edge_taps5.
constexpr int32_t corr_centre = edge_taps9.centre - edge_taps5.centre;
constexpr int32_t corr_dist(int k) { return edge_taps9.dist[k] - (k < 2 ? edge_taps5.dist[k] : 0); }

// The edge filter in the low four lanes (the high four come out undefined).
// x[k] holds, in each lane, the sample k - 4 steps from the first sample of
// that lane's pair on its line; `second` marks the lanes whose output is the
// pair's second sample.
[[gnu::always_inline]] inline __m128i cell_edge_filter_x4(const __m128i (&x)[10], __m128i second,
                                                       int16_t threshold, int32_t round,
                                                       int shift) {
  __m128i centred[9];  // centred[k + 4]: the sample k steps from the lane's output
  for (int k = 0; k < 9; ++k) centred[k] = _mm_blendv_epi8(x[k], x[k + 1], second);
  __m128i pair[4];
  for (int k = 1; k <= 4; ++k) pair[k - 1] = add_sat16_x8(centred[4 - k], centred[4 + k]);

  const __m128i own = add_sat16_x8(x[4], x[5]);
  const __m128i adjacent =
      _mm_blendv_epi8(add_sat16_x8(x[2], x[3]), add_sat16_x8(x[6], x[7]), second);
  const __m128i far_pair =
      _mm_blendv_epi8(add_sat16_x8(x[0], x[1]), add_sat16_x8(x[8], x[9]), second);
  const __m128i near = mag16_x8(sub_wrap16_x8(own, adjacent));
  const __m128i far = mag16_x8(sub_wrap16_x8(adjacent, far_pair));
  // Unsigned 16-bit lanes: (3 * far) >> 2 = far - ceil(far / 4) for far <= 32768,
  // and near + threshold stays below 65536.
  const __m128i far34 =
      _mm_sub_epi16(far, _mm_srli_epi16(_mm_add_epi16(far, _mm_set1_epi16(3)), 2));
  const __m128i bound = _mm_add_epi16(near, _mm_set1_epi16(threshold));
  const __m128i keep = _mm_cmpeq_epi16(_mm_subs_epu16(far34, bound), _mm_setzero_si128());

  acc32_x8 acc = acc32_start(round);
  const auto add2 = [&acc](__m128i a, int32_t ta, __m128i b, int32_t tb) {
    const __m128i taps = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(tb) << 16) | (static_cast<uint32_t>(ta) & 0xFFFF)));
    acc.lo = _mm_add_epi32(acc.lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps));
  };
  add2(centred[4], edge_taps5.centre, pair[0], edge_taps5.dist[0]);
  add2(pair[1], edge_taps5.dist[1], _mm_and_si128(pair[3], keep), corr_dist(3));
  add2(_mm_and_si128(centred[4], keep), corr_centre, _mm_and_si128(pair[0], keep), corr_dist(0));
  add2(_mm_and_si128(pair[1], keep), corr_dist(1), _mm_and_si128(pair[2], keep), corr_dist(2));
  acc.hi = acc.lo;
  return acc32_finish_sat16(acc, shift);
}

// Lanes 2, 3, 6 and 7: the second output of a pair in the 4-lane layouts below.
inline __m128i second_of_pairs() { return _mm_set_epi16(-1, -1, 0, 0, -1, -1, 0, 0); }

// Two rows a and b as lines along the rows: lo holds columns -4..3, the low
// half of hi columns 2..5; x[k] holds (a, b) at column k - 4 in every lane pair.
void row_pair_lines(__m128i lo_a, __m128i lo_b, __m128i hi_a, __m128i hi_b, __m128i (&x)[10]) {
  const __m128i left = _mm_unpacklo_epi16(lo_a, lo_b);
  const __m128i middle = _mm_unpackhi_epi16(lo_a, lo_b);
  const __m128i right = _mm_unpacklo_epi16(hi_a, hi_b);
  x[0] = broadcast32<0>(left);
  x[1] = broadcast32<1>(left);
  x[2] = broadcast32<2>(left);
  x[3] = broadcast32<3>(left);
  x[4] = broadcast32<0>(middle);
  x[5] = broadcast32<1>(middle);
  x[6] = broadcast32<2>(middle);
  x[7] = broadcast32<3>(middle);
  x[8] = broadcast32<2>(right);
  x[9] = broadcast32<3>(right);
}

// The edge filter along two rows a and b: lanes (a 0, b 0, a 1, b 1) back in
// row order (a 0, a 1, b 0, b 1).
__m128i row_pair_filter(__m128i lo_a, __m128i lo_b, __m128i hi_a, __m128i hi_b, int16_t threshold,
                        int32_t round, int shift) {
  __m128i x[10];
  row_pair_lines(lo_a, lo_b, hi_a, hi_b, x);
  const __m128i y = cell_edge_filter_x4(x, second_of_pairs(), threshold, round, shift);
  return _mm_shufflelo_epi16(y, _MM_SHUFFLE(3, 1, 2, 0));
}

// The filter at the four samples of the cell whose first row is t, in lanes
// 0-3 in row order.
template <gated_filter F>
__m128i gated_filter_x4(int16_t* const rows[5], int32_t pitch, int t) {
  auto row = [&](int r) { return cell_source_row(rows, pitch, r); };
  if constexpr (F == gated_filter::vert) {
    // Every lane pair holds columns 0 and 1 of one row.
    __m128i x[10];
    for (int k = 0; k < 10; ++k) x[k] = broadcast32<0>(load2_x16(row(t - 4 + k)));
    return cell_edge_filter_x4(x, second_of_pairs(), gate_threshold, 64, 7);
  } else if constexpr (F == gated_filter::gor) {
    return row_pair_filter(load8_x16(row(t) - 4), load8_x16(row(t + 1) - 4), load4_x16(row(t) + 2),
                           load4_x16(row(t + 1) + 2), gate_threshold, 64, 7);
  } else {
    // Column stage at rows t and t + 1. Only the cell's own columns 0 and 1
    // may take the correction, so columns -4..5 take the plain filter ...
    __m128i p[6], q[6];
    for (int k = 0; k < 6; ++k) {
      p[k] = load8_x16(row(t - 2 + k) - 4);
      q[k] = load4_x16(row(t - 2 + k) + 2);
    }
    const __m128i below_t[2] = {p[1], p[0]}, above_t[2] = {p[3], p[4]};
    const __m128i below_u[2] = {p[2], p[1]}, above_u[2] = {p[4], p[5]};
    __m128i v0 = sym_filter_sat16_x8(p[2], below_t, above_t, edge_taps5, 32, 6);
    __m128i v1 = sym_filter_sat16_x8(p[3], below_u, above_u, edge_taps5, 32, 6);
    auto rows_k = [&](int k) { return _mm_unpacklo_epi64(q[k], q[k + 1]); };
    const __m128i below[2] = {rows_k(1), rows_k(0)};
    const __m128i above[2] = {rows_k(3), rows_k(4)};
    const __m128i v_right = sym_filter_sat16_x8(rows_k(2), below, above, edge_taps5, 32, 6);
    // ... and columns 0 and 1 the edge filter, rows t and t + 1 in lanes
    // 0-1 and 2-3, which go to lanes 4 and 5 of their rows.
    __m128i x[10];
    for (int k = 0; k < 10; ++k) x[k] = broadcast32<0>(load2_x16(row(t - 4 + k)));
    const __m128i own = cell_edge_filter_x4(x, second_of_pairs(), gate_threshold, 32, 6);
    v0 = _mm_blend_epi16(v0, _mm_slli_si128(own, 8), 0x30);
    v1 = _mm_blend_epi16(v1, _mm_slli_si128(own, 4), 0x30);
    return row_pair_filter(v0, v1, v_right, _mm_srli_si128(v_right, 8), gate_threshold_rest_rows,
                           128, 8);
  }
}

template <gated_filter F, int Half, cell_form M>
void gated_kernel_sse4(mb_level_context* c) {
  constexpr int t = 2 * Half;
  __m128i y = gated_filter_x4<F>(reads_difference(M) ? c->cell_diff_rows : c->cell_value_rows,
                                 c->cell_src_pitch, t);
  const uint16_t type =
      gated_filter_type(F) + (M == cell_form::upsample_diff_inter ? cell_rest_inter : 0);
  write_cell_form_sse4<M, Half>(c, y, uint16_t(cell_hand_down[type]));
}

}  // namespace

#define VUK_GATED_DEFINE(name, filter, form, half)                     \
  void name##_sse4(mb_level_context* c, uint16_t*) {                   \
    gated_kernel_sse4<gated_filter::filter, half, cell_form::form>(c); \
  }
VUK_GATED_KERNELS(VUK_GATED_DEFINE)
#undef VUK_GATED_DEFINE

}  // namespace vuk
