/*
 * Prices the choice of a reference and turns a block's searched list into a short list with one
 * chosen entry. Pricing and learning share the contexts in the search record: a block's entries
 * are all priced first, and only then are the contexts adapted to the winner, so each block's
 * prices depend on the blocks handled before it. Merging is separate from this state and works on
 * the lists alone.
 */
#include "motion/ref_index_costs.h"

#include <algorithm>
#include <cassert>

#include "entropy/adaptive_context.h"
#include "entropy/bit_cost.h"
#include "motion/candidate_order.h"

namespace vuk {

namespace {

constexpr int max_list_entries = 7;
// The references a list keeps after its index costs.
constexpr int kept_list_entries = 3;

}  // namespace

void reset_ref_index_contexts(motion_analysis_context* ctx) {
  for (ref_index_context& c : ctx->block_search.ref_index_contexts) reset_context(c);
}

void adapt_ref_index_contexts(block_search_context* c, int32_t r) {
  if (c->ref_count < 2) return;
  assert(r >= 0 && r < c->ref_count && c->ref_count <= max_ref_slots);
  // With four references, r = 2 adapts contexts 0 and 1 to high and context 2 to low; r = 3 adapts
  // contexts 0 to 2 to high and needs no low symbol.
  for (int32_t i = 0; i < r; ++i) adapt_context(c->ref_index_contexts[i], symbol_high);
  if (r < c->ref_count - 1) adapt_context(c->ref_index_contexts[r], symbol_low);
}

uint32_t ref_index_cost(const block_search_context& c, int32_t r) {
  if (c.ref_count < 2) return 0;
  assert(r >= 0 && r < c.ref_count && c.ref_count <= max_ref_slots);
  int32_t bits = 0;  // 1/1024 bit
  for (int32_t i = 0; i < r; ++i)
    bits += symbol_bit_cost(c.ref_index_contexts[i].prob, symbol_high);
  if (r < c.ref_count - 1) bits += symbol_bit_cost(c.ref_index_contexts[r].prob, symbol_low);
  // One whole bit is 1024, giving (49152 + 256) >> 9 = 96; a block_lambda of 256 then leaves the
  // cost at 96.
  const int32_t scaled = (48 * bits + 256) >> 9;
  return (static_cast<uint32_t>(scaled) * c.block_lambda + 128) >> 8;
}

void add_ref_index_costs(block_search_context* c, uint32_t* costs, block_ref_list* list) {
  assert(list->count <= max_list_entries);
  // Entry 0 must have its index cost before the loop, because costs[0] is the bound the other
  // entries are tested against.
  costs[0] += ref_index_cost(*c, 0);
  if (list->count <= 1) {
    list->count = 1;
    list->refs[0] = 0;
    chosen_ref(*list) = 0;
    adapt_ref_index_contexts(c, 0);
    return;
  }
  // List positions of the kept entries, entry 0 first.
  int32_t kept[max_list_entries] = {0};
  int n = 1;
  for (int j = 1; j < list->count; ++j) {
    costs[j] += ref_index_cost(*c, list->refs[j]);
    if (costs[j] <= costs[0]) kept[n++] = j;
  }
  // The old list is copied because kept and costs still refer to its positions while the list
  // itself is rewritten.
  const block_ref_list searched = *list;
  if (n >= kept_list_entries) {
    sort_by_cost(kept, costs, n, list, kept_list_entries);
  } else {
    list->count = static_cast<uint8_t>(n);
    list->refs[0] = 0;
    // The one survivor may come from further back: if only position 2 was kept, refs[1] takes the
    // old refs[2].
    if (n == 2) list->refs[1] = searched.refs[kept[1]];
  }
  // The cost of a reference of the new list: references are unique in a list.
  auto cost_of = [&](uint8_t ref) {
    const uint8_t* at = std::find(searched.refs, searched.refs + searched.count, ref);
    return costs[at - searched.refs];
  };
  uint8_t best = 0;
  uint32_t best_cost = costs[0];
  // The strict comparison lets reference 0 win a tie. At most three entries remain here, so
  // writing the choice to byte 7 overwrites none of them.
  for (int k = 1; k < list->count; ++k)
    if (cost_of(list->refs[k]) < best_cost) {
      best = list->refs[k];
      best_cost = cost_of(best);
    }
  chosen_ref(*list) = best;
  adapt_ref_index_contexts(c, best);
}

namespace {

// refs[i] is the list's entry i + 1; entry 0 is always reference 0.
void copy_list(block_ref_list* out, const block_ref_list* from) {
  out->count = from->count;
  for (int i = 1; i < from->count; ++i) out->refs[i] = from->refs[i];
}

// The search starts at entry 1, so reference 0 is not reported; with count 1 the range is empty.
bool holds(const block_ref_list& l, uint8_t ref) {
  return std::find(l.refs + 1, l.refs + l.count, ref) != l.refs + l.count;
}

}  // namespace

void merge_ref_lists(block_ref_list* out, const block_ref_list* a, const block_ref_list* b) {
  assert(out != a && out != b && a != b);
  assert(a->count <= max_list_entries && b->count <= max_list_entries);
  out->refs[0] = 0;
  if (a->count == 1) return copy_list(out, b);
  if (b->count == 1) return copy_list(out, a);
  out->count = 1;
  // Lists {0, 2, 3} and {0, 3, 1} merge to {0, 2, 3, 1}: round 1 adds 2 and 3, round 2 skips the
  // repeated 3 and adds 1.
  for (int i = 1; i < std::max<int>(a->count, b->count); ++i) {
    for (const block_ref_list* from : {a, b}) {
      if (i >= from->count) continue;
      const uint8_t ref = from->refs[i];
      if (holds(*out, ref)) continue;
      out->refs[out->count++] = ref;
      if (out->count == max_list_entries) return;
    }
  }
}

}  // namespace vuk
