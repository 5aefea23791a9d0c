// The edge blend rule on eight lines at once, one line per 16-bit lane, and
// the loads that put lines into lanes. Include this header only from
// *_sse4.cpp files: its functions carry SSE4.1 and SSSE3 instructions.
//
// A vector holds one position along every line of a lane group (f[j], g[j],
// o[j] as in edge_blend_rule.h). Horizontal edges load one row per position;
// vertical edges load the rows of the lines and transpose them, and transpose
// the results back before storing. The arithmetic is the saturating rule of
// edge_blend_rule.h, step for step; the levels are lane masks.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "edge_blend_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <smmintrin.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "predict/edge_blend_rule.h"

namespace vuk {

// Calls fn(std::integral_constant<int, i>) for i = 0..N-1.
template <int N, typename Fn>
static inline void blend_unroll(Fn fn) {
  [&]<int... I>(std::integer_sequence<int, I...>) { (fn(std::integral_constant<int, I>{}), ...); }
  (std::make_integer_sequence<int, N>{});
}

// One correction term in every lane; exact, as blend_terms_fit_16_bits says.
template <int Level, int K>
static inline __m128i blend_correction_x8(__m128i own, __m128i other, __m128i s) {
  constexpr blend_term t = blend_terms[Level][K];
  __m128i acc = _mm_set1_epi16(t.round);
  auto add = [&acc](__m128i v, int16_t w) {
    if (w == 1)
      acc = _mm_adds_epi16(acc, v);
    else if (w != 0)
      acc = _mm_adds_epi16(acc, _mm_mullo_epi16(v, _mm_set1_epi16(w)));
  };
  add(own, t.own);
  if constexpr (t.own_half != 0) add(_mm_srai_epi16(own, 1), t.own_half);
  add(other, t.other);
  add(s, t.sum);
  if constexpr (t.sum_quarter != 0) add(_mm_srai_epi16(s, 2), t.sum_quarter);
  return _mm_srai_epi16(acc, t.shift);
}

template <int Size, int K>
static inline __m128i blend_level_term_x8(const __m128i* masks, __m128i own, __m128i other,
                                          __m128i s) {
  __m128i c = blend_correction_x8<0, K>(own, other, s);
  blend_unroll<blend_levels(Size) - 1>([&](auto l) {
    constexpr int level = decltype(l)::value + 1;
    c = _mm_blendv_epi8(c, blend_correction_x8<level, K>(own, other, s), masks[level]);
  });
  return c;
}

// Blends the lines in the lanes: f[0..R] and g[0..R] in, o[0..2R-1] out.
template <int Size>
static inline void blend_lanes(const __m128i* f, const __m128i* g, __m128i* o) {
  constexpr int R = blend_reach(Size);
  if constexpr (Size == 2) {
    const __m128i u = _mm_subs_epi16(g[0], f[0]);
    const __m128i w = _mm_subs_epi16(f[1], g[1]);
    const __m128i s4 = _mm_slli_epi16(_mm_subs_epi16(w, u), 2);
    const __m128i u3 = _mm_adds_epi16(u, _mm_adds_epi16(u, u));
    const __m128i w3 = _mm_adds_epi16(w, _mm_adds_epi16(w, w));
    const __m128i round = _mm_set1_epi16(16);
    const __m128i mp = _mm_srai_epi16(_mm_adds_epi16(_mm_subs_epi16(s4, u3), round), 5);
    const __m128i mq = _mm_srai_epi16(_mm_adds_epi16(_mm_adds_epi16(w3, s4), round), 5);
    o[0] = _mm_subs_epi16(f[0], mp);
    o[1] = _mm_adds_epi16(g[1], mq);
  } else {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pp0 = f[R - 1], pq0 = f[R], qp0 = g[0], qq0 = g[1];
    __m128i t = _mm_max_epi16(_mm_max_epi16(pp0, qq0), zero);
    t = _mm_min_epi16(_mm_srai_epi16(t, 1), _mm_set1_epi16(blend_edge_limit_cap));
    const __m128i neg_t = _mm_sub_epi16(zero, t);
    const __m128i dp = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(pp0, qp0), neg_t), t);
    const __m128i dq = _mm_min_epi16(_mm_max_epi16(_mm_subs_epi16(pq0, qq0), neg_t), t);
    const __m128i s = _mm_adds_epi16(dp, dq), a = _mm_abs_epi16(s);
    const __m128i near = _mm_adds_epi16(a, _mm_adds_epi16(a, a));
    const __m128i mid = _mm_srai_epi16(_mm_adds_epi16(near, _mm_set1_epi16(8)), 4);
    const __m128i far = _mm_srai_epi16(
        _mm_adds_epi16(_mm_adds_epi16(_mm_slli_epi16(a, 3), a), _mm_set1_epi16(32)), 6);
    // |second difference| <= bound, the magnitude read unsigned.
    auto smooth = [](__m128i prev, __m128i centre, __m128i next, __m128i bound) {
      const __m128i mag =
          _mm_abs_epi16(_mm_subs_epi16(_mm_adds_epi16(prev, next), _mm_adds_epi16(centre, centre)));
      return _mm_cmpeq_epi16(_mm_min_epu16(mag, bound), mag);
    };
    auto level_masks = [&](auto within, __m128i* m) {
      m[1] = within(0, near);
      if constexpr (Size == 16) {
        m[2] = _mm_and_si128(within(0, mid), within(2, mid));
        m[3] = _mm_and_si128(m[2], _mm_and_si128(within(4, far), within(6, far)));
      } else if constexpr (Size == 8) {
        m[2] = _mm_and_si128(within(0, far), within(2, far));
      }
    };
    __m128i mp[4], mq[4];
    level_masks(
        [&](int k, __m128i bound) { return smooth(f[R - k], f[R - 1 - k], f[R - 2 - k], bound); },
        mp);
    level_masks([&](int k, __m128i bound) { return smooth(g[k], g[k + 1], g[k + 2], bound); }, mq);
    blend_unroll<R>([&](auto kc) {
      constexpr int k = decltype(kc)::value;
      o[R - 1 - k] = _mm_subs_epi16(f[R - 1 - k], blend_level_term_x8<Size, k>(mp, dp, dq, s));
      o[R + k] = _mm_adds_epi16(g[1 + k], blend_level_term_x8<Size, k>(mq, dq, dp, s));
    });
  }
}

