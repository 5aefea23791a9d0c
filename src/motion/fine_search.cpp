// The fine searches: candidate tries through the installed evaluator set,
// then a pattern search over the point_cost slot.
#include "motion/fine_search.h"

#include <cstddef>
#include <initializer_list>

#include "motion/cost_tables.h"
#include "motion/fine_evaluators.h"
#include "motion/search_patterns.h"

namespace vuk {

namespace {

using namespace search_patterns;

constexpr offset diagonals[4] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};

// Refinement points after the flat-hexagon pair (k, k + 1), by k - 1.
struct point_list {
  int count;
  offset at[3];
};
constexpr point_list pair_refinements[6] = {
    {2, {{1, 0}, {1, 1}, {0, 0}}},     {2, {{1, 0}, {1, -1}, {0, 0}}},
    {3, {{0, -1}, {-1, -1}, {1, -1}}}, {2, {{-1, 0}, {-1, -1}, {0, 0}}},
    {2, {{-1, 0}, {-1, 1}, {0, 0}}},   {3, {{0, 1}, {-1, 1}, {1, 1}}},
};

// The diamond search's next points by the tag of the last improvement
// (1..12, index tag - 1): tags 1-4 moved down, right, up, left; 5-12 moved
// sideways after a move (5 left after down, 6 right after down, 7 right after
// up, 8 left after up, 9 down after left, 10 down after right, 11 up after
// right, 12 up after left).
struct tagged_offset {
  offset at;
  int tag;
};
struct diamond_step {
  int count;
  tagged_offset at[3];
};
constexpr diamond_step diamond_steps[12] = {
    {3, {{{-1, 0}, 5}, {{0, 1}, 1}, {{1, 0}, 6}}},  {3, {{{0, 1}, 10}, {{1, 0}, 2}, {{0, -1}, 11}}},
    {3, {{{1, 0}, 7}, {{0, -1}, 3}, {{-1, 0}, 8}}}, {3, {{{0, -1}, 12}, {{-1, 0}, 4}, {{0, 1}, 9}}},
    {2, {{{-1, 0}, 4}, {{0, 1}, 9}, {}}},           {2, {{{0, 1}, 10}, {{1, 0}, 2}, {}}},
    {2, {{{1, 0}, 2}, {{0, -1}, 11}, {}}},          {2, {{{0, -1}, 12}, {{-1, 0}, 4}, {}}},
    {2, {{{-1, 0}, 5}, {{0, 1}, 1}, {}}},           {2, {{{0, 1}, 1}, {{1, 0}, 6}, {}}},
    {2, {{{1, 0}, 7}, {{0, -1}, 3}, {}}},           {2, {{{0, -1}, 3}, {{-1, 0}, 8}, {}}},
};

// A search over the context's best point (best_vector, a position while the
// search runs) and best_cost, which the point_cost slot keeps.
struct fine_state {
  block_search_context* c;

  int32_t best_x() const { return c->best_vector[0]; }
  int32_t best_y() const { return c->best_vector[1]; }

  // Measures (x, y) when inside the window; `cost` gets the evaluator's
  // result. True when it improved.
  bool measure(int32_t x, int32_t y, int tag, bool* measured = nullptr, uint32_t* cost = nullptr) {
    const bool inside = inside_fine_window(c->fine_window, x, y);
    if (measured) *measured = inside;
    if (!inside) return false;
    const uint32_t before = c->best_cost;
    const uint32_t v = c->fine_evaluators.point_cost(c, x, y, tag);
    if (cost) *cost = v;
    return c->best_cost < before;
  }

