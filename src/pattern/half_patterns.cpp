// Portable Vert and Gor writers: every half of at least 4 x 4 samples is one
// flat piece per group of four rows.
#include "pattern/half_patterns.h"

#include "pattern/node_writer_c.h"

namespace vuk {

namespace {

// Left half p0, right half p1.
struct vert_shape {
  int16_t p0, p1;
  template <int N, typename W>
  void draw(const W& w, int) const {
    constexpr int rows = N < 4 ? N : 4;
    w.template flat<N / 2, rows>(0, 0, p0);
    w.template flat<N / 2, rows>(N / 2, 0, p1);
  }
  int32_t dc() const { return mean2_up(p0, p1); }
};

// Top half p0, bottom half p1: whole groups from 8 rows up, else two pieces
// of N / 2 rows.
struct gor_shape {
  int16_t p0, p1;
  template <int N, typename W>
  void draw(const W& w, int g) const {
    if constexpr (N >= 8) {
      w.template flat<N, 4>(0, 0, g < N / 8 ? p0 : p1);
    } else {
      w.template flat<N, N / 2>(0, 0, p0);
      w.template flat<N, N / 2>(0, N / 2, p1);
    }
  }
  int32_t dc() const { return mean2_up(p0, p1); }
};

template <int Mode, int S, pattern_table T>
void half_writer_c(mb_level_context* c, const int16_t* p) {
  if constexpr ((Mode & 7) == mode_vert)
    write_node_c<S, T, Mode>(c, vert_shape{p[0], p[1]});
  else
    write_node_c<S, T, Mode>(c, gor_shape{p[0], p[1]});
}

}  // namespace

#define VUK_HALF_DEFINE(...) VUK_DEFINE_PATTERN_C(half_writer_c, __VA_ARGS__)
VUK_HALF_PATTERNS(VUK_HALF_DEFINE)
#undef VUK_HALF_DEFINE

}  // namespace vuk
