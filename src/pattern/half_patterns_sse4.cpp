// SIMD Vert and Gor writers: rows from the two broadcast parameters.
#include "pattern/half_patterns.h"
#include "pattern/node_writer_sse4.h"

namespace vuk {

namespace {

// Each row: N / 2 lanes of p0, then N / 2 of p1.
struct vert_rows {
  __m128i p0, p1;
  template <int N, int R>
  row_x16 row() const {
    if constexpr (N == 16)
      return {p0, p1};
    else if constexpr (N == 8)
      return flat_row(_mm_unpacklo_epi64(p0, p1));
    else if constexpr (N == 4)
      return flat_row(_mm_unpacklo_epi32(p0, p1));
    else
      return flat_row(_mm_unpacklo_epi16(p0, p1));
  }
};

// Rows 0 .. N / 2 - 1 all p0, the others all p1.
struct gor_rows {
  __m128i p0, p1;
  template <int N, int R>
  row_x16 row() const {
    return flat_row(R < N / 2 ? p0 : p1);
  }
};

template <int Mode, int S, pattern_table T>
void half_writer_sse4(mb_level_context* c, const int16_t* p) {
  const __m128i p0 = broadcast_x16(p[0]), p1 = broadcast_x16(p[1]);
  const int32_t dc = mean2_up(p[0], p[1]);
  if constexpr ((Mode & 7) == mode_vert)
    write_node_sse4<S, T, Mode>(c, vert_rows{p0, p1}, dc);
  else
    write_node_sse4<S, T, Mode>(c, gor_rows{p0, p1}, dc);
}

}  // namespace

#define VUK_HALF_DEFINE(...) VUK_DEFINE_PATTERN_SSE4(half_writer_sse4, __VA_ARGS__)
VUK_HALF_PATTERNS(VUK_HALF_DEFINE)
#undef VUK_HALF_DEFINE

}  // namespace vuk