  // The points of a pattern around (cx, cy), tagged by direction (1..N);
  // the direction of the last improvement, or 0.
  template <size_t N>
  int measure_all(int32_t cx, int32_t cy, const offset (&pattern)[N]) {
    int improved = 0;
    for (size_t k = 0; k < N; ++k)
      if (measure(cx + pattern[k].x, cy + pattern[k].y, static_cast<int>(k) + 1))
        improved = static_cast<int>(k) + 1;
    return improved;
  }
  template <size_t N>
  void measure_points(int32_t cx, int32_t cy, const offset (&at)[N], int count = N) {
    for (int k = 0; k < count; ++k) measure(cx + at[k].x, cy + at[k].y, 0);
  }

  // Steps of a hexagon from direction d: d - 1, d, d + 1 around the best
  // point; the last to improve gives the next centre and direction. Returns
  // the moves made.
  int hexagon_steps(const offset (&hexagon)[6], int d, int limit) {
    int moves = 0;
    while (d != 0 && moves < limit) {
      const int32_t cx = best_x(), cy = best_y();
      int improved = 0;
      for (int k : {cyclic(d - 1, 6), d, cyclic(d + 1, 6)})
        if (measure(cx + hexagon[k - 1].x, cy + hexagon[k - 1].y, k)) improved = k;
      if (improved == 0) break;
      d = improved;
      ++moves;
    }
    return moves;
  }

  // The diamond around (cx, cy), then the follow-up of its last improving
  // point or, when none improved, the diagonals.
  void diamond_then_follow_up(int32_t cx, int32_t cy) {
    const int d = measure_all(cx, cy, small_diamond);
    if (d != 0)
      measure_points(cx, cy, follow_ups[d - 1].at, follow_ups[d - 1].count);
    else
      measure_points(cx, cy, diagonals);
  }

  void hexagon_walk(int d, int limit) {
    hexagon_steps(flat_hexagon, d, limit);
    diamond_then_follow_up(best_x(), best_y());
  }
  void hexagon_b_walk(int d, int limit) {
    hexagon_steps(pointy_hexagon, d, limit);
    measure_points(best_x(), best_y(), pointy_interior);
  }
  void big_hexagon_walk(int d, int limit) {
    const int moves = hexagon_steps(wide_hexagon, d, limit);
    hexagon_b_walk(measure_all(best_x(), best_y(), pointy_hexagon), limit - moves + 1);
  }

