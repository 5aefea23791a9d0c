// SIMD chroma members (SSE4.1 / SSSE3): both chroma planes per call, eight
// 16-bit samples or four 32-bit sums per vector, unaligned loads and stores.
//
// Every sum is exact in 32 bits; a general pass narrows (sum + 32) >> 6 with
// signed saturation, a half-sample pass adds each mirrored pair with 16-bit
// saturation and weights the pair sums with chroma_half_taps. Two-pass cases
// run the vertical pass first into a saturated 16-bit intermediate that lives
// in registers for the current row pair only. The source columns and rows each
// member reads are listed in mc_chroma_read_extent_sse4 (interp.h).
#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "interp/members.h"

namespace vuk {

namespace {

using v128 = __m128i;

inline v128 load8(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const v128*>(p)); }
inline v128 load4(const int16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const v128*>(p)); }
template <class T>
inline v128 table_row(const T* row) {
  return _mm_load_si128(reinterpret_cast<const v128*>(row));
}

// Stores lanes 0..W-1 of v as one destination row.
template <int W>
inline void store_row(int16_t* d, v128 v) {
  if constexpr (W == 8) {
    _mm_storeu_si128(reinterpret_cast<v128*>(d), v);
  } else if constexpr (W >= 4) {
    _mm_storel_epi64(reinterpret_cast<v128*>(d), v);
    if constexpr (W == 5) d[4] = static_cast<int16_t>(_mm_extract_epi16(v, 4));
  } else {
    const int32_t two = _mm_cvtsi128_si32(v);
    std::memcpy(d, &two, sizeof two);
    if constexpr (W == 3) d[2] = static_cast<int16_t>(_mm_extract_epi16(v, 2));
  }
}

// (sum + 32) >> 6 in four 32-bit lanes.
inline v128 round6(v128 s) { return _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(32)), 6); }
// Two groups of four sums to eight samples, saturated to 16 bits.
inline v128 narrow(v128 lo, v128 hi) { return _mm_packs_epi32(round6(lo), round6(hi)); }

// The tap vectors of one call, (t0, t1) and (t2, t3) pairs from
// chroma_epel_vpairs; only those of the call's general passes are loaded.
struct taps {
  v128 v01, v23;  // phase my, for the vertical pass
  v128 h01, h23;  // phase mx, for the horizontal pass
};

template <int Case>
inline taps load_taps(int32_t mx, int32_t my) {
  taps t{};
  if constexpr (mc_case_passes(Case).vertical == mc_pass::general) {
    t.v01 = table_row(chroma_epel_vpairs[my]);
    t.v23 = table_row(chroma_epel_vpairs[my] + 8);
  }
  if constexpr (mc_case_passes(Case).horizontal == mc_pass::general) {
    t.h01 = table_row(chroma_epel_vpairs[mx]);
    t.h23 = table_row(chroma_epel_vpairs[mx] + 8);
  }
  return t;
}

// 36 * inner - 4 * outer from interleaved (outer, inner) pair sums.
inline v128 half_weights(v128 pairs) { return _mm_madd_epi16(pairs, table_row(chroma_half_taps)); }

// Sums of a vertical pass over rows a, b, c, d (rows r - 1 .. r + 2), one
// column per lane: lo for lanes 0..3, hi for lanes 4..7 when Wide.
struct sums {
  v128 lo, hi;
};

template <mc_pass P, bool Wide>
inline sums vertical(v128 a, v128 b, v128 c, v128 d, const taps& t) {
  sums s{};
  if constexpr (P == mc_pass::half) {
    const v128 outer = _mm_adds_epi16(a, d), inner = _mm_adds_epi16(b, c);
    s.lo = half_weights(_mm_unpacklo_epi16(outer, inner));
    if constexpr (Wide) s.hi = half_weights(_mm_unpackhi_epi16(outer, inner));
  } else {
    s.lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), t.v01),
                         _mm_madd_epi16(_mm_unpacklo_epi16(c, d), t.v23));
    if constexpr (Wide)
      s.hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), t.v01),
                           _mm_madd_epi16(_mm_unpackhi_epi16(c, d), t.v23));
  }
  return s;
}

