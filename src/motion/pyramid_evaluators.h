// The pyramid candidate evaluators: one candidate vector (start_x, start_y,
// level samples) costed for a block of a pyramid level that may be split
// into two or four parts, each part keeping its own best vector and cost in
// part_best, so that one walk over the candidates searches a block and its
// parts at once. The caller points cand at the candidate's top-left sample.
//
// Each part costs its distortion (cand - src, saturated differences, sums
// wrapping in 32 bits) plus one vector cost for the call; a part takes the
// candidate only with a strictly lower cost, so among equal costs the one
// tried first stays. Parts: 0 whole, left, top or top-left; 1 right or
// top-right; 2 bottom or bottom-left; 3 bottom-right. A side of more than 8
// samples splits into 8 and the rest, a side of 8 into 4 and 4.
//
// The _win members price a part only when the candidate lies inside that
// part's own window: the left part when start_x > lvl_min_x, the right part
// when start_x < lvl_max_x, the top part when start_y > lvl_min_y, the bottom
// part when start_y < lvl_max_y (a quadrant needs both of its tests). A part
// not measured counts with distortion 2^29. The single-block members also
// leave the block's distortion in dist. SIMD form only.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "motion/cost_tables.h"
#include "motion/search_context.h"

namespace vuk {

inline constexpr uint32_t unmeasured_part_distortion = 0x20000000;

// The vector cost of (x, y) on a pyramid level: the component bits of the
// distance from the predictor in quarter samples, squared, times lambda,
// shifted down; unsigned 32-bit, the product wrapping.
static inline uint32_t pyramid_vector_cost(const pyramid_search_context& c, int32_t x, int32_t y) {
  const auto scaled = [&](int32_t d) {
    return magnitude32(static_cast<int32_t>(static_cast<uint32_t>(d) << c.shift));
  };
  const uint32_t dx = scaled(x - c.pred_x), dy = scaled(y - c.pred_y);
  const uint32_t b = mv_bits(dx) + mv_bits(dy);
  return (b * b * c.lambda) >> c.cost_shift;
}

// A level vector packed as part_best and tried hold it.
static inline uint32_t pack_level_vector(int32_t x, int32_t y) {
  return (static_cast<uint32_t>(x) & 0xFFFF) | (static_cast<uint32_t>(y) << 16);
}

enum class part_layout : uint8_t { single, single_small, left_right, top_bottom, quadrants };

// Every member: name, layout, block width and height in level samples, window
// tests.
#define VUK_PYRAMID_EVALUATORS(X)                          \
  X(pyr_cand_cost_4x4, single, 4, 4, false)                \
  X(pyr_cand_cost_4x4_small, single_small, 4, 4, false)    \
  X(pyr_cand_cost_4x8, single, 4, 8, false)                \
  X(pyr_cand_cost_8x4, single, 8, 4, false)                \
  X(pyr_cand_cost_8x8, single, 8, 8, false)                \
  X(pyr_cand_cost_lr_8x4, left_right, 8, 4, false)         \
  X(pyr_cand_cost_lr_12x4, left_right, 12, 4, false)       \
  X(pyr_cand_cost_lr_16x4, left_right, 16, 4, false)       \
  X(pyr_cand_cost_lr_12x8, left_right, 12, 8, false)       \
  X(pyr_cand_cost_lr_16x8, left_right, 16, 8, false)       \
  X(pyr_cand_cost_tb_4x8, top_bottom, 4, 8, false)         \
  X(pyr_cand_cost_tb_4x12, top_bottom, 4, 12, false)       \
  X(pyr_cand_cost_tb_4x16, top_bottom, 4, 16, false)       \
  X(pyr_cand_cost_tb_8x12, top_bottom, 8, 12, false)       \
  X(pyr_cand_cost_tb_8x16, top_bottom, 8, 16, false)       \
  X(pyr_cand_cost_quad_8x8, quadrants, 8, 8, false)        \
  X(pyr_cand_cost_quad_12x12, quadrants, 12, 12, false)    \
  X(pyr_cand_cost_quad_12x16, quadrants, 12, 16, false)    \
  X(pyr_cand_cost_quad_16x12, quadrants, 16, 12, false)    \
  X(pyr_cand_cost_quad_16x16, quadrants, 16, 16, false)    \
  X(pyr_cand_cost_lr_win_8x4, left_right, 8, 4, true)      \
  X(pyr_cand_cost_lr_win_12x4, left_right, 12, 4, true)    \
  X(pyr_cand_cost_lr_win_16x4, left_right, 16, 4, true)    \
  X(pyr_cand_cost_lr_win_12x8, left_right, 12, 8, true)    \
  X(pyr_cand_cost_lr_win_16x8, left_right, 16, 8, true)    \
  X(pyr_cand_cost_tb_win_4x8, top_bottom, 4, 8, true)      \
  X(pyr_cand_cost_tb_win_4x12, top_bottom, 4, 12, true)    \
  X(pyr_cand_cost_tb_win_4x16, top_bottom, 4, 16, true)    \
  X(pyr_cand_cost_tb_win_8x12, top_bottom, 8, 12, true)    \
  X(pyr_cand_cost_tb_win_8x16, top_bottom, 8, 16, true)    \
  X(pyr_cand_cost_quad_win_8x8, quadrants, 8, 8, true)     \
  X(pyr_cand_cost_quad_win_12x12, quadrants, 12, 12, true) \
  X(pyr_cand_cost_quad_win_12x16, quadrants, 12, 16, true) \
  X(pyr_cand_cost_quad_win_16x12, quadrants, 16, 12, true) \
  X(pyr_cand_cost_quad_win_16x16, quadrants, 16, 16, true)

#define VUK_DECLARE_PYRAMID_EVALUATOR(name, ...) void name(pyramid_search_context* c);
VUK_PYRAMID_EVALUATORS(VUK_DECLARE_PYRAMID_EVALUATOR)
#undef VUK_DECLARE_PYRAMID_EVALUATOR

struct pyramid_evaluator_member {
  std::string_view name;
  part_layout layout;
  int width, height;  // level samples
  bool windowed;
  pyramid_kernel fn;
};

#define VUK_PYRAMID_EVALUATOR_MEMBER(name, layout, w, h, win) \
  {#name, part_layout::layout, w, h, win, name},
inline constexpr pyramid_evaluator_member pyramid_evaluator_members[] = {
    VUK_PYRAMID_EVALUATORS(VUK_PYRAMID_EVALUATOR_MEMBER)};
#undef VUK_PYRAMID_EVALUATOR_MEMBER
static_assert(std::size(pyramid_evaluator_members) == 35);

// The width of a block's first (left) part and the height of its first (top)
// part: at most 8, and a side of 8 halved.
constexpr int first_part_extent(int side) { return side > 8 ? 8 : side / 2; }

// Lookups for the kernel tables, which are built as constant data; null when
// no member matches.
constexpr pyramid_kernel pyramid_evaluator(part_layout layout, int w, int h, bool windowed) {
  for (const pyramid_evaluator_member& m : pyramid_evaluator_members)
    if (m.layout == layout && m.width == w && m.height == h && m.windowed == windowed) return m.fn;
  return nullptr;
}
constexpr pyramid_kernel pyramid_evaluator(std::string_view name) {
  for (const pyramid_evaluator_member& m : pyramid_evaluator_members)
    if (m.name == name) return m.fn;
  return nullptr;
}

}  // namespace vuk
