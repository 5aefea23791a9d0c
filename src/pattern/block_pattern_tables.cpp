// The two constant block-pattern sets, their selection and the dispatchers.
#include <cassert>

#include "core/kernel_set.h"
#include "pattern/block_patterns.h"
#include "pattern/diag_patterns.h"
#include "pattern/half_patterns.h"
#include "pattern/rest_patterns.h"
#include "pattern/stripe_patterns.h"

namespace vuk {

namespace {

// Every slot starts as the no-op writer; each family then installs its
// members with one call of its fill function.
constexpr block_pattern_kernels build_block_pattern_set(bool simd) {
  block_pattern_kernels s{};
  for (auto table : pattern_tables_in_order)
    for (block_pattern_writer& w : s.*table) w = block_pattern_nop;
  fill_rest_pattern_slots(s, simd);    // Rest, Rest 4x4 (modes 0, 1, 8, 9)
  fill_half_pattern_slots(s, simd);    // Vert, Gor (modes 2, 3, 10, 11)
  fill_diag_pattern_slots(s, simd);    // DiagR, DiagL (modes 4, 5, 12, 13)
  fill_stripe_pattern_slots(s, simd);  // Vert4, Gor4 (modes 6, 7, 14, 15)
  return s;
}

inline void dispatch_pattern(const block_pattern_table& table, mb_level_context* ctx,
                             const int16_t* params, int32_t size_index, int32_t mode) {
  const int64_t slot = int64_t{size_index} * 16 + mode;
  assert(slot >= 0 && slot < block_pattern_slots);
  table[slot](ctx, params, slot, mode);
}

}  // namespace

constinit const block_pattern_kernels simd_block_patterns = build_block_pattern_set(true);
constinit const block_pattern_kernels portable_block_patterns = build_block_pattern_set(false);

const block_pattern_kernels* init_block_pattern_tables(int32_t selector) {
  return kernel_set_of(selector) == kernel_set::simd ? &simd_block_patterns
                                                     : &portable_block_patterns;
}

void write_block_pattern_value(mb_level_context* ctx, const int16_t* params, int32_t size_index,
                               int32_t mode) {
  dispatch_pattern(ctx->pattern_set->value_table, ctx, params, size_index, mode);
}

void write_block_pattern_diff(mb_level_context* ctx, const int16_t* params, int32_t size_index,
                              int32_t mode) {
  dispatch_pattern(ctx->pattern_set->diff_table, ctx, params, size_index, mode);
}

void write_block_pattern_both(mb_level_context* ctx, const int16_t* params, int32_t size_index,
                              int32_t mode) {
  dispatch_pattern(ctx->pattern_set->both_table, ctx, params, size_index, mode);
}

void block_pattern_nop(mb_level_context*, const int16_t*, int64_t, int32_t) {
  assert(!"no block-pattern writer in this slot");
}

}  // namespace vuk
