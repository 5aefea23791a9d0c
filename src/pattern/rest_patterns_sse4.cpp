// SIMD Rest and Rest 4x4 writers.
#include "pattern/node_writer_sse4.h"
#include "pattern/rest_patterns.h"

namespace vuk {

namespace {

// The raw 2x2 node: the four parameters as two 32-bit rows.
struct raw_rows {
  const int16_t* p;
  template <int N, int R>
  row_x16 row() const {
    static_assert(N == 2);
    return flat_row(load2_samples(p + 2 * R));
  }
};

template <int Mode, int S, pattern_table T>
void rest_writer_sse4(mb_level_context* c, const int16_t* p) {
  if constexpr (is_zero_node(S, Mode)) {
    write_node_sse4<S, T, Mode>(c, flat_rows{_mm_setzero_si128()}, 0);
  } else if constexpr ((Mode & 7) == mode_rest4x4) {
    write_node_sse4<S, T, Mode>(c, raw_rows{p}, mean4_up(p[0], p[1], p[2], p[3]));
  } else {
    const int16_t v = p[0];
    write_node_sse4<S, T, Mode>(c, flat_rows{broadcast_x16(v)}, v);
  }
}

}  // namespace

#define VUK_REST_DEFINE(...) VUK_DEFINE_PATTERN_SSE4(rest_writer_sse4, __VA_ARGS__)
VUK_REST_PATTERNS(VUK_REST_DEFINE)
#undef VUK_REST_DEFINE

}  // namespace vuk
