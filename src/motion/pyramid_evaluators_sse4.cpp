// The pyramid evaluators: each part's distortion with the saturating SIMD
// steps of the pyramid distortion kernels, inline, then one vector cost and
// the per-part updates. Every member is one instance of a template over its
// layout, size and window test.
#include "motion/motion_simd_sse4.h"
#include "motion/pyramid_evaluators.h"

namespace vuk {

namespace {

// The distortion of the W x H part at column x, row y of the block.
template <int W, int H>
[[gnu::always_inline]] inline uint32_t part_distortion(const pyramid_search_context* c, int x,
                                                       int y) {
  const ptrdiff_t at = y * static_cast<ptrdiff_t>(c->pitch) + x;
  return sum_lanes_u32(sse16_block<W, H>(_mm_setzero_si128(), c->cand + at, c->src + at, c->pitch));
}

template <part_layout L, int W, int H, bool Win>
void evaluate(pyramid_search_context* c) {
  const uint32_t vc = pyramid_vector_cost(*c, c->start_x, c->start_y);
  const uint32_t vec = pack_level_vector(c->start_x, c->start_y);
  auto offer = [&](int part, uint32_t distortion) {
    const uint32_t cost = distortion + vc;
    if (c->part_best[part].cost > cost) c->part_best[part] = {vec, cost};
  };
  if constexpr (L == part_layout::single || L == part_layout::single_small) {
    c->dist = part_distortion<W, H>(c, 0, 0);
    offer(0, c->dist);
  } else {
    constexpr bool split_x = L != part_layout::top_bottom, split_y = L != part_layout::left_right;
    constexpr int lw = split_x ? first_part_extent(W) : W, th = split_y ? first_part_extent(H) : H;
    constexpr int rw = W - lw, bh = H - th;
    const bool left = !Win || c->start_x > c->lvl_min_x, right = !Win || c->start_x < c->lvl_max_x;
    const bool top = !Win || c->start_y > c->lvl_min_y, bottom = !Win || c->start_y < c->lvl_max_y;
    if constexpr (L == part_layout::left_right) {
      offer(0, left ? part_distortion<lw, H>(c, 0, 0) : unmeasured_part_distortion);
      offer(1, right ? part_distortion<rw, H>(c, lw, 0) : unmeasured_part_distortion);
    } else if constexpr (L == part_layout::top_bottom) {
      offer(0, top ? part_distortion<W, th>(c, 0, 0) : unmeasured_part_distortion);
      offer(2, bottom ? part_distortion<W, bh>(c, 0, th) : unmeasured_part_distortion);
    } else {
      offer(0, left && top ? part_distortion<lw, th>(c, 0, 0) : unmeasured_part_distortion);
      offer(1, right && top ? part_distortion<rw, th>(c, lw, 0) : unmeasured_part_distortion);
      offer(2, left && bottom ? part_distortion<lw, bh>(c, 0, th) : unmeasured_part_distortion);
      offer(3, right && bottom ? part_distortion<rw, bh>(c, lw, th) : unmeasured_part_distortion);
    }
  }
}

}  // namespace

#define VUK_PYRAMID_EVALUATOR_DEFINE(name, layout, w, h, win) \
  void name(pyramid_search_context* c) { evaluate<part_layout::layout, w, h, win>(c); }
VUK_PYRAMID_EVALUATORS(VUK_PYRAMID_EVALUATOR_DEFINE)
#undef VUK_PYRAMID_EVALUATOR_DEFINE

}  // namespace vuk
