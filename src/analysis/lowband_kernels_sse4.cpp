// SIMD members of the low-band kernels: the lines of a cell or group side by
// side, one per 16-bit lane (the row members transpose their rows first).
// Pair sums saturate in 16 bits as the portable twins' sat16 does, the
// filters sum in 32 bits, and the correction test runs on all lines at once.
#include <smmintrin.h>

#include <array>
#include <cstring>

#include "analysis/lowband_kernels.h"

namespace vuk {

namespace {

// c1 x a + c2 x b in the 32-bit lanes of the low four lines.
__m128i taps(__m128i a, int16_t c1, __m128i b, int16_t c2) {
  const auto packed = static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(c2)) << 16) |
                                           static_cast<uint16_t>(c1));
  return _mm_madd_epi16(_mm_unpacklo_epi16(a, b), _mm_set1_epi32(packed));
}

// sat16(|sat16(a - b)|).
__m128i abs_step(__m128i a, __m128i b) {
  return _mm_min_epu16(_mm_abs_epi16(_mm_subs_epi16(a, b)), _mm_set1_epi16(0x7FFF));
}

// The line's result from its main and correction sums: the correction drops
// where a quarter of an outer step exceeds the inner step plus the margin.
__m128i finish(__m128i main, __m128i corr, __m128i far_before, __m128i near_before,
               __m128i centre, __m128i near_after, __m128i far_after, int16_t margin) {
  const __m128i m = _mm_set1_epi16(margin);
  const __m128i before = _mm_cmpgt_epi16(_mm_srli_epi16(abs_step(far_before, near_before), 2),
                                         _mm_adds_epi16(abs_step(near_before, centre), m));
  const __m128i after = _mm_cmpgt_epi16(_mm_srli_epi16(abs_step(near_after, far_after), 2),
                                        _mm_adds_epi16(abs_step(centre, near_after), m));
  const __m128i drop = _mm_or_si128(before, after);
  corr = _mm_andnot_si128(_mm_unpacklo_epi16(drop, drop), corr);
  const __m128i sum = _mm_add_epi32(_mm_add_epi32(main, corr), _mm_set1_epi32(128));
  const __m128i r = _mm_srai_epi32(sum, 8);
  return _mm_packs_epi32(r, r);
}

// s points at s(0) of lines whose samples run from s(-4) to s(5).
__m128i lowband_two(const __m128i* s) {
  const auto P = [s](int i, int j) { return _mm_adds_epi16(s[i], s[j]); };
  const __m128i zero = _mm_setzero_si128();
  const __m128i main = _mm_add_epi32(taps(P(0, 1), 115, P(-1, 2), 32), taps(P(-2, 3), -19, zero, 0));
  const __m128i corr = _mm_add_epi32(taps(P(-4, 5), 6, P(-3, 4), -9), taps(P(-1, 2), 3, zero, 0));
  return finish(main, corr, P(-4, -3), P(-2, -1), P(0, 1), P(2, 3), P(4, 5), lowband_two_margin);
}

// s points at s(0) of lines whose samples run from s(-8) to s(11).
__m128i lowband_four(const __m128i* s) {
  const auto P = [s](int i, int j) { return _mm_adds_epi16(s[i], s[j]); };
  const auto Q = [&](int i) { return _mm_adds_epi16(P(i, i + 1), P(i + 2, i + 3)); };
  const __m128i zero = _mm_setzero_si128();
  const __m128i main =
      _mm_add_epi32(_mm_add_epi32(taps(P(1, 2), 63, P(0, 3), 49), taps(P(-1, 4), 28, P(-2, 5), 7)),
                    taps(P(-3, 6), -9, P(-4, 7), -10));
  const __m128i corr =
      _mm_add_epi32(_mm_add_epi32(taps(P(-8, 11), 2, P(-7, 10), 4), taps(P(-6, 9), -3, P(-5, 8), -6)),
                    taps(P(-3, 6), 3, zero, 0));
  return finish(main, corr, Q(-8), Q(-4), Q(0), Q(4), Q(8), lowband_four_margin);
}

// Row r (from first_row) of the bands.
const int16_t* band_row(int16_t* const* bands, ptrdiff_t pitch, int k) {
  return bands[k >> 2] + (k & 3) * pitch;
}

// Columns 0..N-1 of the line's rows, one line per lane.
template <int N>
void load_columns(int16_t* const* bands, ptrdiff_t pitch, __m128i* s, int length) {
  for (int k = 0; k < length; ++k) {
    const int16_t* row = band_row(bands, pitch, k);
    if constexpr (N == 2) {
      int32_t two;
      std::memcpy(&two, row, 4);
      s[k] = _mm_cvtsi32_si128(two);
    } else {
      s[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row));
    }
  }
}

void store_values(int16_t* values, __m128i v, int n) {
  if (n == 2) {
    const int32_t two = _mm_cvtsi128_si32(v);
    std::memcpy(values, &two, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(values), v);
  }
}

