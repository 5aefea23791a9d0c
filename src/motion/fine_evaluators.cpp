// The fine evaluators: one template per slot over precision, chroma and
// screening, instantiated under the names of the eight sets.
#include "motion/fine_evaluators.h"

#include <cassert>

#include "motion/cost_tables.h"

namespace vuk {

namespace {

// The screening factor of the rd sets, in 64ths.
constexpr uint32_t rd_screen_factor = 58;

int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <bool Qpel>
fine_address address_of(const block_search_context& c, int32_t x, int32_t y) {
  return fine_address_of(Qpel, x, y, c.level0_geometry.luma_pitch, c.level0_geometry.chroma_pitch);
}

// Luma distortion plus vector cost of (x, y); b receives the vector's bits.
template <bool Qpel>
uint32_t luma_cost(block_search_context* c, const fine_address& a, int32_t x, int32_t y,
                   uint32_t& b) {
  c->ref8[0] = c->phase_planes[a.luma_phase] + a.luma_offset;
  c->block_cost_kernels[cost_luma_sse](c);
  b = fine_vector_bits(*c, x, y);
  return c->block_cost + ((b * b * c->mv_lambda_fine) >> 9);
}

// Points the chroma candidates at the position; the distortion is measured
// unless the cache holds it (or `fresh`, which restarts the cache).
uint32_t chroma_distortion(block_search_context* c, const fine_address& a, bool fresh) {
  c->ref8[1] = c->phase_planes[chroma_phase_plane(1, a.chroma_phase)] + a.chroma_offset;
  c->ref8[2] = c->phase_planes[chroma_phase_plane(2, a.chroma_phase)] + a.chroma_offset;
  const int32_t key = chroma_key_of(a);
  if (!fresh && key == c->chroma_cache_key) return c->chroma_cache_cost;
  c->block_cost_kernels[cost_chroma_sse](c);
  c->chroma_cache_key = key;
  c->chroma_cache_cost = c->block_cost;
  return c->block_cost;
}

// Chroma is measured only for a luma cost within an eighth of the best's.
bool chroma_worth_measuring(const block_search_context& c, uint32_t luma) {
  return c.best_luma_cost >= luma - (luma >> 3);
}

// The costs of one position: luma (distortion plus vector cost), the total
// with chroma, and the vector's bits.
struct position_cost {
  uint32_t luma, total, bits;
};

// Costs (x, y). With chroma, the chroma distortion is added when the luma
// cost passes the screening, or always for a first try (`fresh`, which also
// restarts the cache); false when the screening ends the try.
template <bool Qpel, bool Chroma>
bool cost_position(block_search_context* c, int32_t x, int32_t y, bool fresh, position_cost& p) {
  p.luma = p.total = luma_cost<Qpel>(c, address_of<Qpel>(*c, x, y), x, y, p.bits);
  if constexpr (Chroma) {
    if (!fresh && !chroma_worth_measuring(*c, p.luma)) return false;
    // The chroma address only now: most positions end at the screening.
    p.total += chroma_distortion(c, address_of<Qpel>(*c, x, y), fresh);
  }
  return true;
}

template <bool Chroma>
uint32_t rd_of(block_search_context* c, uint32_t b) {
  c->block_cost_kernels[cost_luma_rd](c);
  uint32_t d = c->block_cost;
  if constexpr (Chroma) {
    c->block_cost_kernels[cost_chroma_rd](c);
    d += c->block_cost;
  }
  return fine_rd_estimate(*c, d, b);
}

// Block position plus the candidate vector, in the units of the set.
template <bool Qpel>
void position_of(const block_search_context& c, const vec16* cand, int32_t& x, int32_t& y) {
  x = c.block_origin2[0] + (Qpel ? cand->x : cand->x >> 1);
  y = c.block_origin2[1] + (Qpel ? cand->y : cand->y >> 1);
}

void clamp_into_window(const block_search_context& c, int32_t& x, int32_t& y) {
  x = clamp_to(x, c.fine_window.min_x, c.fine_window.max_x);
  y = clamp_to(y, c.fine_window.min_y, c.fine_window.max_y);
}

void keep_record(block_search_context* c, int32_t x, int32_t y) {
  c->best_record[0] = c->pred_x;
  c->best_record[1] = c->pred_y;
  c->best_record[2] = x;
  c->best_record[3] = y;
}

template <bool Qpel, bool Chroma>
uint32_t point_cost(block_search_context* c, int32_t x, int32_t y, int32_t tag) {
  position_cost p;
  if (cost_position<Qpel, Chroma>(c, x, y, false, p) && c->best_cost > p.total) {
    c->best_cost = p.total;
    c->best_vector[0] = x;
    c->best_vector[1] = y;
    c->point_tag = tag;
    if constexpr (Chroma) c->best_luma_cost = p.luma;
  }
  return p.luma;
}

template <bool Qpel, bool Chroma, bool Rd>
uint32_t first_try(block_search_context* c, const vec16* cand) {
  if constexpr (Qpel) {
    inclusive_window& w = c->fine_window;
    w = {2 * w.min_x, 2 * w.max_x, 2 * w.min_y, 2 * w.max_y};
    c->block_origin2[0] *= 2;
    c->block_origin2[1] *= 2;
  }
  c->pred_x = c->block_origin2[0];
  c->pred_y = c->block_origin2[1];
  int32_t x, y;
  position_of<Qpel>(*c, cand, x, y);
  clamp_into_window(*c, x, y);
  position_cost p;
  cost_position<Qpel, Chroma>(c, x, y, true, p);
  if constexpr (Chroma) c->best_luma_cost = p.luma;
  c->best_cost = p.total;
  c->tried[0] = {static_cast<int16_t>(x), static_cast<int16_t>(y)};
  c->tried_count = 0;
  keep_record(c, x, y);
  if constexpr (Rd) {
    c->prune_factor = rd_screen_factor;
    c->best_rd_cost = rd_of<Chroma>(c, p.bits);
  }
  return p.total;
}

template <bool Qpel, bool Chroma, bool Rd>
uint32_t cand_try(block_search_context* c, const vec16* cand) {
  int32_t x, y;
  position_of<Qpel>(*c, cand, x, y);
  const vec16 at{static_cast<int16_t>(x), static_cast<int16_t>(y)};
  for (int i = 0; i <= c->tried_count; ++i)
    if (c->tried[i].x == at.x && c->tried[i].y == at.y) return no_candidate_cost;
  if (c->tried_count + 1 >= tried_capacity) {
    assert(!"fine search tried list full");
    return no_candidate_cost;
  }
  c->tried[++c->tried_count] = at;
  clamp_into_window(*c, x, y);
  position_cost p;
  if (!cost_position<Qpel, Chroma>(c, x, y, false, p)) return p.luma;
  if constexpr (Rd) {
    const uint32_t screened = (p.total * c->prune_factor) >> 6;
    // Luma sets drop a try at equality, chroma sets only below it.
    if (Chroma ? c->best_cost < screened : c->best_cost <= screened) return p.total;
    const uint32_t rd = rd_of<Chroma>(c, p.bits);
    if (!(c->best_rd_cost > rd)) return p.total;
    c->best_rd_cost = rd;
  } else {
    if (!(c->best_cost > p.total)) return p.total;
  }
  c->best_cost = p.total;
  keep_record(c, x, y);
  if constexpr (Chroma) c->best_luma_cost = p.luma;
  return p.total;
}

}  // namespace

uint32_t fine_vector_bits(const block_search_context& c, int32_t x, int32_t y) {
  return mv_bits(magnitude32(x - c.pred_x)) + mv_bits(magnitude32(y - c.pred_y));
}

uint32_t fine_vector_cost(const block_search_context& c, int32_t x, int32_t y) {
  const uint32_t b = fine_vector_bits(c, x, y);
  return (b * b * c.mv_lambda_fine) >> 9;
}

uint32_t fine_rd_estimate(const block_search_context& c, uint32_t d, uint32_t b) {
  const uint32_t h = b >> 1;
  return d + (((16 * table_sqrt(d) * c.rd_lambda_root) + c.rd_lambda * h) * h >> 8);
}

uint32_t fine_point_cost_qpel(block_search_context* c, int32_t x, int32_t y, int32_t tag) {
  return point_cost<true, false>(c, x, y, tag);
}
uint32_t fine_point_cost_qpel_chroma(block_search_context* c, int32_t x, int32_t y, int32_t tag) {
  return point_cost<true, true>(c, x, y, tag);
}
uint32_t fine_point_cost_hpel(block_search_context* c, int32_t x, int32_t y, int32_t tag) {
  return point_cost<false, false>(c, x, y, tag);
}
uint32_t fine_point_cost_hpel_chroma(block_search_context* c, int32_t x, int32_t y, int32_t tag) {
  return point_cost<false, true>(c, x, y, tag);
}

#define VUK_FINE_TRIES(kind, prec, qpel)                                               \
  uint32_t fine_##kind##_##prec(block_search_context* c, const vec16* v) {             \
    return kind<qpel, false, false>(c, v);                                             \
  }                                                                                    \
  uint32_t fine_##kind##_##prec##_rd(block_search_context* c, const vec16* v) {        \
    return kind<qpel, false, true>(c, v);                                              \
  }                                                                                    \
  uint32_t fine_##kind##_##prec##_chroma(block_search_context* c, const vec16* v) {    \
    return kind<qpel, true, false>(c, v);                                              \
  }                                                                                    \
  uint32_t fine_##kind##_##prec##_chroma_rd(block_search_context* c, const vec16* v) { \
    return kind<qpel, true, true>(c, v);                                               \
  }