// Byte shuffle that sets samples I and J of four windows side by side: 32-bit
// lane k takes the 16-bit lanes Sk + I and Sk + J.
template <int I, int J, int S0, int S1, int S2, int S3>
inline v128 window_pairs(v128 s) {
  alignas(16) static constexpr uint8_t mask[16] = {
      2 * (S0 + I), 2 * (S0 + I) + 1, 2 * (S0 + J), 2 * (S0 + J) + 1,
      2 * (S1 + I), 2 * (S1 + I) + 1, 2 * (S1 + J), 2 * (S1 + J) + 1,
      2 * (S2 + I), 2 * (S2 + I) + 1, 2 * (S2 + J), 2 * (S2 + J) + 1,
      2 * (S3 + I), 2 * (S3 + I) + 1, 2 * (S3 + J), 2 * (S3 + J) + 1};
  return _mm_shuffle_epi8(s, table_row(mask));
}

// Sums of four outputs whose windows (samples -1, 0, +1, +2 of the output)
// start at lanes S0..S3 of s: general, the pairs (-1, 0) and (+1, +2)
// weighted with the tap pairs; half, the outer and inner pair sums, each
// saturated, weighted with 36 and -4.
template <mc_pass P, int S0, int S1, int S2, int S3>
inline v128 horizontal4(v128 s, const taps& t) {
  const v128 first = window_pairs<0, 1, S0, S1, S2, S3>(s);
  if constexpr (P == mc_pass::general)
    return _mm_add_epi32(_mm_madd_epi16(first, t.h01),
                         _mm_madd_epi16(window_pairs<2, 3, S0, S1, S2, S3>(s), t.h23));
  else
    return half_weights(_mm_adds_epi16(first, window_pairs<3, 2, S0, S1, S2, S3>(s)));
}

// Sums of the four outputs whose windows start at lanes O .. O + 3 (lanes
// O .. O + 6 are read).
template <mc_pass P, int O>
inline v128 horizontal_group(v128 s, const taps& t) {
  return horizontal4<P, O, O + 1, O + 2, O + 3>(s, t);
}

// Sums of the fifth output (window at lanes 4..7) of rows y and z, in lanes 0
// and 1.
template <mc_pass P>
inline v128 horizontal_fifth(v128 y, v128 z, const taps& t) {
  return horizontal4<P, 0, 4, 0, 4>(_mm_unpackhi_epi64(y, z), t);
}

// The horizontal pass of R rows. Width 8: outputs 0..3 have their windows at
// lanes OLo.. of lo[r], outputs 4..7 at lanes OHi.. of hi[r]. Narrower widths:
// outputs 0..3 at lanes 0.. of lo[r], the fifth output at lanes 4..7.
template <int W, mc_pass P, int OLo, int OHi, int R>
inline void horizontal_rows(const v128 (&lo)[R], const v128 (&hi)[R], const taps& t,
                            v128 (&out)[R]) {
  if constexpr (W == 8) {
    for (int r = 0; r < R; ++r)
      out[r] = narrow(horizontal_group<P, OLo>(lo[r], t), horizontal_group<P, OHi>(hi[r], t));
  } else if constexpr (W == 5) {
    const v128 fifth = round6(horizontal_fifth<P>(lo[0], lo[R - 1], t));
    for (int r = 0; r < R; ++r)
      out[r] = _mm_packs_epi32(round6(horizontal_group<P, 0>(lo[r], t)),
                               r == 0 ? fifth : _mm_srli_si128(fifth, 4));
  } else {
    const v128 both =
        narrow(horizontal_group<P, 0>(lo[0], t), horizontal_group<P, 0>(lo[R - 1], t));
    out[0] = both;
    if constexpr (R == 2) out[1] = _mm_unpackhi_epi64(both, both);
  }
}

// The vertical pass of R rows over source vectors rows[0 .. R + 2] (rows
// -1 .. R + 1), to R rows of saturated 16-bit samples. Wide: eight columns a
// row, else four (lanes 4..7 of the results are then not meaningful).
template <mc_pass P, bool Wide, int R>
inline void vertical_rows(const v128 (&rows)[R + 3], const taps& t, v128 (&out)[R]) {
  sums s[R];
  for (int r = 0; r < R; ++r)
    s[r] = vertical<P, Wide>(rows[r], rows[r + 1], rows[r + 2], rows[r + 3], t);
  if constexpr (Wide) {
    for (int r = 0; r < R; ++r) out[r] = narrow(s[r].lo, s[r].hi);
  } else {
    const v128 both = narrow(s[0].lo, s[R - 1].lo);
    out[0] = both;
    if constexpr (R == 2) out[1] = _mm_srli_si128(both, 8);
  }
}

