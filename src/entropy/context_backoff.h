// Back-off coding over a context set. A set is a fine table indexed by the
// full context index and one to four coarser tables, each indexed by the
// index under its mask, laid out one after another. While the fine context
// has seen fewer than ten symbols a coarser one codes for it; when it reaches
// ten it is seeded from the coarser one and codes by itself from then on.
//
// The choice of the coding level, the order of the updates and the seeding
// are written once, in code_in_set, over the direction: encoding a given
// symbol, decoding one, or estimating a symbol's cost without touching
// anything.
#pragma once

#include <cassert>
#include <cstdint>
#include <type_traits>

#include "entropy/adaptive_context.h"

namespace vuk {

constexpr uint32_t max_context_levels = 5;
// A level codes once it has seen this many symbols.
constexpr uint32_t backoff_min_count = 10;

struct context_set {
  uint32_t offset;                    // of the fine table, in contexts from the group's start
  uint32_t fine_size;                 // the fine index stays below this
  uint32_t levels;                    // the fine table and its coarser ones, 2..5
  uint32_t mask[max_context_levels];  // level 0 takes the whole index
  uint32_t level_offset[max_context_levels];  // of each table, from the group's start
  uint32_t size;                              // contexts of all the set's tables
  constexpr uint32_t end() const { return offset + size; }
};

template <size_t coarse>
constexpr context_set make_context_set(uint32_t offset, uint32_t fine_size,
                                       const uint32_t (&coarse_masks)[coarse]) {
  static_assert(coarse >= 1 && coarse < max_context_levels);
  context_set s{};
  s.offset = offset;
  s.fine_size = fine_size;
  s.levels = coarse + 1;
  s.mask[0] = 0xFFFFFFFFu;
  s.level_offset[0] = offset;
  uint32_t next = offset + fine_size;
  for (size_t j = 0; j < coarse; ++j) {
    s.mask[j + 1] = coarse_masks[j];
    s.level_offset[j + 1] = next;
    next += coarse_masks[j] + 1;
  }
  s.size = next - offset;
  return s;
}

// The set laid out right after `before`.
template <size_t coarse>
constexpr context_set follow_context_set(const context_set& before, uint32_t fine_size,
                                         const uint32_t (&coarse_masks)[coarse]) {
  return make_context_set(before.end(), fine_size, coarse_masks);
}

// The one back-off rule. `group` points at the first context of the record
// that holds the set (const for an estimate). The direction provides either
//   code(prob) -> symbol mask, coding with that probability (adapts = true), or
//   estimate(prob) -> cost, which changes nothing (adapts = false).
// Returns the symbol mask, or the estimate.
template <class direction, class context>
inline uint32_t code_in_set(context* group, const context_set& set, uint32_t index,
                            const direction& dir) {
  static_assert(std::is_same_v<std::remove_const_t<context>, adaptive_context>);
  assert(index < set.fine_size);
  context* level[max_context_levels];
  // The coding level: the finest that has seen ten symbols, else the coarsest.
  uint32_t c = 0;
  level[0] = group + set.offset + index;
  while (c + 1 < set.levels && level[c]->count < backoff_min_count) {
    ++c;
    level[c] = group + set.level_offset[c] + (index & set.mask[c]);
  }
  context& coding = *level[c];
  assert(coding.prob >= prob_min && coding.prob <= prob_max);
  if constexpr (!direction::adapts) {
    return dir.estimate(coding.prob);
  } else {
    const uint32_t symbol = dir.code(coding.prob);
    // The finer levels all counted at most 9, so each takes a rate step.
    for (uint32_t j = 0; j <= c; ++j) adapt_context(*level[j], symbol);
    // Finer levels that have just reached ten, from the coding level
    // outwards, start from a blend with the coding level.
    for (uint32_t j = c; j-- > 0;) {
      if (level[j]->count < backoff_min_count) break;
      reseed_context(*level[j], coding);
    }
    return symbol;
  }
}

}  // namespace vuk
