// SIMD Vert4 and Gor4 writers: a Vert4 row is the four parameters, each
// repeated once, twice or four times; a Gor4 row is one parameter broadcast
// by a byte shuffle; the own level's pair means are scalar.
#include "pattern/node_writer_sse4.h"
#include "pattern/stripe_patterns.h"

namespace vuk {

namespace {

// Lane K of v in every lane.
template <int K>
__m128i broadcast_lane(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set1_epi16(static_cast<int16_t>(((2 * K + 1) << 8) | (2 * K))));
}

struct stripe_pair {
  int32_t a, b;  // (p0 + p1 + 1) >> 1 and (p2 + p3 + 1) >> 1
  explicit stripe_pair(const int16_t* p) : a(mean2_up(p[0], p[1])), b(mean2_up(p[2], p[3])) {}
  int32_t dc() const { return mean2_up(a, b); }
};

struct vert4_rows {
  __m128i p;     // p0 p1 p2 p3 in lanes 0-3
  __m128i pair;  // a b in lanes 0-1

  template <int N, int R>
  row_x16 row() const {
    if constexpr (N == 16) {
      const __m128i twice = _mm_unpacklo_epi16(p, p);
      return {_mm_unpacklo_epi32(twice, twice), _mm_unpackhi_epi32(twice, twice)};
    } else if constexpr (N == 8) {
      return flat_row(_mm_unpacklo_epi16(p, p));
    } else if constexpr (N == 4) {
      return flat_row(p);
    } else {
      return flat_row(pair);
    }
  }
};

struct gor4_rows {
  __m128i p;     // p0 p1 p2 p3 in lanes 0-3
  __m128i pair;  // a b in lanes 0-1

  template <int N, int R>
  row_x16 row() const {
    if constexpr (N == 2)
      return flat_row(broadcast_lane<R>(pair));
    else
      return flat_row(broadcast_lane<R / (N / 4)>(p));
  }
};

template <int Mode, int S, pattern_table T>
void stripe_writer_sse4(mb_level_context* c, const int16_t* p) {
  if constexpr (is_zero_node(S, Mode)) {
    write_node_sse4<S, T, Mode>(c, flat_rows{_mm_setzero_si128()}, 0);
  } else {
    const stripe_pair m(p);
    const __m128i params = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    const __m128i pair = _mm_unpacklo_epi16(_mm_cvtsi32_si128(m.a), _mm_cvtsi32_si128(m.b));
    if constexpr ((Mode & 7) == mode_vert4)
      write_node_sse4<S, T, Mode>(c, vert4_rows{params, pair}, m.dc());
    else
      write_node_sse4<S, T, Mode>(c, gor4_rows{params, pair}, m.dc());
  }
}

}  // namespace

#define VUK_STRIPE_DEFINE(...) VUK_DEFINE_PATTERN_SSE4(stripe_writer_sse4, __VA_ARGS__)
// The shared member is defined with the portable ones.
#define VUK_STRIPE_SKIP_SHARED(...)
VUK_STRIPE_PATTERNS(VUK_STRIPE_DEFINE, VUK_STRIPE_SKIP_SHARED)
#undef VUK_STRIPE_SKIP_SHARED
#undef VUK_STRIPE_DEFINE

}  // namespace vuk
