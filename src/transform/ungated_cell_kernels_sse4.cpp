// SIMD members of the ungated cell filters. A cell's four results travel in
// "cell lanes": row 0 of the cell in lanes 0-1, row 1 in lanes 4-5; the other
// lanes carry neighbouring samples that no store keeps.
#include <algorithm>
#include <iterator>
#include <utility>

#include "transform/cell_forms_sse4.h"
#include "transform/ungated_cell_kernels.h"

namespace vuk {

namespace {

// Source rows r and r + 1, four samples each from column x: lanes 0-3 and 4-7.
inline __m128i load_row_pair(int16_t* const rows[5], int32_t pitch, int r, int x) {
  return _mm_unpacklo_epi64(load4_x16(cell_source_row(rows, pitch, r) + x),
                            load4_x16(cell_source_row(rows, pitch, r + 1) + x));
}

// Moves both halves K samples left: lane i takes lane i + K of its half.
template <int K>
inline __m128i skip_x16(__m128i v) {
  if constexpr (K == 0)
    return v;
  else
    return _mm_srli_epi64(v, 16 * K);
}

// The same across two registers that hold eight samples of each of two rows:
// `low` has samples 0-3 of the first row in lanes 0-3 and of the second row in
// lanes 4-7, `high` samples 4-7 likewise.
template <int K>
inline __m128i skip_across_x16(__m128i low, __m128i high) {
  if constexpr (K == 0)
    return low;
  else if constexpr (K == 4)
    return high;
  else
    return _mm_or_si128(_mm_srli_epi64(low, 16 * K), _mm_slli_epi64(high, 64 - 16 * K));
}

// ---------------------------------------------------------------------------
// DiagR (Mirror 1) and DiagL (Mirror -1).

// The source columns that the taps of row offset dr reach (each tap position
// serves both columns of the cell).
template <int Mirror>
constexpr std::pair<int, int> diag_row_columns(int dr) {
  int lo = 99, hi = -99;
  auto take = [&](int r, int dc) {
    if (r != dr) return;
    lo = std::min(lo, Mirror * dc);
    hi = std::max(hi, Mirror * dc + 1);
  };
  for (int dc = -1; dc <= 1; ++dc) take(0, dc);
  for (const diag_tap& t : diag_r_pair_taps) {
    take(t.dr, t.dc);
    take(-t.dr, -t.dc);
  }
  return {lo, hi};
}

// The first of the four columns loaded for row offset dr: they cover the
// row's taps and stay within columns -4..5.
template <int Mirror>
constexpr int diag_load_column(int dr) {
  return std::min(diag_row_columns<Mirror>(dr).first, 2);
}

template <int Mirror>
constexpr bool diag_loads_cover_taps() {
  for (int dr = -4; dr <= 4; ++dr) {
    const auto [lo, hi] = diag_row_columns<Mirror>(dr);
    const int x = diag_load_column<Mirror>(dr);
    if (lo < x || hi > x + 3 || x < -4 || x + 3 > 5) return false;
  }
  return true;
}
static_assert(diag_loads_cover_taps<1>() && diag_loads_cover_taps<-1>());

// Rows T - 4 .. T + 5 of the cell at row T as nine row pairs (T + dr,
// T + dr + 1), dr = -4..4, four columns each.
template <int Mirror, int T>
struct diag_window {
  __m128i pairs[9];

  template <size_t... R>
  diag_window(int16_t* const rows[5], int32_t pitch, std::index_sequence<R...>)
      : pairs{load_row_pair(rows, pitch, T + int(R) - 4, diag_load_column<Mirror>(int(R) - 4))...} {
  }

  // The samples at (dr, dc) from both cell rows and columns, in cell lanes.
  template <int Dr, int Dc>
  __m128i at() const {
    return skip_x16<Mirror * Dc - diag_load_column<Mirror>(Dr)>(pairs[Dr + 4]);
  }

