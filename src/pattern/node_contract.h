// What every node writer shares, whatever its set: which planes a table
// writes for a mode, the block pointers of each level, the DC one level up
// and the type-map entries. Included by the portable and the SIMD writers;
// everything here has internal linkage, so a file built with SIMD flags
// never supplies the copy that portable code runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "core/level_context.h"
#include "core/sample_arith.h"
#include "pattern/block_patterns.h"

namespace vuk {
namespace {

// Samples per row of a node of size s at level l (l <= s): 2 at its own level.
constexpr int node_width(int s, int l) { return 2 << (s - l); }

// Means with halves going up, in 32 bits with an arithmetic shift: the DC of
// a node is the mean of its four own-level samples.
constexpr int32_t mean2_up(int32_t a, int32_t b) { return (a + b + 1) >> 1; }
constexpr int32_t mean4_up(int32_t a, int32_t b, int32_t c, int32_t d) {
  return (a + b + c + d + 2) >> 2;
}

// Whether a table writes the mode's pattern plane (value for intra, difference
// for inter) and its companion plane (P - R into the difference plane for
// intra, R + P into the value plane for inter).
constexpr bool writes_pattern(pattern_table t, bool inter) {
  return t == pattern_table::both || (t == pattern_table::value) != inter;
}
constexpr bool writes_companion(pattern_table t, bool inter) {
  return t == pattern_table::both || (t == pattern_table::diff && !inter);
}

// Zero nodes carry no parameters; their intra difference is 0, not -R.
constexpr bool is_zero_node(int s, int mode) {
  const int m = mode & 7;
  return (m == mode_rest4x4 && s > 0) || (m == mode_vert4 && s == 0);
}

// The type-map entry of a node of size s and mode at level l: Rest and
// Rest 4x4 mark every level, the two-parameter modes every level below their
// own, the stripe modes the levels where a stripe is at least two samples
// wide. The raw 2x2 Rest 4x4 node is the bare mode; the 2x2 Vert4 zero node
// is marked.
constexpr uint16_t node_entry(int s, int mode, int l) {
  const int m = mode & 7;
  if (s == 0 && m == mode_rest4x4) return static_cast<uint16_t>(mode);
  const int marked_levels = m <= mode_rest4x4 ? s + 1 : m <= mode_diag_l ? s : s == 0 ? 1 : s - 1;
  const int code = ((s + 1) << 6) | mode;
  return static_cast<uint16_t>(l < marked_levels ? 0xC000 | code : code);
}

// One group of up to four rows of a level: row k at pointer + k x pitch.
struct group_rows {
  int16_t* value;
  int16_t* diff;
  const int16_t* ref;
  ptrdiff_t pitch;
};

// Group g of level L: level 0 has groups at rows 0, 4, 8, 12, level 1 at rows
// 0 and 4, levels 2 and 3 one each.
template <int L>
group_rows level_group(const mb_level_context* c, int g) {
  static_assert(L >= 0 && L <= 3);
  const ptrdiff_t pitch = c->pitch[L];
  if constexpr (L == 0)
    return {c->block_value0[g], c->block_diff0[g], c->block_ref0[g], pitch};
  else if constexpr (L == 1)
    return {c->block_value1[g], c->block_diff1[g], c->block_ref1[g], pitch};
  else if constexpr (L == 2)
    return {c->block_value2, c->block_diff2, c->block_ref2, pitch};
  else
    return {c->block_value3, c->block_diff3, c->block_ref3, pitch};
}

// The planes of one group as a writer of table T and a mode of class Inter
// sees them: where P goes, where its companion goes, and the reference.
struct node_rows {
  int16_t* pattern;
  int16_t* companion;
  const int16_t* ref;
  ptrdiff_t pitch;
};

template <bool Inter>
node_rows node_group(const group_rows& g) {
  return {Inter ? g.diff : g.value, Inter ? g.value : g.diff, g.ref, g.pitch};
}

// The DC at level s + 1 (nothing for a 16x16 node): d into the pattern plane,
// d - R or R + d into the companion plane, keeping the low 16 bits.
template <int S, pattern_table T, int Mode>
void write_node_dc(const mb_level_context* c, int32_t d) {
  if constexpr (S < 3) {
    constexpr bool inter = is_inter_mode(Mode);
    const node_rows g = node_group<inter>(level_group<S + 1>(c, 0));
    if constexpr (writes_pattern(T, inter)) *g.pattern = wrap16(d);
    if constexpr (writes_companion(T, inter)) {
      if constexpr (inter)
        *g.companion = wrap16(*g.ref + d);
      else if constexpr (is_zero_node(S, Mode))
        *g.companion = 0;
      else
        *g.companion = wrap16(d - *g.ref);
    }
  }
}

// Calls f.template operator()<L>() for L = 0 .. S.
template <int S, typename F>
void for_node_levels(F&& f) {
  [&]<int... L>(std::integer_sequence<int, L...>) { (f.template operator()<L>(), ...); }
  (std::make_integer_sequence<int, S + 1>{});
}

}  // namespace
}  // namespace vuk
