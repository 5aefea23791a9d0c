// Block-pattern writers: one call puts one coded node (2x2 to 16x16 samples at
// level 0) into the level planes and type maps of one plane. Three tables of
// 64 writers, indexed by size index x 16 + mode: the value table (intra modes
// into the value planes), the difference table and the both table. There are
// two constant sets, SIMD and portable, which store identical planes; each
// level context reaches its own set through `pattern_set`.
//
// Contract of every writer, at node size s (0 = 2x2 .. 3 = 16x16), for the
// block the caller selected with select_luma_block_* / select_chroma_block_*:
// - levels 0..s receive the mode's pattern P (n x n samples, n = 2^(s+1-l));
//   intra modes put P into the value plane and P - R into the difference
//   plane, inter modes P into the difference plane and R + P into the value
//   plane (R: the reference sample at the same place), each table writing
//   only its planes. P - R and R + P saturate to 16 bits;
// - level s + 1 (s < 3) receives the DC, the mean of the four own-level
//   samples with halves going up; D - R and R + D there keep the low 16 bits;
// - every covered type-map entry of levels 0..s receives the node code
//   ((s + 1) << 6) | mode, with 0xC000 on the finer levels that the mode class
//   marks;
// - zero nodes (Rest 4x4 above 2x2, 2x2 Vert4) read no parameter: their
//   difference is 0 and their value 0 (intra) or the reference (inter).
// A writer reads the reference only where it combines with it, never the
// value or difference planes or the type maps, and stores nothing outside its
// node's blocks and DC sample. Rows are reached in groups of four from the
// context's block pointers of each group; any 16-bit aligned plane will do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/level_context.h"

namespace vuk {

// The sixteen node modes; mode 8 + k is the inter form of mode k.
enum node_mode : int32_t {
  mode_rest = 0,
  mode_rest4x4 = 1,
  mode_vert = 2,
  mode_gor = 3,
  mode_diag_r = 4,
  mode_diag_l = 5,
  mode_vert4 = 6,
  mode_gor4 = 7,
  mode_rest_inter = 8,
  mode_rest4x4_inter = 9,
  mode_vert_inter = 10,
  mode_gor_inter = 11,
  mode_diag_r_inter = 12,
  mode_diag_l_inter = 13,
  mode_vert4_inter = 14,
  mode_gor4_inter = 15,
};

constexpr bool is_inter_mode(int32_t mode) { return mode >= mode_rest_inter; }

enum class pattern_table : uint8_t { value, diff, both };

// (context, parameters, slot, mode): slot and mode are what the dispatcher
// passes; a writer ignores them, its table position fixes size and mode.
using block_pattern_writer = void (*)(mb_level_context* ctx, const int16_t* params, int64_t slot,
                                      int32_t mode);

inline constexpr int block_pattern_slots = 64;
using block_pattern_table = block_pattern_writer[block_pattern_slots];

struct block_pattern_kernels {
  block_pattern_table value_table;
  block_pattern_table diff_table;
  block_pattern_table both_table;
};

inline constexpr block_pattern_table block_pattern_kernels::*pattern_tables_in_order[3] = {
    &block_pattern_kernels::value_table, &block_pattern_kernels::diff_table,
    &block_pattern_kernels::both_table};

constexpr block_pattern_table block_pattern_kernels::*pattern_table_field(pattern_table t) {
  return pattern_tables_in_order[static_cast<int>(t)];
}

extern const block_pattern_kernels simd_block_patterns;
extern const block_pattern_kernels portable_block_patterns;

// Selector 1 gives the SIMD set, every other value the portable set. Writes
// nothing: both sets are constant data.
const block_pattern_kernels* init_block_pattern_tables(int32_t selector);

// The dispatchers: slot = size_index x 16 + mode of the context's pattern_set.
// The caller passes a size index 0..3 and a mode whose slot has a writer
// (the node-tree syntax never produces codes 7 and 15 at 2x2, and inter modes
// never reach the value table).
void write_block_pattern_value(mb_level_context* ctx, const int16_t* params, int32_t size_index,
                               int32_t mode);
void write_block_pattern_diff(mb_level_context* ctx, const int16_t* params, int32_t size_index,
                              int32_t mode);
void write_block_pattern_both(mb_level_context* ctx, const int16_t* params, int32_t size_index,
                              int32_t mode);

// Every slot without a writer holds this: it writes nothing, and asserts in
// debug builds.
void block_pattern_nop(mb_level_context* ctx, const int16_t* params, int64_t slot, int32_t mode);

// ---------------------------------------------------------------------------
// Member lists. Writers are named pattern_<mode>_<size>_<table>_<set>; a
// family lists its slots once as X(mode word, mode, size word, size index,
// table) and declares the twins of each with VUK_DECLARE_PATTERN_TWINS.

#define VUK_PATTERN_SIZES(X, word, mode, table) \
  X(word, mode, 2x2, 0, table)                  \
  X(word, mode, 4x4, 1, table)                  \
  X(word, mode, 8x8, 2, table)                  \
  X(word, mode, 16x16, 3, table)

// An intra mode has writers in all three tables, an inter mode in two.
#define VUK_PATTERN_INTRA(X, word, mode)  \
  VUK_PATTERN_SIZES(X, word, mode, value) \
  VUK_PATTERN_SIZES(X, word, mode, diff)  \
  VUK_PATTERN_SIZES(X, word, mode, both)
#define VUK_PATTERN_INTER(X, word, mode) \
  VUK_PATTERN_SIZES(X, word, mode, diff) \
  VUK_PATTERN_SIZES(X, word, mode, both)

#define VUK_DECLARE_PATTERN_TWINS(word, mode, size_word, size, table)                            \
  void pattern_##word##_##size_word##_##table##_c(mb_level_context*, const int16_t*, int64_t,    \
                                                  int32_t);                                      \
  void pattern_##word##_##size_word##_##table##_sse4(mb_level_context*, const int16_t*, int64_t, \
                                                     int32_t);

// One writer slot of a family: its name without the set suffix and its twins.
struct block_pattern_member {
  const char* name;
  pattern_table table;
  int32_t size;
  int32_t mode;
  block_pattern_writer sse4;
  block_pattern_writer c;

  constexpr int slot() const { return size * 16 + mode; }
};

#define VUK_PATTERN_MEMBER(word, mode, size_word, size, table) \
  {"pattern_" #word "_" #size_word "_" #table,                 \
   pattern_table::table,                                       \
   size,                                                       \
   mode,                                                       \
   pattern_##word##_##size_word##_##table##_sse4,              \
   pattern_##word##_##size_word##_##table##_c},

// Installs a family's members of one set in their slots.
template <size_t N>
constexpr void set_pattern_slots(block_pattern_kernels& s, const block_pattern_member (&members)[N],
                                 bool simd) {
  for (const block_pattern_member& m : members)
    (s.*pattern_table_field(m.table))[m.slot()] = simd ? m.sse4 : m.c;
}

}  // namespace vuk
