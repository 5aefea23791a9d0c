// The seven context sets of one partition's side information, in the order
// they lie at the start of its record. Both libraries code with them.
#pragma once

#include "entropy/context_backoff.h"

namespace vuk {

// A: the three flags of a partition type.
inline constexpr context_set side_info_set_a = make_context_set(0, 65536, {0xFFF, 0xFF, 0x1F});
// C1: zero flag and exponent of a vector difference component.
inline constexpr context_set side_info_set_c1 =
    follow_context_set(side_info_set_a, 131072, {0x1FFF, 0x1FF, 0x1F});
// C2: its sign.
inline constexpr context_set side_info_set_c2 =
    follow_context_set(side_info_set_c1, 2048, {0x1FF, 0x1F, 0x1});
// C3: its leading mantissa bits.
inline constexpr context_set side_info_set_c3 =
    follow_context_set(side_info_set_c2, 32768, {0xFFF, 0x1FF, 0x1F});
// C4: its remaining mantissa bits.
inline constexpr context_set side_info_set_c4 =
    follow_context_set(side_info_set_c3, 2048, {0x7F, 0xF});
// B: the header form of a superblock.
inline constexpr context_set side_info_set_b =
    follow_context_set(side_info_set_c4, 1024, {0x3F, 0x7});
// R: the reference index of a partition.
inline constexpr context_set side_info_set_r =
    follow_context_set(side_info_set_b, 4096, {0xFF, 0xF});

inline constexpr const context_set* side_info_sets[7] = {
    &side_info_set_a,  &side_info_set_c1, &side_info_set_c2, &side_info_set_c3,
    &side_info_set_c4, &side_info_set_b,  &side_info_set_r};

// Contexts of one partition's side information, all seven sets.
constexpr uint32_t side_info_context_count = side_info_set_r.end();
static_assert(side_info_context_count == 257386);

}  // namespace vuk
