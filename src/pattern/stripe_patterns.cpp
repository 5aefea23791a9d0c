// Portable Vert4 and Gor4 writers: stripes of four samples are flat 4x4
// pieces (Vert4) or whole 16 x 4 groups (Gor4), stripes of two are 2 x 4
// pieces (Vert4) or 8 x 2 pieces (Gor4), stripes of one sample are the 4x4
// stripe tile; the own level holds the pair means.
#include "pattern/stripe_patterns.h"

#include "pattern/node_writer_c.h"

namespace vuk {

namespace {

struct stripe_means {
  int16_t a, b;  // (p0 + p1 + 1) >> 1 and (p2 + p3 + 1) >> 1
  explicit stripe_means(const int16_t* p)
      : a(static_cast<int16_t>(mean2_up(p[0], p[1]))),
        b(static_cast<int16_t>(mean2_up(p[2], p[3]))) {}
  int32_t dc() const { return mean2_up(a, b); }
};

struct vert4_shape {
  const int16_t* p;
  stripe_means m;

  template <int N, typename W>
  void draw(const W& w, int) const {
    if constexpr (N >= 8) {
      for (int k = 0; k < 4; ++k) w.template flat<N / 4, 4>(k * (N / 4), 0, p[k]);
    } else if constexpr (N == 4) {
      w.template tile<tile_kind::vert4>(0, tile_values{0, 0, p});
    } else {
      w.template flat<1, 2>(0, 0, m.a);
      w.template flat<1, 2>(1, 0, m.b);
    }
  }
  int32_t dc() const { return m.dc(); }
};

struct gor4_shape {
  const int16_t* p;
  stripe_means m;

  template <int N, typename W>
  void draw(const W& w, int g) const {
    if constexpr (N == 16) {
      w.template flat<16, 4>(0, 0, p[g]);
    } else if constexpr (N == 8) {
      w.template flat<8, 2>(0, 0, p[2 * g]);
      w.template flat<8, 2>(0, 2, p[2 * g + 1]);
    } else if constexpr (N == 4) {
      w.template tile<tile_kind::gor4>(0, tile_values{0, 0, p});
    } else {
      w.template flat<2, 1>(0, 0, m.a);
      w.template flat<2, 1>(0, 1, m.b);
    }
  }
  int32_t dc() const { return m.dc(); }
};

template <int Mode, int S, pattern_table T>
void stripe_writer_c(mb_level_context* c, const int16_t* p) {
  if constexpr (is_zero_node(S, Mode))
    write_node_c<S, T, Mode>(c, flat_shape{0});
  else if constexpr ((Mode & 7) == mode_vert4)
    write_node_c<S, T, Mode>(c, vert4_shape{p, stripe_means(p)});
  else
    write_node_c<S, T, Mode>(c, gor4_shape{p, stripe_means(p)});
}

}  // namespace

#define VUK_STRIPE_DEFINE(...) VUK_DEFINE_PATTERN_C(stripe_writer_c, __VA_ARGS__)
#define VUK_STRIPE_DEFINE_SHARED(word, mode, size_word, size, table)                               \
  void pattern_##word##_##size_word##_##table(mb_level_context* c, const int16_t* params, int64_t, \
                                              int32_t) {                                           \
    stripe_writer_c<mode, size, pattern_table::table>(c, params);                                  \
  }
VUK_STRIPE_PATTERNS(VUK_STRIPE_DEFINE, VUK_STRIPE_DEFINE_SHARED)
#undef VUK_STRIPE_DEFINE_SHARED
#undef VUK_STRIPE_DEFINE

}  // namespace vuk