// ---------------------------------------------------------------------------
// Lines into lanes and back.

static inline __m128i blend_load8(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
static inline __m128i blend_load4(const int16_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
static inline void blend_store8(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
static inline void blend_store4(int16_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
static inline void blend_store2(int16_t* p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, sizeof x);
}

// out[j] = sample j of every row, row r in lane r.
static inline void blend_transpose8x8(const __m128i* in, __m128i* out) {
  const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]), a1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]), a3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]), a5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]), a7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  out[0] = _mm_unpacklo_epi64(b0, b4);
  out[1] = _mm_unpackhi_epi64(b0, b4);
  out[2] = _mm_unpacklo_epi64(b1, b5);
  out[3] = _mm_unpackhi_epi64(b1, b5);
  out[4] = _mm_unpacklo_epi64(b2, b6);
  out[5] = _mm_unpackhi_epi64(b2, b6);
  out[6] = _mm_unpacklo_epi64(b3, b7);
  out[7] = _mm_unpackhi_epi64(b3, b7);
}

// Lines of up to two planes in the lanes of one vector: Width lanes per
// plane, plane k from lane k * Width, of which lines 0..Lines-1 are blended.
// Lanes without a line carry zeros or samples that no store keeps.
template <int Size, edge_dir D, int Width, int Planes, int Lines>
struct blend_lane_group {
  static constexpr int R = blend_reach(Size);
  static constexpr int lead = second_lead(Size, D);
  static_assert(Width * Planes <= 8 && Lines <= Width);
  static_assert(D == edge_dir::vertical || Lines == Width);

  // Horizontal edges: one row of every plane at offset `at`.
  static __m128i load_row(const int16_t* const* p, ptrdiff_t at) {
    if constexpr (Width == 8) {
      return blend_load8(p[0] + at);
    } else if constexpr (Width == 4) {
      if constexpr (Planes == 1) return blend_load4(p[0] + at);
      return _mm_unpacklo_epi64(blend_load4(p[0] + at), blend_load4(p[1] + at));
    } else {
      static_assert(Width == 2 && Planes == 2);
      return _mm_unpacklo_epi32(blend_load4(p[0] + at), blend_load4(p[1] + at));
    }
  }