  void start(int32_t x, int32_t y) {
    c->point_tag = 0;
    c->best_vector[0] = x;
    c->best_vector[1] = y;
  }
  // The best point's vector cost, and its vector in best_vector.
  void finish() {
    c->best_vector_cost = fine_vector_cost(*c, best_x(), best_y());
    c->best_vector[0] -= c->block_origin2[0];
    c->best_vector[1] -= c->block_origin2[1];
  }
};

void diamond_search(fine_state& s, int32_t x, int32_t y, int limit) {
  int tag = s.measure_all(x, y, small_diamond);
  for (int steps = 0; tag != 0 && steps < limit; ++steps) {
    const diamond_step& step = diamond_steps[tag - 1];
    const int32_t cx = s.best_x(), cy = s.best_y();
    s.c->point_tag = 0;
    int improved = 0;
    for (int k = 0; k < step.count; ++k)
      if (s.measure(cx + step.at[k].at.x, cy + step.at[k].at.y, step.at[k].tag))
        improved = step.at[k].tag;
    tag = improved;
  }
}

void hexagon_search(fine_state& s, int32_t x, int32_t y, int limit) {
  const int diamond = s.measure_all(x, y, small_diamond);
  const int hexagon = s.measure_all(x, y, flat_hexagon);
  if (hexagon != 0)
    s.hexagon_walk(hexagon, limit);
  else if (diamond != 0)
    s.measure_points(x, y, follow_ups[diamond - 1].at, follow_ups[diamond - 1].count);
  else
    s.measure_points(x, y, diagonals);
}

void hexagon_pair_search(fine_state& s, int32_t x, int32_t y, int limit) {
  // Costs of the six hexagon points around the centre; a point outside the
  // window counts with the centre's cost at first and keeps its direction's
  // earlier cost afterwards.
  uint32_t cost[6];
  uint32_t centre_cost = s.c->best_cost;
  int d = 0;
  for (int k = 1; k <= 6; ++k) {
    bool measured;
    uint32_t v = 0;
    if (s.measure(x + flat_hexagon[k - 1].x, y + flat_hexagon[k - 1].y, k, &measured, &v)) d = k;
    cost[k - 1] = measured ? v : centre_cost;
  }
  for (int steps = limit; d != 0;) {
    // Moving in direction d: the old centre is the new point d + 3, and the
    // old neighbours d - 1 and d + 1 are the new points d - 2 and d + 2.
    uint32_t next[6];
    for (int k = 0; k < 6; ++k) next[k] = cost[k];
    next[cyclic(d + 3, 6) - 1] = centre_cost;
    next[cyclic(d + 2, 6) - 1] = cost[cyclic(d + 1, 6) - 1];
    next[cyclic(d - 2, 6) - 1] = cost[cyclic(d - 1, 6) - 1];
    centre_cost = cost[d - 1];
    const int32_t cx = s.best_x(), cy = s.best_y();
    int improved = 0;
    for (int k : {cyclic(d - 1, 6), d, cyclic(d + 1, 6)}) {
      bool measured;
      uint32_t v = 0;
      if (s.measure(cx + flat_hexagon[k - 1].x, cy + flat_hexagon[k - 1].y, k, &measured, &v))
        improved = k;
      if (measured) next[k - 1] = v;
    }
    for (int k = 0; k < 6; ++k) cost[k] = next[k];
    d = improved;
    if (--steps <= 0) break;
  }
  int pair = 0;
  uint64_t lowest = uint64_t{cost[0]} + cost[1];
  for (int k = 1; k < 6; ++k) {
    const uint64_t sum = uint64_t{cost[k]} + cost[(k + 1) % 6];
    if (sum < lowest) {
      lowest = sum;
      pair = k;
    }
  }
  s.measure_points(s.best_x(), s.best_y(), pair_refinements[pair].at, pair_refinements[pair].count);
}

void wide_hexagon_search(fine_state& s, int32_t x, int32_t y, int limit) {
  const uint32_t start_cost = s.c->best_cost;
  s.measure_all(x, y, small_diamond);
  const int pointy = s.measure_all(x, y, pointy_hexagon);
  const int wide = s.c->best_cost < start_cost ? s.measure_all(x, y, wide_hexagon) : 0;
  if (wide != 0)
    s.big_hexagon_walk(wide, limit);
  else if (pointy != 0)
    s.hexagon_b_walk(pointy, limit);
  else
    s.measure_points(x, y, pointy_interior_outer);
}

enum class pattern : uint8_t { diamond, hexagon, pair, wide };
using pattern_search = void (*)(fine_state&, int32_t, int32_t, int);

void run_pattern(block_search_context* c, pattern p, int32_t x, int32_t y, int limit) {
  static constexpr pattern_search searches[4] = {diamond_search, hexagon_search,
                                                 hexagon_pair_search, wide_hexagon_search};
  fine_state s{c};
  s.start(x, y);
  searches[static_cast<int>(p)](s, x, y, limit);
  s.finish();
}

// The pattern search of each me_mode, for blocks and for superblocks.
constexpr pattern block_patterns[8] = {pattern::diamond, pattern::hexagon, pattern::diamond,
                                       pattern::pair,    pattern::hexagon, pattern::hexagon,
                                       pattern::wide,    pattern::hexagon};
constexpr pattern block64_patterns[8] = {pattern::diamond, pattern::hexagon, pattern::diamond,
                                         pattern::pair,    pattern::hexagon, pattern::wide,
                                         pattern::wide,    pattern::hexagon};

// me_mode 0..7; anything else reads as 7 (unsigned, as the evaluator sets
// read it).
uint32_t mode_index(int32_t me_mode) {
  const uint32_t m = static_cast<uint32_t>(me_mode);
  return m > 7 ? 7 : m;
}

vec16 vector_of(const motion_entry* e) { return {e->whole.x, e->whole.y}; }

struct candidate_tries {
  block_search_context* c;

