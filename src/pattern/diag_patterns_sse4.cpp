// SIMD DiagR and DiagL writers. Row r of an n-sample level is a window of n
// lanes of the sequence a x (n - 1), c, b x (n - 1): DiagR's starts at lane r,
// DiagL's at lane n - 1 - r, so every row is a byte-aligned shift of the
// same few registers.
#include "pattern/diag_patterns.h"
#include "pattern/node_writer_sse4.h"

namespace vuk {

namespace {

// Eight lanes K .. K + 7 of the registers s0, s1, s2 laid end to end, and s2
// repeated after them.
template <int K>
__m128i lanes8(__m128i s0, __m128i s1, __m128i s2) {
  if constexpr (K == 0)
    return s0;
  else if constexpr (K < 8)
    return _mm_alignr_epi8(s1, s0, 2 * K);
  else if constexpr (K == 8)
    return s1;
  else if constexpr (K < 16)
    return _mm_alignr_epi8(s2, s1, 2 * (K - 8));
  else
    return s2;
}

template <bool Right>
struct diag_rows {
  __m128i a, b;  // broadcast
  int16_t c;

  template <int N, int R>
  row_x16 row() const {
    constexpr int k = Right ? R : N - 1 - R;  // where the window starts
    if constexpr (N == 16) {
      const __m128i tail = _mm_insert_epi16(a, c, 7);  // lanes 8-15: a x 7, c
      return {lanes8<k>(a, tail, b), lanes8<k + 8>(a, tail, b)};
    } else if constexpr (N == 8) {
      return flat_row(lanes8<k>(_mm_insert_epi16(a, c, 7), b, b));
    } else if constexpr (N == 4) {
      // a a a c b b b b, shifted by k lanes.
      return flat_row(_mm_srli_si128(_mm_insert_epi16(_mm_blend_epi16(a, b, 0xF0), c, 3), 2 * k));
    } else {
      // a c b ..., shifted by k lanes.
      return flat_row(_mm_srli_si128(_mm_insert_epi16(_mm_blend_epi16(a, b, 0xFC), c, 1), 2 * k));
    }
  }
};

template <int Mode, int S, pattern_table T>
void diag_writer_sse4(mb_level_context* c, const int16_t* p) {
  const int32_t mid = mean2_up(p[0], p[1]);
  const __m128i a = broadcast_x16(p[0]), b = broadcast_x16(p[1]);
  const int16_t cs = static_cast<int16_t>(mid);
  if constexpr ((Mode & 7) == mode_diag_r)
    write_node_sse4<S, T, Mode>(c, diag_rows<true>{a, b, cs}, mid);
  else
    write_node_sse4<S, T, Mode>(c, diag_rows<false>{a, b, cs}, mid);
}

}  // namespace

#define VUK_DIAG_DEFINE(...) VUK_DEFINE_PATTERN_SSE4(diag_writer_sse4, __VA_ARGS__)
VUK_DIAG_PATTERNS(VUK_DIAG_DEFINE)
#undef VUK_DIAG_DEFINE

}  // namespace vuk
