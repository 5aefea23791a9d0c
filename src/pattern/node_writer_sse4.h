// The frame of every SIMD writer: each level of the node is drawn row by
// row, the mode supplying each row as up to sixteen lanes; the row is stored
// into the pattern plane and combined with the reference row by saturating
// vector arithmetic. Every access is unaligned and exactly as wide as the
// row. Include only from *_sse4.cpp files.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "node_writer_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pattern/node_contract.h"

namespace vuk {
namespace {

// A row of a level: samples 0-7 in lo, 8-15 in hi (rows of 16 only).
struct row_x16 {
  __m128i lo;
  __m128i hi;
};

// v in every lane: one byte shuffle repeating the two bytes of lane 0.
inline __m128i broadcast_x16(int32_t v) {
  return _mm_shuffle_epi8(_mm_cvtsi32_si128(v), _mm_set1_epi16(0x0100));
}

inline row_x16 flat_row(__m128i v) { return {v, v}; }

// Every row the same broadcast value: Rest nodes, and the zero nodes.
struct flat_rows {
  __m128i v;
  template <int N, int R>
  row_x16 row() const {
    return flat_row(v);
  }
};

inline __m128i load2_samples(const int16_t* p) {
  int32_t w;
  std::memcpy(&w, p, sizeof w);
  return _mm_cvtsi32_si128(w);
}

template <int N>
row_x16 load_row(const int16_t* p) {
  if constexpr (N == 16)
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))};
  else if constexpr (N == 8)
    return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()};
  else if constexpr (N == 4)
    return {_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128()};
  else
    return {load2_samples(p), _mm_setzero_si128()};
}

template <int N>
void store_row(int16_t* p, row_x16 v) {
  if constexpr (N == 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v.lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 8), v.hi);
  } else if constexpr (N == 8) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v.lo);
  } else if constexpr (N == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v.lo);
  } else {
    const int32_t w = _mm_cvtsi128_si32(v.lo);
    std::memcpy(p, &w, sizeof w);
  }
}

inline row_x16 add_sat_row(row_x16 a, row_x16 b) {
  return {_mm_adds_epi16(a.lo, b.lo), _mm_adds_epi16(a.hi, b.hi)};
}
inline row_x16 sub_sat_row(row_x16 a, row_x16 b) {
  return {_mm_subs_epi16(a.lo, b.lo), _mm_subs_epi16(a.hi, b.hi)};
}

// One row of N samples at offset `at` of a group: P into the pattern plane,
// and its companion.
template <int N, int S, pattern_table T, int Mode>
void put_row(const node_rows& g, ptrdiff_t at, row_x16 p) {
  constexpr bool inter = is_inter_mode(Mode);
  if constexpr (writes_pattern(T, inter)) store_row<N>(g.pattern + at, p);
  if constexpr (writes_companion(T, inter)) {
    if constexpr (is_zero_node(S, Mode) && !inter) {
      store_row<N>(g.companion + at, flat_row(_mm_setzero_si128()));
    } else {
      const row_x16 r = load_row<N>(g.ref + at);
      if constexpr (is_zero_node(S, Mode))
        store_row<N>(g.companion + at, r);
      else if constexpr (inter)
        store_row<N>(g.companion + at, add_sat_row(r, p));
      else
        store_row<N>(g.companion + at, sub_sat_row(p, r));
    }
  }
}

// The node's entries at every level 0..S, a row of up to eight per store.
template <int S, int Mode>
void write_node_entries_sse4(const mb_level_context* c) {
  for_node_levels<S>([&]<int L>() {
    constexpr int m = 1 << (S - L);
    const __m128i e = _mm_set1_epi16(static_cast<int16_t>(node_entry(S, Mode, L)));
    uint16_t* t = c->block_type_map[L];
    const ptrdiff_t stride = c->entry_stride[L];
    for (int r = 0; r < m; ++r) {
      uint16_t* row = t + r * stride;
      if constexpr (m == 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), e);
      else if constexpr (m == 4)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(row), e);
      else if constexpr (m == 2)
        store_row<2>(reinterpret_cast<int16_t*>(row), flat_row(e));
      else
        *row = node_entry(S, Mode, L);
    }
  });
}

// A whole node. Rows gives row R of a level of N samples per row with
// row<N, R>() (N == 2 is the node's own level); dc is the node's DC.
template <int S, pattern_table T, int Mode, typename Rows>
void write_node_sse4(const mb_level_context* c, const Rows& rows, int32_t dc) {
  for_node_levels<S>([&]<int L>() {
    constexpr int n = node_width(S, L);
    // The group pointers once per level: the stores may alias the context.
    node_rows groups[(n + 3) / 4];
    for (int k = 0; k < (n + 3) / 4; ++k)
      groups[k] = node_group<is_inter_mode(Mode)>(level_group<L>(c, k));
    [&]<int... R>(std::integer_sequence<int, R...>) {
      (put_row<n, S, T, Mode>(groups[R >> 2], (R & 3) * groups[R >> 2].pitch,
                              rows.template row<n, R>()),
       ...);
    }
    (std::make_integer_sequence<int, n>{});
  });
  write_node_dc<S, T, Mode>(c, dc);
  write_node_entries_sse4<S, Mode>(c);
}

}  // namespace

// Defines the SIMD member of a slot as writer<mode, size, table>.
#define VUK_DEFINE_PATTERN_SSE4(writer, word, mode, size_word, size, table)                      \
  void pattern_##word##_##size_word##_##table##_sse4(mb_level_context* c, const int16_t* params, \
                                                     int64_t, int32_t) {                         \
    writer<mode, size, pattern_table::table>(c, params);                                         \
  }

}  // namespace vuk