  void record(const motion_entry* e) const {
    const vec16 v = vector_of(e);
    c->fine_evaluators.cand_try(c, &v);
  }
  void literal(int16_t x, int16_t y) const {
    const vec16 v{x, y};
    c->fine_evaluators.cand_try(c, &v);
  }
  const motion_entry* field(int dx, int dy) const {
    return c->parent_entry + static_cast<ptrdiff_t>(dy) * c->entry_grid[0] + dx;
  }
  const motion_entry* near(int dx, int dy) const {
    return c->own_entry + static_cast<ptrdiff_t>(dy) * c->child_cols + dx;
  }
  const motion_entry* sibling(int dx, int dy) const {
    return c->sibling_entries + static_cast<ptrdiff_t>(dy) * c->child_cols + dx;
  }
};

// The steps after the candidates: the four half-sample steps away from a
// best far from the picture's corner (me_mode 4-7; the test reads the
// position, block position included), the pattern search from the best
// record, and the units put back.
void refine(block_search_context* c, int limit, uint32_t mode, pattern p) {
  const candidate_tries t{c};
  if (mode >= 4 && magnitude32(c->best_record[2]) + magnitude32(c->best_record[3]) > 4) {
    t.literal(2, 0);
    t.literal(0, 2);
    t.literal(-2, 0);
    t.literal(0, -2);
  }
  c->pred_x = c->best_record[0];
  c->pred_y = c->best_record[1];
  run_pattern(c, p, c->best_record[2], c->best_record[3], limit);
  if (c->qpel != 0) {
    inclusive_window& w = c->fine_window;
    w = {w.min_x >> 1, w.max_x >> 1, w.min_y >> 1, w.max_y >> 1};
    c->block_origin2[0] >>= 1;
    c->block_origin2[1] >>= 1;
  } else {
    c->best_vector[0] *= 2;
    c->best_vector[1] *= 2;
  }
}

vec16 start_vector(const block_search_context& c) {
  return {static_cast<int16_t>(c.best_vector[0]), static_cast<int16_t>(c.best_vector[1])};
}

}  // namespace

void fine_diamond_search(block_search_context* c, int32_t x, int32_t y, int limit) {
  run_pattern(c, pattern::diamond, x, y, limit);
}
void fine_hexagon_search(block_search_context* c, int32_t x, int32_t y, int limit) {
  run_pattern(c, pattern::hexagon, x, y, limit);
}
void fine_hexagon_pair_search(block_search_context* c, int32_t x, int32_t y, int limit) {
  run_pattern(c, pattern::pair, x, y, limit);
}
void fine_wide_hexagon_search(block_search_context* c, int32_t x, int32_t y, int limit) {
  run_pattern(c, pattern::wide, x, y, limit);
}

void fine_hexagon_walk(block_search_context* c, int d, int limit) {
  fine_state s{c};
  c->point_tag = 0;
  s.hexagon_walk(d, limit);
  s.finish();
}
void fine_hexagon_b_walk(block_search_context* c, int d, int limit) {
  fine_state s{c};
  c->point_tag = 0;
  s.hexagon_b_walk(d, limit);
  s.finish();
}
void fine_big_hexagon_walk(block_search_context* c, int d, int limit) {
  fine_state s{c};
  c->point_tag = 0;
  s.big_hexagon_walk(d, limit);
  s.finish();
}