// Two rows of eight samples each into s[0..7], line (row) per lane.
void transpose_two(__m128i r0, __m128i r1, __m128i* s) {
  const __m128i lo = _mm_unpacklo_epi16(r0, r1), hi = _mm_unpackhi_epi16(r0, r1);
  s[0] = lo;
  s[1] = _mm_srli_si128(lo, 4);
  s[2] = _mm_srli_si128(lo, 8);
  s[3] = _mm_srli_si128(lo, 12);
  s[4] = hi;
  s[5] = _mm_srli_si128(hi, 4);
  s[6] = _mm_srli_si128(hi, 8);
  s[7] = _mm_srli_si128(hi, 12);
}

// Four rows of `count` (4 or 8) samples each into s[0..count-1].
void transpose_four(const __m128i* r, __m128i* s, int count) {
  const __m128i a = _mm_unpacklo_epi16(r[0], r[1]), b = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i pairs[4] = {_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b),
                            _mm_unpacklo_epi32(_mm_unpackhi_epi16(r[0], r[1]),
                                               _mm_unpackhi_epi16(r[2], r[3])),
                            _mm_unpackhi_epi32(_mm_unpackhi_epi16(r[0], r[1]),
                                               _mm_unpackhi_epi16(r[2], r[3]))};
  for (int k = 0; k < count; k += 2) {
    s[k] = pairs[k / 2];
    s[k + 1] = _mm_srli_si128(pairs[k / 2], 8);
  }
}

__m128i load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i load4(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

// A window's weights in rows of sixteen: columns -4..3, then 4 and 5 and six
// zeros, so that each row takes one full and one two-sample load.
using padded_weights = std::array<std::array<int16_t, 16>, 10>;

constexpr padded_weights padded(const window_weights& w) {
  padded_weights p{};
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) p[i][j] = w[i][j];
  return p;
}

alignas(16) constexpr padded_weights diag_padded[4] = {padded(diag_window[0]), padded(diag_window[1]),
                                                       padded(diag_window[2]), padded(diag_window[3])};

// Both values of a diagonal estimator: the products summed in pairs and then
// across lanes, all in 32 bits that wrap as the portable sums do (a pair of
// -32768 x -32768 products gives 2^31 wrapped, the same modulo 2^32).
void diag_values(int16_t* const* bands, ptrdiff_t pitch, int16_t* out, int a, int b) {
  __m128i sa = _mm_setzero_si128(), sb = _mm_setzero_si128();
  for (int i = 0; i < 10; ++i) {
    const int16_t* row = bands[i >> 2] + (i & 3) * pitch - 4;
    int32_t tail;
    std::memcpy(&tail, row + 8, 4);
    const __m128i head = load8(row), last = _mm_cvtsi32_si128(tail);
    const auto* wa = reinterpret_cast<const __m128i*>(diag_padded[a][i].data());
    const auto* wb = reinterpret_cast<const __m128i*>(diag_padded[b][i].data());
    sa = _mm_add_epi32(sa, _mm_add_epi32(_mm_madd_epi16(head, _mm_load_si128(wa)),
                                         _mm_madd_epi16(last, _mm_load_si128(wa + 1))));
    sb = _mm_add_epi32(sb, _mm_add_epi32(_mm_madd_epi16(head, _mm_load_si128(wb)),
                                         _mm_madd_epi16(last, _mm_load_si128(wb + 1))));
  }
  // Lanes 0, 1: the two sums.
  __m128i sums = _mm_hadd_epi32(sa, sb);
  sums = _mm_hadd_epi32(sums, sums);
  const __m128i r = _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(16384)), 15);
  store_values(out, _mm_packs_epi32(r, r), 2);
}

}  // namespace

void lowband_two_cols_sse4(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  __m128i s[10];
  load_columns<2>(bands, pitch, s, 10);
  store_values(values, lowband_two(s + 4), 2);
}

void lowband_four_cols_sse4(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  __m128i s[20];
  load_columns<4>(bands, pitch, s, 20);
  store_values(values, lowband_four(s + 8), 4);
}

// Rows 0 and 1 of the middle band, columns -4..5.
void lowband_two_rows_sse4(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  const int16_t* r0 = bands[1] - 4;
  const int16_t* r1 = r0 + pitch;
  __m128i s[10];
  __m128i tail[8];
  int32_t t0, t1;
  std::memcpy(&t0, r0 + 8, 4);
  std::memcpy(&t1, r1 + 8, 4);
  transpose_two(load8(r0), load8(r1), s);
  transpose_two(_mm_cvtsi32_si128(t0), _mm_cvtsi32_si128(t1), tail);
  s[8] = tail[0];
  s[9] = tail[1];
  store_values(values, lowband_two(s + 4), 2);
}

void lowband_diag_r_sse4(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  diag_values(bands, pitch, values, diag_rc, diag_flip_both);
}

void lowband_diag_l_sse4(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  diag_values(bands, pitch, values, diag_flip_rows, diag_flip_cols);
}

// Rows 0..3 of the middle band, columns -8..11.
void lowband_four_rows_sse4(int16_t* const* bands, ptrdiff_t pitch, int16_t* values) {
  const int16_t* row = bands[2] - 8;
  __m128i s[20];
  for (int part = 0; part < 3; ++part) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i) {
      const int16_t* p = row + i * pitch + 8 * part;
      r[i] = part < 2 ? load8(p) : load4(p);
    }
    transpose_four(r, s + 8 * part, part < 2 ? 8 : 4);
  }
  store_values(values, lowband_four(s + 8), 4);
}

}  // namespace vuk
