// The search strategies: candidate tables in order, each row with its
// condition, then the hand-over to a pattern search.
#include "motion/search_strategies.h"

#include <cassert>

#include "motion/pattern_search.h"
#include "motion/pyramid_evaluators.h"

namespace vuk {

namespace {

struct level_vector {
  int32_t x, y;
};

// The bias is added before an arithmetic right shift, which rounds downwards for negative values
// too. With shift 3 and shift_bias 4, for example, 13 becomes 17 >> 3 = 2 and -13 becomes -9 >> 3
// = -2.
level_vector to_level(const pyramid_search_context& c, vec16 v) {
  return {(v.x + c.shift_bias) >> c.shift, (v.y + c.shift_bias) >> c.shift};
}

level_vector clamp_to_window(const pyramid_search_context& c, level_vector v) {
  auto clamp = [](int32_t a, int32_t lo, int32_t hi) { return a < lo ? lo : (a > hi ? hi : a); };
  return {clamp(v.x, c.lvl_min_x, c.lvl_max_x), clamp(v.y, c.lvl_min_y, c.lvl_max_y)};
}

// The cost of a candidate from the zero predictor, clamped into the window.
uint32_t candidate_cost(pyramid_search_context* c, level_vector clamped) {
  // The predictor is zeroed before each price, so that candidates of one set are compared on the
  // same terms whatever the context held before.
  c->pred_x = c->pred_y = 0;
  return pyr_point_cost(c, clamped.x, clamped.y);
}

void offer(pyramid_search_context* c, level_vector clamped, uint32_t cost) {
  // A tie keeps the earlier candidate, so the order of the tables decides between equally cheap
  // vectors.
  if (cost < c->lvl_best_cost) {
    c->lvl_best_cost = cost;
    c->lvl_best_x = clamped.x;
    c->lvl_best_y = clamped.y;
  }
}

// The caller's level vector taken to quarter samples (kept to 16 bits).
vec16 callers_vector(const pyramid_search_context& c) {
  // The shift is done unsigned because start_x and start_y may be negative. With start_x = -3 and
  // shift 2 the low 16 bits of the result read back as -12.
  return {static_cast<int16_t>(static_cast<uint32_t>(c.start_x) << c.shift),
          static_cast<int16_t>(static_cast<uint32_t>(c.start_y) << c.shift)};
}

vec16 vector_of(const motion_entry& e) { return {e.whole.x, e.whole.y}; }

void try_zero_and_unit_steps(pyramid_search_context* c, bool unit_steps) {
  try_search_candidate(c, {0, 0});
  if (!unit_steps) return;
  // The distance is measured after the zero vector has been offered, so a win for zero gives 0 and
  // ends here. A best of (1, -1) gives 2 and stops as well, while (2, -1) gives 3 and goes on.
  const int32_t reach = (c->lvl_best_x < 0 ? -c->lvl_best_x : c->lvl_best_x) +
                        (c->lvl_best_y < 0 ? -c->lvl_best_y : c->lvl_best_y);
  if (reach <= 2) return;
  // One sample of the level in quarter-sample units; to_level brings it back to 1 as long as
  // shift_bias is below 1 << shift. The steps lie around zero, not around the best vector.
  const int16_t u = static_cast<int16_t>(1 << c->shift);
  for (vec16 step : {vec16{u, 0}, vec16{0, u}, vec16{static_cast<int16_t>(-u), 0},
                     vec16{0, static_cast<int16_t>(-u)}})
    try_search_candidate(c, step);
}

// The siblings already decided: quarter 0 of the enclosing block for q >= 1,
// quarter 1 for q = 3 or for q = 2 when the right half lies in the picture,
// quarter 2 for q = 3.
void try_siblings(pyramid_search_context* c) {
  const int q = c->quadrant;
  const motion_entry* k = c->child_row0;
  if (q >= 1) try_search_candidate(c, vector_of(k[0]));
  if ((q == 2 && c->right_part != 0) || q == 3) try_search_candidate(c, vector_of(k[1]));
  if (q == 3) try_search_candidate(c, vector_of(k[c->block_grid_cols]));
}

// Where a block of the enclosing-block strategies stands: its column and row
// in the candidate map (of S x R records), the run start, the child map's
// row length, and its records in both maps. Costs the enclosing block's
// vector and the caller's, the first two candidates.
struct enclosed_block {
  int col, row, cols, rows, c0, r0, s2;
  const motion_entry* e;  // the enclosing block's record in the candidate map
  const motion_entry* b;  // the block's own record in the child map

