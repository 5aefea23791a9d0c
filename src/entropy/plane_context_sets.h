// The twelve context sets of one plane's node syntax, in the order they lie
// in the plane's context table.
#pragma once

#include "entropy/context_backoff.h"

namespace vuk {

// Split flag of a tree node.
inline constexpr context_set split_contexts = make_context_set(0, 16384, {0x3FF, 0x3F, 0x3});
// Intra or inter group of a node (inter frames).
inline constexpr context_set group_contexts =
    follow_context_set(split_contexts, 4096, {0x1FF, 0x3F, 0x3});
// The skip flag of an unsplit inter node (set: Inter Vert4 on a 2x2 cell,
// the inter node without values above); the decoder's skip decision.
inline constexpr context_set inter_vert4_contexts =
    follow_context_set(group_contexts, 4096, {0x1FF, 0x3F, 0x3});
// First, last and second decisions of the mode tree.
inline constexpr context_set mode_zero_contexts =
    follow_context_set(inter_vert4_contexts, 32768, {0x7FF, 0x7F, 0x7});
inline constexpr context_set mode_pair_contexts =
    follow_context_set(mode_zero_contexts, 32768, {0x3FF, 0x1F});
inline constexpr context_set mode_high_contexts =
    follow_context_set(mode_pair_contexts, 32768, {0x7FF, 0x7F, 0x7});
// Unary magnitude of a quantiser-base change; keep-or-change and sign.
inline constexpr context_set qbase_step_contexts =
    follow_context_set(mode_high_contexts, 8192, {0x7F, 0x3F});
inline constexpr context_set qbase_contexts =
    follow_context_set(qbase_step_contexts, 24576, {0xFFF, 0xFF, 0x3});
// Residual values: zero flag and small magnitudes, sign, exponent, mantissa.
inline constexpr context_set value_level_contexts =
    follow_context_set(qbase_contexts, 131072, {0x1FFF, 0x1FF, 0x1F, 0x7});
inline constexpr context_set value_sign_contexts =
    follow_context_set(value_level_contexts, 8192, {0x1FF, 0x1F, 0x1});
inline constexpr context_set value_exponent_contexts =
    follow_context_set(value_sign_contexts, 32768, {0x7FF, 0xFF, 0x1F});
inline constexpr context_set value_mantissa_contexts =
    follow_context_set(value_exponent_contexts, 8192, {0x1FF, 0x1F});

inline constexpr const context_set* plane_context_sets[12] = {
    &split_contexts,      &group_contexts,          &inter_vert4_contexts,
    &mode_zero_contexts,  &mode_pair_contexts,      &mode_high_contexts,
    &qbase_step_contexts, &qbase_contexts,          &value_level_contexts,
    &value_sign_contexts, &value_exponent_contexts, &value_mantissa_contexts};

// Contexts of one plane, all twelve sets.
constexpr uint32_t plane_context_count = value_mantissa_contexts.end();
static_assert(plane_context_count == 360266);

}  // namespace vuk
