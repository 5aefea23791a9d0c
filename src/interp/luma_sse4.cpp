// SIMD luma members: copies and quarter-sample interpolation at every width
// class and case, generated from one row engine templated over width and case.
//
// Arithmetic (it fixes the decoder's predictions bit for bit): a general
// phase sums its eight products exactly in 32 bits and narrows (sum + 128) >> 8
// with signed saturation; the half-sample phase first adds each mirrored pair
// of inputs with 16-bit saturation and weights the four pair sums. Two-pass
// cases run the vertical pass first into a saturated 16-bit intermediate row.
//
// Every load and store is unaligned. Each member reads the rectangle that
// mc_luma_read_extent_sse4 lists for it and writes exactly its block.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "interp/members.h"

// The helpers must melt into each member's straight-line code: an
// out-of-line call would spill every vector it passes.
#define VUK_INLINE [[gnu::always_inline]] inline

namespace vuk {
namespace {

// Calls f(std::integral_constant<int, i>) for i = 0..N-1, unrolled, so that
// vector shifts get their immediate operands.
template <int N, class F>
VUK_INLINE void unroll(F&& f) {
  [&]<int... I>(std::integer_sequence<int, I...>) { (f(std::integral_constant<int, I>{}), ...); }
  (std::make_integer_sequence<int, N>{});
}

VUK_INLINE __m128i load8(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VUK_INLINE __m128i load4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
template <bool Narrow>
VUK_INLINE __m128i load(const int16_t* p) {
  if constexpr (Narrow)
    return load4(p);
  else
    return load8(p);
}

// The tap vectors of one pass. General phase: the four tap-pair vectors of
// luma_qpel_vpairs and the eight taps as one row. Half-sample phase: the pair
// weights (-2, 11) and (-38, 157) four times each, luma_half_taps and the
// window shuffle.
struct taps {
  __m128i pair[4];
  __m128i row;
  __m128i shuffle;
};

template <mc_pass P>
VUK_INLINE taps taps_of(int32_t phase) {
  taps t{};
  if constexpr (P == mc_pass::general) {
    for (int k = 0; k < 4; ++k) t.pair[k] = load8(luma_qpel_vpairs[phase] + 8 * k);
    t.row = load8(luma_qpel_filter[phase]);
  } else if constexpr (P == mc_pass::half) {
    t.row = load8(luma_half_taps);
    t.pair[0] = _mm_shuffle_epi32(t.row, 0x00);
    t.pair[1] = _mm_shuffle_epi32(t.row, 0x55);
    t.shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma_half_shuffle));
  }
  (void)phase;
  return t;
}

// (sum + 128) >> 8 of two vectors of four 32-bit sums, narrowed with signed
// saturation into eight samples.
VUK_INLINE __m128i round_narrow(__m128i lo, __m128i hi) {
  const __m128i r = _mm_set1_epi32(128);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, r), 8),
                         _mm_srai_epi32(_mm_add_epi32(hi, r), 8));
}

// One pass for eight positions: x[k] holds, per lane, the input at offset
// k - 3 from that lane's position (source rows for a vertical pass, shifted
// windows of a row for a horizontal one). Wide = false computes lanes 0..3
// only (lanes 4..7 then repeat them).
template <mc_pass P, bool Wide>
VUK_INLINE __m128i filter8(const __m128i* x, const taps& t) {
  __m128i lo, hi = _mm_setzero_si128();
  if constexpr (P == mc_pass::half) {
    const __m128i p0 = _mm_adds_epi16(x[0], x[7]), p1 = _mm_adds_epi16(x[1], x[6]);
    const __m128i p2 = _mm_adds_epi16(x[2], x[5]), p3 = _mm_adds_epi16(x[3], x[4]);
    lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(p0, p1), t.pair[0]),
                       _mm_madd_epi16(_mm_unpacklo_epi16(p2, p3), t.pair[1]));
    if constexpr (Wide)
      hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(p0, p1), t.pair[0]),
                         _mm_madd_epi16(_mm_unpackhi_epi16(p2, p3), t.pair[1]));
  } else {
    __m128i l[4], h[4];
    for (int k = 0; k < 4; ++k) {
      l[k] = _mm_madd_epi16(_mm_unpacklo_epi16(x[2 * k], x[2 * k + 1]), t.pair[k]);
      if constexpr (Wide)
        h[k] = _mm_madd_epi16(_mm_unpackhi_epi16(x[2 * k], x[2 * k + 1]), t.pair[k]);
    }
    lo = _mm_add_epi32(_mm_add_epi32(l[0], l[1]), _mm_add_epi32(l[2], l[3]));
    if constexpr (Wide) hi = _mm_add_epi32(_mm_add_epi32(h[0], h[1]), _mm_add_epi32(h[2], h[3]));
  }
  return round_narrow(lo, Wide ? hi : lo);
}

