// Portable Rest and Rest 4x4 writers.
#include "pattern/rest_patterns.h"

#include "pattern/node_writer_c.h"

namespace vuk {

namespace {

// The raw 2x2 node: p0 p1 / p2 p3.
struct raw_shape {
  const int16_t* p;
  template <int N, typename W>
  void draw(const W& w, int) const {
    static_assert(N == 2);
    // The low bit of k is the column and the high bit the row, so k = 2 puts p[2] at column 0, row
    // 1.
    for (int k = 0; k < 4; ++k) w.template flat<1, 1>(k & 1, k >> 1, p[k]);
  }
  int32_t dc() const { return mean4_up(p[0], p[1], p[2], p[3]); }
};

template <int Mode, int S, pattern_table T>
void rest_writer_c(mb_level_context* c, const int16_t* p) {
  // The zero test comes first because larger Rest 4x4 nodes may pass a null p and would fail
  // raw_shape's N == 2 assertion. Masking with 7 gives inter modes their intra shape: 9 & 7 = 1.
  if constexpr (is_zero_node(S, Mode))
    write_node_c<S, T, Mode>(c, flat_shape{0});
  else if constexpr ((Mode & 7) == mode_rest4x4)
    write_node_c<S, T, Mode>(c, raw_shape{p});
  else
    write_node_c<S, T, Mode>(c, flat_shape{p[0]});
}

}  // namespace

#define VUK_REST_DEFINE(...) VUK_DEFINE_PATTERN_C(rest_writer_c, __VA_ARGS__)
VUK_REST_PATTERNS(VUK_REST_DEFINE)
#undef VUK_REST_DEFINE

}  // namespace vuk