  template <int Dr, int Dc>
  __m128i pair_sum() const {
    return add_sat16_x8(at<Dr, Dc>(), at<-Dr, -Dc>());
  }
};

template <int Mirror, int T, size_t... I>
__m128i diag_filter_sse4(int16_t* const rows[5], int32_t pitch, std::index_sequence<I...>) {
  const diag_window<Mirror, T> w(rows, pitch, std::make_index_sequence<9>{});
  const __m128i terms[] = {
      w.template at<0, 0>(), w.template at<0, -1>(), w.template at<0, 1>(),
      w.template pair_sum<diag_r_pair_taps[I].dr, diag_r_pair_taps[I].dc>()...};
  constexpr int32_t weights[] = {diag_centre_tap, diag_side_tap, diag_side_tap,
                                 diag_r_pair_taps[I].w...};
  static_assert(std::size(terms) % 2 == 0);
  acc32_x8 acc = acc32_start(128);
  for (size_t k = 0; k < std::size(terms); k += 2)
    acc32_add2(acc, terms[k], weights[k], terms[k + 1], weights[k + 1]);
  return acc32_finish_sat16(acc, 8);
}

// ---------------------------------------------------------------------------
// The five-tap level filter at the cell's samples.

template <int T>
__m128i level5_filter_sse4(int16_t* const rows[5], int32_t pitch) {
  // Rows T - 2 .. T + 3, columns -2..5; the vertical stage of each cell row
  // fills its eight lanes, of which columns -2..3 are used.
  __m128i src[6];
  for (int k = 0; k < 6; ++k)
    src[k] = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(cell_source_row(rows, pitch, T - 2 + k) - 2));
  __m128i v[2];
  for (int j = 0; j < 2; ++j) {
    const __m128i below[2] = {src[j + 1], src[j]};
    const __m128i above[2] = {src[j + 3], src[j + 4]};
    v[j] = sym_filter_sat16_x8(src[j + 2], below, above, level_taps5, 32, 6);
  }
  // Columns -2..1 and 2..5 of both rows; skip_across_x16<K> puts column
  // c + K - 2 in the cell lane of output column c.
  const __m128i low = _mm_unpacklo_epi64(v[0], v[1]);
  const __m128i high = _mm_unpackhi_epi64(v[0], v[1]);
  const __m128i below[2] = {skip_across_x16<1>(low, high), skip_across_x16<0>(low, high)};
  const __m128i above[2] = {skip_across_x16<3>(low, high), skip_across_x16<4>(low, high)};
  return sym_filter_sat16_x8(skip_across_x16<2>(low, high), below, above, level_taps5, 128, 8);
}

template <ungated_filter F, cell_form M, int Half>
void ungated_kernel_sse4(mb_level_context* c) {
  int16_t* const* rows = reads_difference(M) ? c->cell_diff_rows : c->cell_value_rows;
  __m128i y;
  if constexpr (F == ungated_filter::level5)
    y = level5_filter_sse4<2 * Half>(rows, c->cell_src_pitch);
  else
    y = diag_filter_sse4<diag_mirror(F), 2 * Half>(rows, c->cell_src_pitch,
                                                   std::make_index_sequence<9>{});
  // Cell lanes 0-1 and 4-5 to row order in lanes 0-3.
  write_cell_form_sse4<M, Half>(c, _mm_shuffle_epi32(y, _MM_SHUFFLE(3, 1, 2, 0)),
                                uint16_t(cell_hand_down[ungated_cell_type(F, M)]));
}

}  // namespace

#define VUK_UNGATED_DEFINE(name, filter, form, half)                       \
  void name##_sse4(mb_level_context* c, uint16_t*) {                       \
    ungated_kernel_sse4<ungated_filter::filter, cell_form::form, half>(c); \
  }
VUK_UNGATED_KERNELS(VUK_UNGATED_DEFINE)
#undef VUK_UNGATED_DEFINE

}  // namespace vuk