// Horizontal pass for the eight positions whose windows start in lane 0 of a:
// a and b hold 16 consecutive inputs, the position's input at offset -3 first.
template <mc_pass P, bool Wide>
VUK_INLINE __m128i hfilter(__m128i a, __m128i b, const taps& t) {
  if constexpr (P == mc_pass::half) {
    __m128i x[8];
    unroll<8>([&](auto k) { x[k] = _mm_alignr_epi8(b, a, 2 * decltype(k)::value); });
    return filter8<P, Wide>(x, t);
  } else {
    // Seen as 32-bit lanes, the inputs shifted by 2k samples hold the tap
    // pair k of the even positions, shifted by 2k + 1 those of the odd ones:
    // no interleaving needed.
    __m128i even = _mm_setzero_si128(), odd = _mm_setzero_si128();
    unroll<4>([&](auto k) {
      constexpr int shift = 4 * decltype(k)::value;
      even = _mm_add_epi32(even, _mm_madd_epi16(_mm_alignr_epi8(b, a, shift), t.pair[k]));
      odd = _mm_add_epi32(odd, _mm_madd_epi16(_mm_alignr_epi8(b, a, shift + 2), t.pair[k]));
    });
    // Positions 0, 2, 4, 6, 1, 3, 5, 7 back into order.
    const __m128i order = _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    return _mm_shuffle_epi8(round_narrow(even, odd), order);
  }
}

// Horizontal pass of one position per row from its 8-input window w[r]; the
// result of row r is in lane r.
template <mc_pass P, int R>
VUK_INLINE __m128i hfilter_single(const __m128i* w, const taps& t) {
  __m128i s;
  if constexpr (P == mc_pass::half) {
    // Pair sums P0..P3 in lanes 0..3 of each window, two windows side by side.
    const __m128i a = _mm_adds_epi16(w[0], _mm_shuffle_epi8(w[0], t.shuffle));
    const __m128i b = _mm_adds_epi16(w[R - 1], _mm_shuffle_epi8(w[R - 1], t.shuffle));
    const __m128i m = _mm_madd_epi16(_mm_unpacklo_epi64(a, b), t.row);
    s = _mm_hadd_epi32(m, m);
  } else {
    const __m128i m = _mm_hadd_epi32(_mm_madd_epi16(w[0], t.row), _mm_madd_epi16(w[R - 1], t.row));
    s = _mm_hadd_epi32(m, m);
  }
  return round_narrow(s, s);
}

// Which vectors a member loads per row: `groups` runs of 8 samples from
// column `first` on, the last one only 4 samples when `narrow_last`.
struct layout {
  int first;
  int groups;
  bool narrow_last;
};

constexpr layout layout_of(int w, int c) {
  if (mc_case_passes(c).horizontal == mc_pass::none) {
    switch (w) {
      case 16:
        return {0, 2, false};
      case 9:
        return {0, 2, true};
      case 8:
      case 5:
        return {0, 1, false};
      default:
        return {0, 1, true};
    }
  }
  switch (w) {
    // Two passes at the width 16 cover the intermediate columns -4..19.
    case 16:
      return {mc_case_passes(c).vertical == mc_pass::none ? -3 : -4, 3, false};
    case 9:
    case 8:
      return {-3, 2, false};
    default:
      return {-3, 2, true};
  }
}

// The rectangle the loads of layout_of cover (copies read exactly the block).
constexpr mc_read_extent extent_of(int w, int c) {
  if (c == mc_copy) return {0, 0, 0, 0};
  const layout l = layout_of(w, c);
  const int last = l.first + 8 * l.groups - (l.narrow_last ? 4 : 0) - 1;
  const bool v = mc_case_passes(c).vertical != mc_pass::none;
  return {int8_t(-l.first), int8_t(last - (w - 1)), int8_t(v ? 3 : 0), int8_t(v ? 4 : 0)};
}

constexpr bool extents_match_the_table() {
  for (int r = 0; r < mc_luma_class_count; ++r)
    for (int c = 0; c < mc_case_count; ++c) {
      const mc_read_extent a = extent_of(mc_luma_width[r], c), b = mc_luma_read_extent_sse4[r][c];
      if (a.left != b.left || a.right != b.right || a.above != b.above || a.below != b.below)
        return false;
    }
  return true;
}
static_assert(extents_match_the_table(), "the loads must stay inside the published read extents");

VUK_INLINE void store2(int16_t* d, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(d, &x, sizeof x);
}

// Stores one row of W samples: lo holds columns 0..7, hi columns 8.. .
template <int W>
VUK_INLINE void store_row(int16_t* d, __m128i lo, __m128i hi) {
  if constexpr (W == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 8), hi);
  } else if constexpr (W == 9) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
    d[8] = static_cast<int16_t>(_mm_extract_epi16(hi, 0));
  } else if constexpr (W == 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), lo);
  } else if constexpr (W == 5) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo);
    d[4] = static_cast<int16_t>(_mm_extract_epi16(lo, 4));
  } else if constexpr (W == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo);
  } else if constexpr (W == 3) {
    store2(d, lo);
    d[2] = static_cast<int16_t>(_mm_extract_epi16(lo, 2));
  } else {
    static_assert(W == 2);
    store2(d, lo);
  }
}