  // Construction has side effects: it restarts tried and the best vector. It must therefore happen
  // once per block, before the other candidates, and before hand_over overwrites the start_x and
  // start_y that callers_vector reads.
  explicit enclosed_block(pyramid_search_context* c)
      : col(c->blk_col),
        row(c->blk_row),
        cols(c->grid_cols_cur),
        rows(c->grid_rows_cur),
        c0(c->run_col0),
        r0(c->run_row0),
        s2(c->block_grid_cols),
        e(c->entry),
        b(c->block_entry) {
    try_entry_candidate(c);
    try_second_candidate(c, callers_vector(*c));
  }
};

void hand_over(pyramid_search_context* c) {
  c->start_x = c->lvl_best_x;
  c->start_y = c->lvl_best_y;
  c->pred_x = c->pred_y = 0;
}

void hexagon_search(pyramid_search_context* c, int n, int me_mode) {
  hand_over(c);
  // The cast makes a negative me_mode a large number, so it takes the pointy search too.
  if (static_cast<unsigned>(me_mode) > 5)
    pointy_hex_search(c, n);
  else
    flat_hex_search(c, n);
}

}  // namespace

void try_entry_candidate(pyramid_search_context* c) {
  const motion_entry& e = c->entry[0];
  const level_vector v = clamp_to_window(*c, to_level(*c, {e.whole.x, e.whole.y}));
  c->lvl_best_cost = candidate_cost(c, v);
  c->lvl_best_x = v.x;
  c->lvl_best_y = v.y;
  // Later entries are stored unclamped. With lvl_max_x 10, an entry vector at x = 14 is stored as
  // 10, so a later candidate at 14 is not found as a repeat; it is priced again at the same point
  // and loses the tie.
  c->tried[0] = pack_level_vector(v.x, v.y);
  c->tried_last = 0;
}

void try_second_candidate(pyramid_search_context* c, vec16 cand) {
  const level_vector v = to_level(*c, cand);
  // Slot 1 is written directly, so this call has to follow try_entry_candidate at once; after
  // further candidates it would cut the list back to two entries. When it is skipped, the next
  // try_search_candidate fills slot 1.
  c->tried[1] = pack_level_vector(v.x, v.y);
  c->tried_last = 1;
  const level_vector clamped = clamp_to_window(*c, v);
  offer(c, clamped, candidate_cost(c, clamped));
}

void try_search_candidate(pyramid_search_context* c, vec16 cand) {
  const level_vector v = to_level(*c, cand);
  const uint32_t packed = pack_level_vector(v.x, v.y);
  for (int k = 0; k <= c->tried_last; ++k)
    if (c->tried[k] == packed) return;
  // The longest table here, quadrant 3 of search_candidates_diamond_wide, reaches 21 entries at
  // most.
  assert(c->tried_last + 1 < tried_capacity);
  if (c->tried_last + 1 >= tried_capacity) return;
  c->tried[++c->tried_last] = packed;
  const level_vector clamped = clamp_to_window(*c, v);
  offer(c, clamped, candidate_cost(c, clamped));
}

void search_candidates_diamond(pyramid_search_context* c, int n, int me_mode) {
  const int col = c->blk_col, cols = c->grid_cols_cur;
  const motion_entry* e = c->entry;
  try_entry_candidate(c);
  // The map holds this stage's own results, so the run rules apply. For a run starting at column
  // 5, row 2, block (3, 3) may read its left neighbour but not (3, 2), which comes before the run.
  const bool left = left_neighbour_in_run(*c);
  const bool above = upper_neighbour_in_run(*c);
  if (left) try_second_candidate(c, vector_of(e[-1]));
  if (left && above) try_search_candidate(c, vector_of(e[-cols - 1]));
  if (above) try_search_candidate(c, vector_of(e[-cols]));
  if (above && col + 1 < cols) try_search_candidate(c, vector_of(e[-cols + 1]));
  try_zero_and_unit_steps(c, true);
  hexagon_search(c, n, me_mode);
}

void search_candidates_diamond_wide(pyramid_search_context* c, int n, int me_mode) {
  const enclosed_block k(c);
  const int col = k.col, row = k.row, cols = k.cols, rows = k.rows, c0 = k.c0, r0 = k.r0, s2 = k.s2;
  const motion_entry* e = k.e;
  const motion_entry* b = k.b;
  const bool above_left = col != 0 && row > r0;
  if (col != 0) try_search_candidate(c, vector_of(e[-1]));
  if (above_left) try_search_candidate(c, vector_of(e[-cols - 1]));
  // In the run's second row this record is taken only from two columns right of the first block:
  // with a start at (5, 2), block (6, 3) skips it and (7, 3) reads it.
  if (above_left && !(row <= r0 + 1 && col <= c0 + 1))
    try_search_candidate(c, vector_of(b[-s2 - 1]));
  const bool child_left = col != 0 && (col > c0 || row > r0);
  if (child_left) try_search_candidate(c, vector_of(b[-1]));
  // Only quarter 0 has an already searched block to its lower left. For quarter 1 that place is
  // quarter 2 of the same block, and for quarters 2 and 3 it lies in the row below the enclosing
  // block.
  if (child_left && c->lower_part != 0 && c->quadrant == 0)
    try_search_candidate(c, vector_of(b[s2 - 1]));
  if (row + 1 < rows) {
    try_search_candidate(c, vector_of(e[cols]));
    if (col != 0) try_search_candidate(c, vector_of(e[cols - 1]));
    if (col + 1 < cols) try_search_candidate(c, vector_of(e[cols + 1]));
  }
  if (col + 1 < cols) try_search_candidate(c, vector_of(e[1]));
  if (row > r0) {
    try_search_candidate(c, vector_of(e[-cols]));
    const bool child_above = !(row <= r0 + 1 && col <= c0);
    if (child_above) try_search_candidate(c, vector_of(b[-s2]));
    // For quarter 2 the record to the upper right is sibling 1, which try_siblings offers; for
    // quarters 1 and 3 it belongs to an enclosing block further right.
    if (child_above && c->right_part != 0 && c->quadrant == 0)
      try_search_candidate(c, vector_of(b[-s2 + 1]));
    if (col + 1 < cols) try_search_candidate(c, vector_of(e[-cols + 1]));
  }
  try_siblings(c);
  try_zero_and_unit_steps(c, true);
  hexagon_search(c, n, me_mode);
}

void search_candidates_directional(pyramid_search_context* c, int n) {
  const enclosed_block k(c);
  const int col = k.col, row = k.row, cols = k.cols, rows = k.rows, c0 = k.c0, r0 = k.r0, s2 = k.s2;
  const motion_entry* e = k.e;
  const motion_entry* b = k.b;
  if (col != 0) try_search_candidate(c, vector_of(e[-1]));
  if (col != 0 && (col > c0 || row > r0)) try_search_candidate(c, vector_of(b[-1]));
  if (row + 1 < rows) try_search_candidate(c, vector_of(e[cols]));
  if (col + 1 < cols) try_search_candidate(c, vector_of(e[1]));
  if (row > r0) {
    try_search_candidate(c, vector_of(e[-cols]));
    if (!(row <= r0 + 1 && col <= c0)) try_search_candidate(c, vector_of(b[-s2]));
  }
  try_siblings(c);
  try_zero_and_unit_steps(c, false);
  hand_over(c);
  directional_pattern_search(c, n);
}

}  // namespace vuk