// R rows (1 or 2) of one plane: loads, passes and stores.
template <int W, int Case, int R>
inline void plane_rows(const int16_t* src, int16_t* dst, ptrdiff_t ss, ptrdiff_t ds,
                       const taps& t) {
  constexpr mc_pass h = mc_case_passes(Case).horizontal, v = mc_case_passes(Case).vertical;
  v128 out[R];
  if constexpr (v == mc_pass::none && h == mc_pass::none) {
    for (int r = 0; r < R; ++r) {
      const int16_t* s = src + r * ss;
      if constexpr (W == 8)
        out[r] = load8(s);
      else if constexpr (W == 5)
        out[r] = _mm_insert_epi16(load4(s), s[4], 4);
      else
        out[r] = load4(s);
    }
  } else if constexpr (v == mc_pass::none) {
    // Width 8 loads columns -1..6 and 2..9; the others columns -1..6.
    v128 lo[R], hi[R];
    for (int r = 0; r < R; ++r) {
      lo[r] = load8(src + r * ss - 1);
      hi[r] = W == 8 ? load8(src + r * ss + 2) : lo[r];
    }
    horizontal_rows<W, h, 0, 1, R>(lo, hi, t, out);
  } else if constexpr (h == mc_pass::none) {
    // Columns 0..7 for widths 8 and 5, columns 0..3 for the others.
    constexpr bool wide = W >= 5;
    v128 rows[R + 3];
    for (int k = 0; k < R + 3; ++k) {
      const int16_t* s = src + (k - 1) * ss;
      rows[k] = wide ? load8(s) : load4(s);
    }
    vertical_rows<v, wide, R>(rows, t, out);
  } else if constexpr (W == 8) {
    // Intermediate columns -2..5 and 6..9; outputs 0..3 take their windows
    // from lane 1 of the first, outputs 4..7 from columns 3..9 joined.
    v128 a[R + 3], b[R + 3], ia[R], ib[R], joined[R];
    for (int k = 0; k < R + 3; ++k) {
      a[k] = load8(src + (k - 1) * ss - 2);
      b[k] = load4(src + (k - 1) * ss + 6);
    }
    vertical_rows<v, true, R>(a, t, ia);
    vertical_rows<v, false, R>(b, t, ib);
    for (int r = 0; r < R; ++r) joined[r] = _mm_alignr_epi8(ib[r], ia[r], 10);
    horizontal_rows<8, h, 1, 0, R>(ia, joined, t, out);
  } else {
    // Intermediate columns -1..6.
    v128 rows[R + 3], mid[R];
    for (int k = 0; k < R + 3; ++k) rows[k] = load8(src + (k - 1) * ss - 1);
    vertical_rows<v, true, R>(rows, t, mid);
    horizontal_rows<W, h, 0, 0, R>(mid, mid, t, out);
  }
  for (int r = 0; r < R; ++r) store_row<W>(dst + r * ds, out[r]);
}

// One member: row pairs (Cr, then Cb), then the odd last row; any height >= 1.
template <int W, int Case>
inline void chroma_member(const int16_t* src_cr, int16_t* dst_cr, const int16_t* src_cb,
                          int16_t* dst_cb, int32_t src_stride, int32_t dst_stride, int32_t mx,
                          int32_t my, int32_t height) {
  const taps t = load_taps<Case>(mx, my);
  const ptrdiff_t ss = src_stride, ds = dst_stride;
  ptrdiff_t y = 0;
  for (int32_t pairs = height >> 1; pairs > 0; --pairs, y += 2) {
    plane_rows<W, Case, 2>(src_cr + y * ss, dst_cr + y * ds, ss, ds, t);
    plane_rows<W, Case, 2>(src_cb + y * ss, dst_cb + y * ds, ss, ds, t);
  }
  if (height > 0 && (height & 1)) {
    plane_rows<W, Case, 1>(src_cr + y * ss, dst_cr + y * ds, ss, ds, t);
    plane_rows<W, Case, 1>(src_cb + y * ss, dst_cb + y * ds, ss, ds, t);
  }
}

}  // namespace

VUK_MC_CHROMA_CLASSES(VUK_MC_DEFINE_CLASS, sse4)

}  // namespace vuk