// Copies one row of W samples, reading exactly those.
template <int W>
VUK_INLINE void copy_row(const int16_t* s, int16_t* d) {
  if constexpr (W == 16)
    store_row<W>(d, load8(s), load8(s + 8));
  else if constexpr (W == 9)
    store_row<W>(d, load8(s), _mm_cvtsi32_si128(s[8]));
  else if constexpr (W == 8)
    store_row<W>(d, load8(s), load8(s));
  else if constexpr (W == 5)
    store_row<W>(d, _mm_insert_epi16(load4(s), s[4], 4), _mm_setzero_si128());
  else
    store_row<W>(d, load4(s), _mm_setzero_si128());
}

// Produces R (1 or 2) rows of the block. A vertical pass loads the R + 7
// source rows of the group once for both output rows.
template <int W, int Case, int R>
VUK_INLINE void filter_rows(const int16_t* src, int16_t* dst, ptrdiff_t ss, ptrdiff_t ds,
                            [[maybe_unused]] const taps& ht, [[maybe_unused]] const taps& vt) {
  constexpr mc_pass h = mc_case_passes(Case).horizontal, v = mc_case_passes(Case).vertical;
  if constexpr (Case == mc_copy) {
    for (int r = 0; r < R; ++r) copy_row<W>(src + r * ss, dst + r * ds);
    return;
  } else {
    constexpr layout lay = layout_of(W, Case);
    // Per output row: the source row (one-pass horizontal), the intermediate
    // row (two passes) or the output itself (vertical only), by group.
    __m128i g[R][3];
    unroll<lay.groups>([&](auto i) {
      constexpr bool narrow = lay.narrow_last && decltype(i)::value == lay.groups - 1;
      const int16_t* s = src + lay.first + 8 * decltype(i)::value;
      if constexpr (v == mc_pass::none) {
        for (int r = 0; r < R; ++r) g[r][i] = load<narrow>(s + r * ss);
      } else {
        __m128i x[R + 7];
        for (int k = 0; k < R + 7; ++k) x[k] = load<narrow>(s + (k - 3) * ss);
        for (int r = 0; r < R; ++r) g[r][i] = filter8<v, !narrow>(x + r, vt);
      }
    });
    __m128i ninth = _mm_setzero_si128();
    if constexpr (W == 9 && h != mc_pass::none) {
      const __m128i w[2] = {g[0][1], g[R - 1][1]};  // windows of column 8
      ninth = hfilter_single<h, R>(w, ht);
    }
    for (int r = 0; r < R; ++r) {
      __m128i lo, hi = _mm_setzero_si128();
      if constexpr (h == mc_pass::none) {
        lo = g[r][0];
        if constexpr (W == 9 || W == 16) hi = g[r][1];
      } else if constexpr (W == 16) {
        __m128i a = g[r][0], b = g[r][1], c = g[r][2];
        if constexpr (lay.first == -4) {
          // Windows start at column -3: drop the intermediate of column -4.
          a = _mm_alignr_epi8(g[r][1], g[r][0], 2);
          b = _mm_alignr_epi8(g[r][2], g[r][1], 2);
          c = _mm_srli_si128(g[r][2], 2);
        }
        lo = hfilter<h, true>(a, b, ht);
        hi = hfilter<h, true>(b, c, ht);
      } else {
        lo = hfilter<h, (W >= 5)>(g[r][0], g[r][1], ht);
        if constexpr (W == 9) hi = r == 0 ? ninth : _mm_srli_si128(ninth, 2);
      }
      store_row<W>(dst + r * ds, lo, hi);
    }
  }
}

// One member: rows in pairs, then the odd last row. Any height >= 1 gives
// exactly `height` rows.
template <int W, int Case>
void luma_member(const int16_t* src, int16_t* dst, int32_t src_stride, int32_t dst_stride,
                 int32_t mx, int32_t my, int32_t height) {
  const taps ht = taps_of<mc_case_passes(Case).horizontal>(mx),
             vt = taps_of<mc_case_passes(Case).vertical>(my);
  const ptrdiff_t ss = src_stride, ds = dst_stride;
  for (int32_t pairs = height >> 1; pairs > 0; --pairs) {
    filter_rows<W, Case, 2>(src, dst, ss, ds, ht, vt);
    src += 2 * ss;
    dst += 2 * ds;
  }
  if (height > 0 && (height & 1)) filter_rows<W, Case, 1>(src, dst, ss, ds, ht, vt);
}

}  // namespace

VUK_MC_LUMA_CLASSES(VUK_MC_DEFINE_CLASS, sse4)

}  // namespace vuk
