// The pyramid pattern searches, each a walk over a search state: the best
// point and cost so far, improved only by a strictly cheaper point inside the
// window.
#include "motion/pattern_search.h"

#include <initializer_list>

#include "motion/pyramid_evaluators.h"
#include "motion/search_patterns.h"

namespace vuk {

namespace {

using namespace search_patterns;

constexpr offset cross[4] = {{0, 4}, {4, 0}, {0, -4}, {-4, 0}};

// Lowest-diamond reference when the down point lies outside the window.
constexpr uint32_t lowest_diamond_ceiling = 1u << 29;

struct search_state {
  pyramid_search_context* c;
  int32_t best_x, best_y;
  uint32_t best_cost;

  explicit search_state(pyramid_search_context* ctx)
      : c(ctx), best_x(ctx->start_x), best_y(ctx->start_y), best_cost(ctx->lvl_best_cost) {}

  // Costs a point inside the window: its cost, or nothing outside.
  bool cost_point(int32_t x, int32_t y, uint32_t& cost) {
    if (!inside_level_window(*c, x, y)) return false;
    cost = pyr_point_cost(c, x, y);
    return true;
  }
  // Costs a point and keeps it when strictly cheaper; true when it improved.
  bool visit(int32_t x, int32_t y) {
    uint32_t cost;
    if (!cost_point(x, y, cost) || cost >= best_cost) return false;
    best_x = x;
    best_y = y;
    best_cost = cost;
    return true;
  }
  bool visit(int32_t cx, int32_t cy, offset o) { return visit(cx + o.x, cy + o.y); }

  // The points of a pattern in order around (cx, cy); the index (1-based) of
  // the last one that improved, or 0.
  template <size_t N>
  int visit_all(int32_t cx, int32_t cy, const offset (&pattern)[N]) {
    int improved = 0;
    for (size_t k = 0; k < N; ++k)
      if (visit(cx, cy, pattern[k])) improved = static_cast<int>(k) + 1;
    return improved;
  }

  // The small diamond around (cx, cy); returns the index (0..3) of its lowest
  // point L: the down point unless a later point inside the window improves
  // the best or costs strictly less than the reference (the down point's
  // cost, or 2^29 when it lies outside).
  int diamond_lowest(int32_t cx, int32_t cy) {
    int lowest = 0;
    uint32_t reference = lowest_diamond_ceiling;
    for (int k = 0; k < 4; ++k) {
      uint32_t cost;
      const int32_t x = cx + small_diamond[k].x, y = cy + small_diamond[k].y;
      if (!cost_point(x, y, cost)) continue;
      const bool improved = cost < best_cost;
      if (improved) {
        best_x = x;
        best_y = y;
        best_cost = cost;
      }
      if (k == 0) {
        reference = cost;
      } else if (improved || cost < reference) {
        lowest = k;
        reference = cost;
      }
    }
    return lowest;
  }

  void visit_follow_ups(int32_t cx, int32_t cy, int lowest) {
    const follow_up& f = follow_ups[lowest];
    for (int k = 0; k < f.count; ++k) visit(cx, cy, f.at[k]);
  }

  // Hexagon steps from direction d: the three points d - 1, d, d + 1 around
  // the best point; the best of them (the last to improve) becomes the centre
  // and its index the direction. Returns the moves made.
  int hexagon_steps(const offset (&hexagon)[6], int d, int n) {
    int moves = 0;
    while (d != 0 && moves < n) {
      const int32_t cx = best_x, cy = best_y;
      int improved = 0;
      for (int k : {cyclic(d - 1, 6), d, cyclic(d + 1, 6)})
        if (visit(cx, cy, hexagon[k - 1])) improved = k;
      if (improved == 0) break;
      d = improved;
      ++moves;
    }
    return moves;
  }

  void flat_walk(int d, int n) {
    hexagon_steps(flat_hexagon, d, n);
    const int32_t cx = best_x, cy = best_y;
    visit_follow_ups(cx, cy, diamond_lowest(cx, cy));
  }