VUK_FINE_TRIES(cand_try, qpel, true)
VUK_FINE_TRIES(cand_try, hpel, false)
VUK_FINE_TRIES(first_try, qpel, true)
VUK_FINE_TRIES(first_try, hpel, false)
#undef VUK_FINE_TRIES

void set_fine_evaluators(block_search_context* c, int32_t me_mode, bool chroma) {
  const uint32_t l = c->block_lambda;
  const bool qpel = c->qpel != 0;
  c->mv_lambda_fine = qpel ? (8 * l + 16) >> 5 : (10 * l + 8) >> 4;
  c->rd_lambda = qpel ? (44 * l + 128) >> 8 : (56 * l + 64) >> 7;
  c->rd_lambda_root = table_sqrt(4 * c->rd_lambda);
  c->fine_evaluators =
      fine_evaluator_sets[fine_set_index(qpel, chroma, fine_mode_uses_rd(me_mode))];
}

uint32_t estimate_vector_cost(block_search_context* c, int32_t x, int32_t y, uint32_t d) {
  const int32_t bx = c->block_origin2[0], by = c->block_origin2[1];
  // The band's first superblock, from half to quarter samples.
  const int32_t ox = 2 * c->run_origin2[0], oy = 2 * c->run_origin2[1];
  const bool left_usable = bx != 0 && (bx > ox || by >= oy + 256);
  const bool top_usable = by > oy && (bx >= ox || by > oy + 256);
  const auto distance = [x, y](const scored_vector& v) {
    return magnitude32(x - v.x) + magnitude32(y - v.y);
  };
  uint32_t m = magnitude32(x) + magnitude32(y);
  int32_t cx = 0, cy = 0;
  if (left_usable) {
    const scored_vector& l = c->field_cursor[-1].whole;
    if (distance(l) < m) {
      cx = l.x;
      cy = l.y;
      m = distance(l);
    }
  }
  // The top neighbour does not lower the bar for the other field's vector.
  if (top_usable) {
    const scored_vector& t = c->field_cursor[-c->neighbour_cols].whole;
    if (distance(t) < m) {
      cx = t.x;
      cy = t.y;
    }
  }
  const scored_vector& o = c->field_other->whole;
  if (distance(o) < m) {
    cx = o.x;
    cy = o.y;
  }
  const int32_t pvx = (3 * cx + c->predicted_vector.x + 2) >> 2;
  const int32_t pvy = (3 * cy + c->predicted_vector.y + 2) >> 2;
  c->pred_x = bx + pvx;
  c->pred_y = by + pvy;
  const uint32_t b = mv_bits(magnitude32((x - pvx) >> c->halfpel_only)) +
                     mv_bits(magnitude32((y - pvy) >> c->halfpel_only));
  return ((16 * table_sqrt(d) * c->rd_lambda_root + c->rd_lambda * b) * b) >> 10;
}

}  // namespace vuk