  static void store_row(int16_t* const* d, ptrdiff_t at, __m128i v) {
    if constexpr (Width == 8) {
      blend_store8(d[0] + at, v);
    } else if constexpr (Width == 4) {
      blend_store4(d[0] + at, v);
      if constexpr (Planes == 2) blend_store4(d[1] + at, _mm_unpackhi_epi64(v, v));
    } else {
      blend_store2(d[0] + at, v);
      blend_store2(d[1] + at, _mm_srli_si128(v, 4));
    }
  }

  // Vertical edges: the lines' rows, transposed; lanes without a line read
  // nothing.
  static void load_columns(const int16_t* const* p, int32_t stride, __m128i* col) {
    __m128i rows[8];
    blend_unroll<8>([&](auto lane) {
      constexpr int l = decltype(lane)::value, plane = l / Width, r = l % Width;
      if constexpr (plane < Planes && r < Lines) {
        const int16_t* row = p[plane] + ptrdiff_t(r) * stride;
        rows[l] = simd_row_samples(Size) == 8 ? blend_load8(row) : blend_load4(row);
      } else {
        rows[l] = _mm_setzero_si128();
      }
    });
    blend_transpose8x8(rows, col);
    if constexpr (Size == 16) {
      // The ninth column, beyond the rows' vectors.
      col[8] = _mm_setzero_si128();
      blend_unroll<Lines>([&](auto lane) {
        constexpr int r = decltype(lane)::value;
        col[8] = _mm_insert_epi16(col[8], p[0][ptrdiff_t(r) * stride + 8], r);
      });
    }
  }

  static void store_columns(int16_t* const* d, int32_t stride, const __m128i* col) {
    auto each_row = [&](auto fn) {
      blend_unroll<8>([&](auto lane) {
        constexpr int l = decltype(lane)::value, plane = l / Width, r = l % Width;
        if constexpr (plane < Planes && r < Lines) fn(lane, d[plane] + ptrdiff_t(r) * stride);
      });
    };
    __m128i rows[8];
    if constexpr (Size == 2) {
      const __m128i pairs = _mm_unpacklo_epi16(col[0], col[1]);
      each_row([&](auto lane, int16_t* row) {
        const int32_t x = _mm_extract_epi32(pairs, decltype(lane)::value);
        std::memcpy(row, &x, sizeof x);
      });
    } else if constexpr (Size == 4) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i cols[8] = {col[0], col[1], col[2], col[3], zero, zero, zero, zero};
      blend_transpose8x8(cols, rows);
      each_row([&](auto lane, int16_t* row) { blend_store4(row, rows[decltype(lane)::value]); });
    } else {
      for (int half = 0; half < Size / 8; ++half) {
        blend_transpose8x8(col + 8 * half, rows);
        each_row([&](auto lane, int16_t* row) {
          blend_store8(row + 8 * half, rows[decltype(lane)::value]);
        });
      }
    }
  }

  static void run(const int16_t* const* p, const int16_t* const* q, int16_t* const* dst,
                  int32_t p_stride, int32_t q_stride, int32_t dst_stride) {
    __m128i f[R + 1 > 8 ? R + 1 : 8], g[R + 1 > 8 ? R + 1 : 8], o[2 * R];
    if constexpr (D == edge_dir::horizontal) {
      for (int j = 0; j <= R; ++j) {
        f[j] = load_row(p, ptrdiff_t(j) * p_stride);
        g[j] = load_row(q, ptrdiff_t(lead + j) * q_stride);
      }
      blend_lanes<Size>(f, g, o);
      for (int j = 0; j < 2 * R; ++j) store_row(dst, ptrdiff_t(j) * dst_stride, o[j]);
    } else {
      load_columns(p, p_stride, f);
      load_columns(q, q_stride, g);
      blend_lanes<Size>(f, g, o);
      store_columns(dst, dst_stride, o);
    }
  }
};

}  // namespace vuk