  void pointy_walk(int d, int n) {
    hexagon_steps(pointy_hexagon, d, n);
    visit_all(best_x, best_y, pointy_interior);
  }

  void wide_walk(int d, int n) {
    const int moves = hexagon_steps(wide_hexagon, d, n);
    pointy_walk(visit_all(best_x, best_y, pointy_hexagon), n - moves + 1);
  }

  void write_back() {
    c->start_x = best_x;
    c->start_y = best_y;
    c->lvl_best_cost = best_cost;
  }
};

// The directions of the directional search to cost after a step in c that
// followed a step in p: c - 1, c, c + 1 (cyclic over down, right, up, left),
// without the direction opposite to p after a turn.
struct direction_list {
  int count;
  int at[3];
};
constexpr direction_list next_directions(int p, int c) {
  direction_list l{0, {0, 0, 0}};
  const int opposite = cyclic(p + 2, 4);
  for (int k : {cyclic(c - 1, 4), c, cyclic(c + 1, 4)})
    if (p == c || k != opposite) l.at[l.count++] = k;
  return l;
}
static_assert(next_directions(1, 2).count == 2 && next_directions(1, 2).at[1] == 2);

}  // namespace

uint32_t pyr_point_cost(pyramid_search_context* c, int32_t x, int32_t y) {
  c->cand = level_candidate(*c, x, y);
  c->eval(c);
  return c->dist + pyramid_vector_cost(*c, x, y);
}

void flat_hex_search(pyramid_search_context* c, int n) {
  search_state s(c);
  const int32_t sx = s.best_x, sy = s.best_y;
  const int lowest = s.diamond_lowest(sx, sy);
  const bool cross_improved = s.visit_all(sx, sy, cross) != 0;
  const int32_t cx = cross_improved ? s.best_x : sx, cy = cross_improved ? s.best_y : sy;
  const int hexagon = s.visit_all(cx, cy, flat_hexagon);
  if (hexagon != 0)
    s.flat_walk(hexagon, n);
  else if (cross_improved)
    s.flat_walk(0, n);
  else
    s.visit_follow_ups(sx, sy, lowest);
  s.write_back();
}

void pointy_hex_search(pyramid_search_context* c, int n) {
  search_state s(c);
  const int32_t sx = s.best_x, sy = s.best_y;
  const uint32_t start_cost = s.best_cost;
  s.visit_all(sx, sy, small_diamond);
  const int pointy = s.visit_all(sx, sy, pointy_hexagon);
  const int wide = s.best_cost < start_cost ? s.visit_all(sx, sy, wide_hexagon) : 0;
  if (wide != 0)
    s.wide_walk(wide, n);
  else if (pointy != 0)
    s.pointy_walk(pointy, n);
  else
    s.visit_all(sx, sy, pointy_interior_outer);
  s.write_back();
}

void flat_hex_walk(pyramid_search_context* c, int d, int n) {
  search_state s(c);
  s.flat_walk(d, n);
  s.write_back();
}

void pointy_hex_walk(pyramid_search_context* c, int d, int n) {
  search_state s(c);
  s.pointy_walk(d, n);
  s.write_back();
}

void wide_hex_walk(pyramid_search_context* c, int d, int n) {
  search_state s(c);
  s.wide_walk(d, n);
  s.write_back();
}

void directional_pattern_search(pyramid_search_context* c, int n) {
  search_state s(c);
  int current = s.visit_all(s.best_x, s.best_y, small_diamond);
  int previous = current;
  for (int steps = 0; current != 0 && steps < n; ++steps) {
    const int32_t cx = s.best_x, cy = s.best_y;
    const direction_list l = next_directions(previous, current);
    int improved = 0;
    for (int k = 0; k < l.count; ++k)
      if (s.visit(cx, cy, small_diamond[l.at[k] - 1])) improved = l.at[k];
    if (improved == 0) break;
    previous = current;
    current = improved;
  }
  s.write_back();
}

}  // namespace vuk