void fine_search_block(block_search_context* c, int limit, int32_t me_mode, bool use_start,
                       bool chroma) {
  c->fine_window = inclusive_window_of(c->search_window);
  set_fine_evaluators(c, me_mode, chroma);
  const fine_evaluator_slots& e = c->fine_evaluators;
  const candidate_tries t{c};
  if (use_start) {
    const vec16 v = start_vector(*c);
    e.first_try(c, &v);
    t.record(t.field(0, 0));
  } else {
    const vec16 v = vector_of(t.field(0, 0));
    e.first_try(c, &v);
  }
  const int32_t col = c->search_col, row = c->search_row;
  const int32_t cols = c->entry_grid[0], rows = c->entry_grid[1];
  const int32_t avail_col = c->run_origin[0], avail_row = c->run_origin[1];
  const int32_t q = c->position_code;
  const bool top_right_ok = c->part_extent[0] != 0, bottom_left_ok = c->part_extent[1] != 0;
  const bool left = col > 0, right = col + 1 < cols, up = row > 0, down = row + 1 < rows;
  // The neighbours in the block's own grid, where the thread's run has
  // already searched them.
  const bool near_left = left && row > avail_row;
  const bool near_top = up && (row > avail_row + 1 || (row == avail_row + 1 && col > avail_col));
  const bool near_top_left =
      left && up && (row > avail_row + 1 || (row == avail_row + 1 && col > avail_col + 1));
  const uint32_t mode = mode_index(me_mode);
  if (mode <= 2) {
    if (down) t.record(t.field(0, 1));
    if (right) t.record(t.field(1, 0));
    if (left) t.record(t.field(-1, 0));
    if (near_left && (q == 0 || q == 2)) t.record(t.near(-1, 0));
    if (up) t.record(t.field(0, -1));
    if (near_top && (q == 0 || q == 1)) t.record(t.near(0, -1));
  } else {
    if (left) t.record(t.field(-1, 0));
    if (near_left) t.record(t.near(-1, 0));
    if (near_left && q == 0 && bottom_left_ok) t.record(t.near(-1, 1));
    if (left && up) t.record(t.field(-1, -1));
    if (near_top_left) t.record(t.near(-1, -1));
    if (left && down) t.record(t.field(-1, 1));
    if (up) t.record(t.field(0, -1));
    if (near_top) t.record(t.near(0, -1));
    if (near_top && q == 0 && top_right_ok) t.record(t.near(1, -1));
    if (up && right) t.record(t.field(1, -1));
    if (down) t.record(t.field(0, 1));
    if (down && right) t.record(t.field(1, 1));
    if (right) t.record(t.field(1, 0));
  }
  // The siblings decided before this quarter.
  if (q >= 1 && q <= 3) t.record(t.sibling(0, 0));
  if ((q == 2 && top_right_ok) || q == 3) t.record(t.sibling(1, 0));
  if (q == 3) t.record(t.sibling(0, 1));
  t.literal(0, 0);
  refine(c, limit, mode, block_patterns[mode]);
}

void fine_search_block64(block_search_context* c, int limit, int32_t me_mode, bool chroma) {
  c->fine_window = inclusive_window_of(c->search_window);
  set_fine_evaluators(c, me_mode, chroma);
  const candidate_tries t{c};
  const vec16 v = start_vector(*c);
  c->fine_evaluators.first_try(c, &v);
  const int32_t col = c->search_col, row = c->search_row, cols = c->entry_grid[0];
  const int32_t avail_col = c->run_origin[0], avail_row = c->run_origin[1];
  // Superblocks of the thread's run searched before this one.
  const bool left = col > avail_col || (col > 0 && row > avail_row);
  const bool top = row > avail_row + 1 || (row == avail_row + 1 && col > avail_col);
  const uint32_t mode = mode_index(me_mode);
  if (left) t.record(t.field(-1, 0));
  if (top && mode <= 2) t.record(t.field(0, -1));
  if (top && mode > 2) {
    if (col > 0) t.record(t.field(-1, -1));
    t.record(t.field(0, -1));
    if (col + 1 < cols) t.record(t.field(1, -1));
  }
  t.literal(0, 0);
  refine(c, limit, mode, block64_patterns[mode]);
}

}  // namespace vuk
