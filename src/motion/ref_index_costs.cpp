#include "motion/ref_index_costs.h"

#include <algorithm>
#include <cassert>

#include "entropy/adaptive_context.h"

namespace vuk {

void reset_ref_index_contexts(motion_analysis_context* ctx) {
  for (ref_index_context& c : ctx->block_search.ref_index_contexts) c = {context_prob_reset, 0};
}

namespace {

constexpr int max_list_entries = 7;

// refs[i] is the list's entry i + 1; entry 0 is always reference 0.
void copy_list(block_ref_list* out, const block_ref_list* from) {
  out->count = from->count;
  for (int i = 1; i < from->count; ++i) out->refs[i] = from->refs[i];
}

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
