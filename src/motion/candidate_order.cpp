// Candidate ordering and the spiral searches.
#include "motion/candidate_order.h"

#include <algorithm>
#include <cassert>

#include "motion/pattern_search.h"

namespace vuk {

namespace {

// Input positions from this one on take no part in the ordering.
constexpr int sorted_positions = 9;
constexpr int spiral_groups = 256;

// With 256 table entries and 256 cells in the 16x16 square, no entry out of range and no repeat is
// enough to prove that every position is covered.
constexpr bool spiral_covers_each_position_once() {
  bool seen[16][16] = {};
  for (const spiral_offset& o : spiral_offsets) {
    if (o.dx < -8 || o.dx > 7 || o.dy < -8 || o.dy > 7 || seen[o.dy + 8][o.dx + 8]) return false;
    seen[o.dy + 8][o.dx + 8] = true;
  }
  return true;
}
static_assert(spiral_covers_each_position_once());

constexpr bool spiral_goes_ring_by_ring() {
  int ring = 0;
  for (const spiral_offset& o : spiral_offsets) {
    const int r = (o.dx < 0 ? -o.dx : o.dx) + (o.dy < 0 ? -o.dy : o.dy);
    if (r < ring) return false;
    ring = r;
  }
  return true;
}
static_assert(spiral_goes_ring_by_ring());

}  // namespace

void sort_by_cost(const int32_t* numbers, const uint32_t* costs, int n, uint8_t* out, int out_bytes,
                  int limit) {
  assert(n >= 3 && limit <= 8);
  const int m = std::min(n, sorted_positions);
  // order[0] stays 0, which keeps candidate number 0 in front whatever its cost.
  int32_t order[sorted_positions] = {0};
  for (int p = 1; p < m; ++p) order[p] = numbers[p];
  std::stable_sort(order + 1, order + m, [&](int32_t a, int32_t b) { return costs[a] < costs[b]; });
  const int count = std::min(n, limit);
  // At most eight ids; with n = 3 always three.
  const int written = n == 3 ? 3 : std::min(count, m);
  // Every id is read before any is written: the ids sit in the same list.
  uint8_t ids[sorted_positions];
  for (int j = 0; j < written; ++j) {
    // Ids sit one byte after their number because byte 0 is the count. With ids 7, 8, 9, 10, costs
    // 9, 30, 10, 20, numbers 1, 2, 3 at positions 1 to 3 and limit 3, the picks are 0, 2, 3 and
    // out starts 3, 7, 9, 10.
    const int at = 1 + order[j];
    assert(at >= 1 && at < out_bytes);
    ids[j] = at >= 1 && at < out_bytes ? out[at] : 0;
  }
  if (n == 3) ids[0] = 0;
  out[0] = static_cast<uint8_t>(count);
  for (int j = 0; j < written; ++j) {
    assert(1 + j < out_bytes);
    if (1 + j < out_bytes) out[1 + j] = ids[j];
  }
}

void spiral_search(pyramid_search_context* c, int count) {
  c->lvl_best_cost = 1u << 30;
  c->start_x = c->start_y = 0;
  const uint32_t stop = 5 * c->lambda;
  const int groups = std::min(count, spiral_groups);
  for (int k = 0;; ++k) {
    const int32_t x = 2 * spiral_offsets[k].dx, y = 2 * spiral_offsets[k].dy;
    if (strictly_inside_level_window(*c, x, y)) {
      auto visit = [&](int32_t px, int32_t py) {
        const uint32_t cost = pyr_point_cost(c, px, py);
        // Strictly greater, so of equal costs the point visited first, nearer the start of the
        // spiral, stays.
        if (c->lvl_best_cost > cost) {
          c->lvl_best_cost = cost;
          c->start_x = px;
          c->start_y = py;
        }
      };
      // The lower bounds need no test: the origin passed them.
      const bool right = x + 1 < c->lvl_max_x, lower = y + 1 < c->lvl_max_y;
      visit(x, y);
      if (right) visit(x + 1, y);
      if (lower) visit(x, y + 1);
      if (right && lower) visit(x + 1, y + 1);
    }
    // Tested after the group, so group 0 is tried even for a count of 0, and k never leaves the
    // table. If no group lay inside the window, the result stays the zero vector at 2^30.
    if (k + 1 >= groups || c->lvl_best_cost <= stop) break;
  }
}

void spiral_search_parts(pyramid_search_context* c, int count, int margin_left, int margin_top,
                         int margin_right, int margin_bottom) {
  const int groups = std::min(count, spiral_groups);
  for (int k = 0; k < groups; ++k) {
    const int32_t x = 2 * spiral_offsets[k].dx, y = 2 * spiral_offsets[k].dy;
    pyramid_kernel evaluate;
    if (strictly_inside_level_window(*c, x, y))
      evaluate = c->eval;
    else if (c->lvl_min_x - margin_left < x && x < c->lvl_max_x + margin_right &&
             c->lvl_min_y - margin_top < y && y < c->lvl_max_y + margin_bottom)
      evaluate = c->eval_win;
    else
      continue;
    // The kernel chosen by the origin serves all four points; bit 0 of j steps right and bit 1
    // down, so j = 2 is (x, y + 1).
    for (int j = 0; j < 4; ++j) {
      // Here start_x and start_y carry the point under evaluation, not a best vector as in
      // spiral_search.
      c->start_x = x + (j & 1);
      c->start_y = y + (j >> 1);
      c->cand = level_candidate(*c, c->start_x, c->start_y);
      evaluate(c);
    }
  }
}

}  // namespace vuk
