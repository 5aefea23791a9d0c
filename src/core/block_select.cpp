/*
 * Aims the pointers of a macroblock context at a block, or at the whole macroblock, on up to four
 * sample levels, and works out which neighbours the block may use. compute_mb_neighbour_flags has
 * to run first for each macroblock, since every mask lookup is indexed by its result. Compile-time
 * tables combine those flags with the block's position, and the context functions turn the
 * available type-map entries into four words. The rebuild functions re-aim the same pointers to
 * average 2x2 groups into the next coarser level, finer level first. All of this state lives in
 * mb_level_context, so a later call overwrites what an earlier one selected.
 */
#include "core/block_select.h"
#include "core/sample_arith.h"

#include <cstddef>
#include <initializer_list>

namespace vuk {

namespace {

// --- Neighbour tables ----------------------------------------------------

// Position classes: 0 top-left block, 1 left column, 2 top row, 3 last block
// of the top row, 4 interior, 5 the whole macroblock.
constexpr uint8_t availability[6][16] = {
    {0, 1, 10, 11, 4, 5, 14, 15, 0, 1, 10, 11, 4, 5, 14, 15},
    {10, 15, 10, 15, 10, 15, 10, 15, 10, 15, 10, 15, 10, 15, 10, 15},
    {1, 1, 15, 15, 1, 1, 15, 15, 1, 1, 15, 15, 1, 1, 15, 15},
    {1, 1, 7, 7, 1, 1, 7, 7, 9, 9, 15, 15, 9, 9, 15, 15},
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

template <int N>
struct position_table {
  uint8_t v[N][N];
};

// Class of each position: the top row from `top`, then the left column and
// the interior; the whole-block size is class 5 everywhere.
template <int N>
constexpr position_table<N> class_table(const uint8_t (&top)[N], bool whole) {
  // Positions count steps of 2 samples at level 0. With whole set, top is ignored, which is why
  // the last entry of each class array can pass any row.
  position_table<N> t{};
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x) t.v[y][x] = whole ? 5 : y == 0 ? top[x] : x == 0 ? 1 : 4;
  return t;
}

// Class 3 begins where the last block of the row starts: position 7 for 2x2, 6 for 4x4 and 4 for
// 8x8. Only positions at which a block of that size starts are meaningful.
constexpr uint8_t luma_top0[8] = {0, 2, 2, 2, 2, 2, 2, 3};
constexpr uint8_t luma_top1[8] = {0, 2, 2, 2, 2, 2, 3, 3};
constexpr uint8_t luma_top2[8] = {0, 2, 2, 2, 3, 3, 3, 3};
constexpr uint8_t chroma_top0[4] = {0, 2, 2, 3};
constexpr uint8_t chroma_top1[4] = {0, 2, 3, 3};

constexpr position_table<8> luma_class[4] = {
    class_table(luma_top0, false), class_table(luma_top1, false), class_table(luma_top2, false),
    class_table(luma_top0, true)};
constexpr position_table<4> chroma_class[3] = {class_table(chroma_top0, false),
                                               class_table(chroma_top1, false),
                                               class_table(chroma_top0, true)};

// 7 where the block's above-right neighbour inside the macroblock comes later
// in quadtree order.
constexpr position_table<8> luma_position_mask[4] = {
    {{{15, 15, 15, 15, 15, 15, 15, 15},
      {15, 7, 15, 7, 15, 7, 15, 7},
      {15, 15, 15, 7, 15, 15, 15, 7},
      {15, 7, 15, 7, 15, 7, 15, 7},
      {15, 15, 15, 15, 15, 15, 15, 7},
      {15, 7, 15, 7, 15, 7, 15, 7},
      {15, 15, 15, 7, 15, 15, 15, 7},
      {15, 7, 15, 7, 15, 7, 15, 7}}},
    {{{15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 7, 7, 15, 15, 7, 7},
      {15, 15, 7, 7, 15, 15, 7, 7},
      {15, 15, 15, 15, 15, 15, 7, 7},
      {15, 15, 15, 15, 15, 15, 7, 7},
      {15, 15, 7, 7, 15, 15, 7, 7},
      {15, 15, 7, 7, 15, 15, 7, 7}}},
    {{{15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 7, 7, 7, 7},
      {15, 15, 15, 15, 7, 7, 7, 7},
      {15, 15, 15, 15, 7, 7, 7, 7},
      {15, 15, 15, 15, 7, 7, 7, 7}}},
    {{{15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15},
      {15, 15, 15, 15, 15, 15, 15, 15}}},
};
// Each mask equals the top-left 4x4 quarter of the luma mask of the same size, so a change to the
// block order must be made in both tables.
constexpr position_table<4> chroma_position_mask[3] = {
    {{{15, 15, 15, 15}, {15, 7, 15, 7}, {15, 15, 15, 7}, {15, 7, 15, 7}}},
    {{{15, 15, 15, 15}, {15, 15, 15, 15}, {15, 15, 7, 7}, {15, 15, 7, 7}}},
    {{{15, 15, 15, 15}, {15, 15, 15, 15}, {15, 15, 15, 15}, {15, 15, 15, 15}}},
};

// Neighbour sampling by size: first left row, above-right columns.
constexpr int32_t sample_r1[4] = {0, 1, 2, 4};
// Columns are in level 0 entries, counted from the block's first one. Size 3 is 8 entries wide, so
// its above-right samples are at 8 and 12; for size 0 both are at 1 and the same entry is read
// twice.
constexpr int32_t sample_c1[4] = {1, 2, 4, 8};
constexpr int32_t sample_c2[4] = {1, 3, 6, 12};

// Where each of the four context words comes from, per neighbour mask. A
// missing neighbour takes the first available of a fixed preference; this
// covers every mask, 3 and 8 included, without reading an unavailable entry.
enum word_source : uint8_t { from_none, from_left, from_above, from_above_left, from_above_right };

struct word_sources {
  uint8_t w[4];
};

constexpr uint8_t first_available(uint32_t mask, std::initializer_list<uint8_t> order) {
  // Indexed by word_source, so the order here must follow the enum. An order list with no
  // available member ends in from_none, whose word is 0.
  constexpr uint32_t bit[5] = {0, nb_left, nb_above, nb_above_left, nb_above_right};
  for (uint8_t s : order)
    if (mask & bit[s]) return s;
  return from_none;
}

constexpr word_sources sources_for(uint32_t m) {
  // The words are left, above, above-left and above-right, in that order. With only the left
  // neighbour present all four come from the left; with only above-left present, just the third
  // has a source and the others stay 0.
  return {{first_available(m, {from_left, from_above, from_above_right}),
           first_available(m, {from_above, from_above_right, from_left}),
           first_available(m, {from_above_left, from_above, from_above_right, from_left}),
           first_available(m, {from_above_right, from_above, from_left})}};
}

constexpr auto make_word_sources() {
  struct table {
    word_sources v[16];
  } t{};
  // Covers all 16 masks, so the lookup in select_context needs no range check as long as masks
  // stay within 4 bits.
  for (uint32_t m = 0; m < 16; ++m) t.v[m] = sources_for(m);
  return t;
}
constexpr auto context_word_sources = make_word_sources();

// The size class is capped at 4 (16x16) so that a word stays inside the
// coders' 80-entry neighbour tables whatever a map holds; written entries
// never reach the cap.
uint32_t size_class_bits(uint32_t c) { return (c < 4 ? c : 4) << 4; }
// Takes the sum of two entries and shifts one bit further than entry_word, which averages both
// fields, rounding down. 0x41 + 0xC1 = 0x102 gives size class 2 and low bits 1, the word 0x21. An
// entry added to itself gives the same word as entry_word.
uint32_t pair_word(uint32_t s) { return size_class_bits((s >> 7) & 7) | ((s >> 1) & 15); }
// Size class 4 with low bits 15 gives 4 * 16 + 15 = 79, the highest index of an 80-entry table.
uint32_t entry_word(uint32_t e) { return size_class_bits((e >> 6) & 7) | (e & 15); }

// --- Block pointers ------------------------------------------------------

struct plane_family {
  // The level members point at the pointer slots inside the context, so point_family changes the
  // context itself, and a family must not outlive it.
  int16_t* const* mb;         // mb_value, mb_diff or mb_ref
  const int32_t (*rows)[16];  // row_offset or ref_row_offset
  int16_t** level0;           // four level-0 row pointers
  int16_t** level1;           // two level-1 row pointers
  int16_t** level2;
  int16_t** level3;
};

plane_family value_family(mb_level_context* c) {
  return {c->mb_value,     c->row_offset,    c->block_value0,
          c->block_value1, &c->block_value2, &c->block_value3};
}
plane_family diff_family(mb_level_context* c) {
  return {c->mb_diff,     c->row_offset,   c->block_diff0,
          c->block_diff1, &c->block_diff2, &c->block_diff3};
}
plane_family ref_family(mb_level_context* c) {
  return {c->mb_ref,     c->ref_row_offset, c->block_ref0,
          c->block_ref1, &c->block_ref2,    &c->block_ref3};
}

// col and row count samples of the given level, not of level 0.
int16_t* at(const plane_family& f, int level, int32_t col, int32_t row) {
  return f.mb[level] + f.rows[level][row] + col;
}

// Which pointers a selection or binding sets: rows of level 0 (every 4th row)
// and of level 1, and whether levels 2 and 3 are pointed at.
struct pointer_span {
  int level0_rows;
  int level1_rows;
  bool level2;
  bool level3;
};

void point_family(const plane_family& f, int32_t x, int32_t y, pointer_span span) {
  // Rows 4k below the block: the tables hold rows 0..15 only, so the block's
  // own row and the 4k step are looked up separately.
  int16_t* const first0 = at(f, 0, 2 * x, 2 * y);
  // x and y are sample positions at level 1: they double for level 0 and halve for each coarser
  // level. Block (4, 4) starts at sample (8, 8) on level 0, (4, 4) on level 1, (2, 2) on level 2
  // and (1, 1) on level 3.
  int16_t* const first1 = at(f, 1, x, y);
  // Adding two table values equals the offset of the summed row only if the table is row times
  // pitch, so the row tables must stay linear.
  for (int k = 0; k < span.level0_rows; ++k) f.level0[k] = first0 + f.rows[0][4 * k];
  for (int k = 0; k < span.level1_rows; ++k) f.level1[k] = first1 + f.rows[1][4 * k];
  // Slots outside the span are not reset and keep the pointers of an earlier selection.
  if (span.level2) *f.level2 = at(f, 2, x >> 1, y >> 1);
  if (span.level3) *f.level3 = at(f, 3, x >> 2, y >> 2);
}

// The block mask of every size, position and macroblock flags: the class's
// availability cut by the position mask, one lookup per block.
template <int N, int Sizes>
struct mask_table {
  uint8_t v[Sizes][N][N][16];
};

template <int N, int Sizes>
constexpr mask_table<N, Sizes> make_mask_table(const position_table<N> (&classes)[Sizes],
                                               const position_table<N> (&positions)[Sizes]) {
  // Luma size 0 at (3, 1) is an interior block, so its class gives 15 for any flags, and the
  // position mask 7 removes above-right. At (7, 0) with flags 2 the class 3 row gives 7, and with
  // flags 10 it gives 15.
  mask_table<N, Sizes> t{};
  for (int s = 0; s < Sizes; ++s)
    for (int y = 0; y < N; ++y)
      for (int x = 0; x < N; ++x)
        for (int f = 0; f < 16; ++f)
          t.v[s][y][x][f] = availability[classes[s].v[y][x]][f] & positions[s].v[y][x];
  return t;
}

constexpr auto luma_masks = make_mask_table(luma_class, luma_position_mask);
constexpr auto chroma_masks = make_mask_table(chroma_class, chroma_position_mask);

template <bool Chroma>
uint32_t block_mask(const mb_level_context* ctx, int32_t x, int32_t y, int32_t s) {
  // Keeps the flags inside the 16-entry row. x, y and s are not checked: luma takes positions 0..7
  // and sizes 0..3, chroma 0..3 and 0..2.
  const uint32_t flags = ctx->mb_neighbours & 15;
  if constexpr (Chroma) {
    return chroma_masks.v[s][y][x][flags];
  } else {
    return luma_masks.v[s][y][x][flags];
  }
}

// A level l entry stands for a 2x2 group of that level's samples, so the position halves at each
// step up.
void point_type_maps(mb_level_context* ctx, int32_t x, int32_t y, int32_t last_level) {
  for (int l = 0; l <= last_level; ++l)
    ctx->block_type_map[l] = ctx->mb_type_map[l] + ctx->entry_row_offset[l][y >> l] + (x >> l);
}

// point_family for the value and difference families together: they share
// the row-offset table, so each block pointer's offset is found once.
void point_value_and_diff(mb_level_context* c, int32_t x, int32_t y, pointer_span span) {
  // Must give the same pointers as point_family does for the value and difference families; a
  // change to the position rules belongs in both. The reference family can't join in because it
  // has its own row table.
  const ptrdiff_t first0 = c->row_offset[0][2 * y] + 2 * x;
  const ptrdiff_t first1 = c->row_offset[1][y] + x;
  for (int k = 0; k < span.level0_rows; ++k) {
    const ptrdiff_t at = first0 + c->row_offset[0][4 * k];
    c->block_value0[k] = c->mb_value[0] + at;
    c->block_diff0[k] = c->mb_diff[0] + at;
  }
  for (int k = 0; k < span.level1_rows; ++k) {
    const ptrdiff_t at = first1 + c->row_offset[1][4 * k];
    c->block_value1[k] = c->mb_value[1] + at;
    c->block_diff1[k] = c->mb_diff[1] + at;
  }
  if (span.level2) {
    const ptrdiff_t at = c->row_offset[2][y >> 1] + (x >> 1);
    c->block_value2 = c->mb_value[2] + at;
    c->block_diff2 = c->mb_diff[2] + at;
  }
  if (span.level3) {
    const ptrdiff_t at = c->row_offset[3][y >> 2] + (x >> 2);
    c->block_value3 = c->mb_value[3] + at;
    c->block_diff3 = c->mb_diff[3] + at;
  }
}

template <bool Chroma>
void select_block(mb_level_context* ctx, int32_t x, int32_t y, int32_t s) {
  // Level 0 gets one pointer per 4 rows of the block: 1 for sizes 0 and 1, 2 for size 2 and 4 for
  // size 3. Coarser levels are included as soon as the block spans a whole sample there, so a luma
  // 8x8 block reaches level 3, while chroma stops at level 2.
  const pointer_span span{s <= 1   ? 1
                          : s == 2 ? 2
                                   : 4,
                          !Chroma && s == 3 ? 2 : 1, s >= 1, !Chroma && s >= 2};
  point_family(value_family(ctx), x, y, span);
  point_family(diff_family(ctx), x, y, span);
  point_family(ref_family(ctx), x, y, span);
  point_type_maps(ctx, x, y, s);
  ctx->block_size = static_cast<uint32_t>(s);
  ctx->block_neighbours = block_mask<Chroma>(ctx, x, y, s);
}

template <bool Chroma>
void select_context(mb_level_context* ctx, uint32_t* words, int32_t x, int32_t y, int32_t s) {
  // Points at every level of the type maps rather than stopping at s as select_block does. The
  // sample pointers and block_size are left alone.
  point_type_maps(ctx, x, y, Chroma ? chroma_levels - 1 : luma_levels - 1);
  const uint32_t mask = block_mask<Chroma>(ctx, x, y, s);
  ctx->block_neighbours = mask;

  const uint16_t* e = ctx->block_type_map[0];
  // Row 1's offset is the distance between entry rows, so its negative leads to the row above the
  // block.
  const ptrdiff_t up = -static_cast<ptrdiff_t>(ctx->entry_row_offset[0][1]);
  const int32_t r1 = sample_r1[s], c1 = sample_c1[s], c2 = sample_c2[s];
  // Each available neighbour's word once; the sources then pick among them.
  uint32_t from[5] = {};
  // The mask is tested before each read, so entries of an unavailable neighbour are not touched
  // and their words stay 0. The left pair is the block's first row and the row halfway down, one
  // column to the left.
  if (mask & nb_left)
    from[from_left] = pair_word(uint32_t{e[-1]} + e[ctx->entry_row_offset[0][r1] - 1]);
  // r1 serves as a column here: half the block's width equals half its height, so the second
  // sample above is at the middle of the block.
  if (mask & nb_above) from[from_above] = pair_word(uint32_t{e[up]} + e[up + r1]);
  if (mask & nb_above_left) from[from_above_left] = entry_word(e[up - 1]);
  if (mask & nb_above_right)
    from[from_above_right] = pair_word(uint32_t{e[up + c1]} + e[up + c2]);
  const word_sources& src = context_word_sources.v[mask];
  for (int k = 0; k < 4; ++k) words[k] = from[src.w[k]];
}

// --- Rebuild -------------------------------------------------------------

int16_t average2x2(const int16_t* p, int32_t pitch) {
  // The sum is formed in int, and adding 2 before the shift rounds halves upwards: 1, 2, 2, 1
  // gives 2, while -1, -2, -2, -1 gives -1.
  return static_cast<int16_t>((p[0] + p[1] + p[pitch] + p[pitch + 1] + 2) >> 2);
}

// Points the block pointers at the 2x2 group of `level` that contains
// sample (col, row), the coarser sample it averages into and the type-map
// entry of `level` that marks it.
void point_rebuild(mb_level_context* ctx, int level, int32_t col, int32_t row, bool diff) {
  // Clearing the low bit finds the group's top-left sample from any of its four members, so the
  // caller may pass the last block it finished.
  const int32_t gx = col & ~1, gy = row & ~1;
  auto point = [&](const plane_family& f) {
    int16_t** group = level == 1 ? &f.level1[0] : f.level2;
    int16_t** out = level == 1 ? f.level2 : f.level3;
    *group = at(f, level, gx, gy);
    *out = at(f, level + 1, col >> 1, row >> 1);
  };
  point(value_family(ctx));
  // The difference updates also read a reference sample and write a difference, so those two
  // families are aimed only in that mode; otherwise their pointers keep earlier values.
  if (diff) {
    point(diff_family(ctx));
    point(ref_family(ctx));
  }
  ctx->block_type_map[level] =
      ctx->mb_type_map[level] + ctx->entry_row_offset[level][row >> 1] + (col >> 1);
}

void rebuild_level(mb_level_context* ctx, int level, int32_t col, int32_t row, bool diff) {
  // The update functions work purely through the block pointers and the type-map entry set here,
  // so this call must come first.
  point_rebuild(ctx, level, col, row, diff);
  if (level == 1) {
    diff ? update_node_diff_dc_l1(ctx) : update_node_dc_l1(ctx);
  } else {
    diff ? update_node_diff_dc_l2(ctx) : update_node_dc_l2(ctx);
  }
}

// In the fields read by entry_word these are size classes 1, 2 and 3, each with low bits 1. Two
// neighbours holding 0x41 therefore produce the word 0x11.
constexpr uint16_t split_entry_l1 = 0x41;
constexpr uint16_t split_entry_l2 = 0x81;
constexpr uint16_t split_entry_l3 = 0xC1;

}  // namespace

void compute_mb_neighbour_flags(mb_level_context* ctx, int32_t mb_x, int32_t mb_y) {
  // 64-bit indices keep the row products from overflowing.
  const int64_t cols = ctx->mbs_per_row;
  const int64_t first = static_cast<int64_t>(ctx->start_mb_y) * cols + ctx->start_mb_x;
  const int64_t current = static_cast<int64_t>(mb_y) * cols + mb_x;
  auto available = [&](int64_t c, int64_t r) {
    const int64_t index = r * cols + c;
    // A neighbour counts if it lies between the start macroblock and the current one in raster
    // order. The column test is needed as well, because column -1 would otherwise be taken for the
    // end of the previous row. With 10 columns, a start at (3, 0) and the current one at (2, 1),
    // left (11) and above-right (3) are available, but above (2) and above-left (1) are not.
    return c >= 0 && c < cols && r >= 0 && index >= first && index < current;
  };
  ctx->mb_neighbours = (available(mb_x - 1, mb_y) ? nb_left : 0) |
                       (available(mb_x, mb_y - 1) ? nb_above : 0) |
                       (available(mb_x - 1, mb_y - 1) ? nb_above_left : 0) |
                       (available(mb_x + 1, mb_y - 1) ? nb_above_right : 0);
}

void select_luma_block_2x2(mb_level_context* ctx, int32_t x, int32_t y) {
  select_block<false>(ctx, x, y, 0);
}
void select_luma_block_4x4(mb_level_context* ctx, int32_t x, int32_t y) {
  select_block<false>(ctx, x, y, 1);
}
void select_luma_block_8x8(mb_level_context* ctx, int32_t x, int32_t y) {
  select_block<false>(ctx, x, y, 2);
}
void select_luma_block_16x16(mb_level_context* ctx) { select_block<false>(ctx, 0, 0, 3); }
void select_chroma_block_2x2(mb_level_context* ctx, int32_t x, int32_t y) {
  select_block<true>(ctx, x, y, 0);
}
void select_chroma_block_4x4(mb_level_context* ctx, int32_t x, int32_t y) {
  select_block<true>(ctx, x, y, 1);
}
void select_chroma_block_8x8(mb_level_context* ctx) { select_block<true>(ctx, 0, 0, 2); }

// Spans for a whole macroblock: luma needs a pointer every 4 rows of 16 at level 0 and of 8 at
// level 1, and chroma half as many of each with no level 3.
constexpr pointer_span luma_bind_span{4, 2, true, true};
constexpr pointer_span chroma_bind_span{2, 1, true, false};

void bind_luma_mb_value_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t) {
  point_family(value_family(ctx), x, y, luma_bind_span);
}
void bind_luma_mb_diff_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t) {
  point_family(diff_family(ctx), x, y, luma_bind_span);
  // References are bound together with the differences because the difference updates add the two;
  // the value binding leaves both alone.
  point_family(ref_family(ctx), x, y, luma_bind_span);
}
void bind_chroma_mb_value_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t) {
  point_family(value_family(ctx), x, y, chroma_bind_span);
}
void bind_chroma_mb_diff_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t) {
  point_family(diff_family(ctx), x, y, chroma_bind_span);
  point_family(ref_family(ctx), x, y, chroma_bind_span);
}

void bind_luma_mb_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t) {
  // Has the effect of the value and difference bindings together, but finds the shared offsets
  // once.
  point_value_and_diff(ctx, x, y, luma_bind_span);
  point_family(ref_family(ctx), x, y, luma_bind_span);
}
void bind_chroma_mb_planes(mb_level_context* ctx, int32_t x, int32_t y, int32_t) {
  point_value_and_diff(ctx, x, y, chroma_bind_span);
  point_family(ref_family(ctx), x, y, chroma_bind_span);
}

void select_luma_block_context(mb_level_context* ctx, uint32_t* words, int32_t x, int32_t y,
                               int32_t s) {
  select_context<false>(ctx, words, x, y, s);
}
void select_chroma_block_context(mb_level_context* ctx, uint32_t* words, int32_t x, int32_t y,
                                 int32_t s) {
  select_context<true>(ctx, words, x, y, s);
}

void rebuild_luma_mb_upper_levels(mb_level_context* ctx, const walk_step* step, int32_t start,
                                  int32_t x, int32_t y, int32_t diff_mode) {
  // A climb of 0 leaves the maps, samples and pointers as they are.
  if (step->climb == 0) return;
  ctx->mb_type_map[3][0] = split_entry_l3;
  const bool diff = diff_mode != 0;
  if (start == 0) {
    // Level 1 must go first, since its result is one of the four samples that level 2 averages.
    // From (7, 3) the group at (6, 2) gives level 2 sample (3, 1), whose group at (2, 0) then
    // gives level 3 sample (1, 0). The second step happens only with a climb of at least 2.
    rebuild_level(ctx, 1, x, y, diff);
    if (step->climb >= 2) rebuild_level(ctx, 2, x >> 1, y >> 1, diff);
  } else if (start == 1) {
    // With start 1 level 1 is already in place, so any climb goes straight to level 2. For other
    // start values only the level 3 entry is marked.
    rebuild_level(ctx, 2, x >> 1, y >> 1, diff);
  }
}

void rebuild_chroma_upper_levels(mb_level_context* ctx, const walk_step* step, int32_t start,
                                 int32_t x, int32_t y, int32_t diff_mode) {
  if (step->climb == 0) return;
  // For chroma level 2 is the top, so its entry takes the split mark and a single averaging step
  // remains.
  ctx->mb_type_map[2][0] = split_entry_l2;
  if (start == 0) rebuild_level(ctx, 1, x, y, diff_mode != 0);
}

void update_node_dc_l1(mb_level_context* ctx) {
  // Needs block_value1[0] at the top-left of the group and block_value2 at the sample it feeds, as
  // point_rebuild sets them.
  ctx->block_type_map[1][0] = split_entry_l1;
  *ctx->block_value2 = average2x2(ctx->block_value1[0], ctx->pitch[1]);
}

void update_node_dc_l2(mb_level_context* ctx) {
  ctx->block_type_map[2][0] = split_entry_l2;
  *ctx->block_value3 = average2x2(ctx->block_value2, ctx->pitch[2]);
}

void update_node_diff_dc_l1(mb_level_context* ctx) {
  ctx->block_type_map[1][0] = split_entry_l1;
  // Averages the differences, not the finished values, and then rebuilds the coarser value from
  // that average and its own reference sample. This keeps value, difference and reference
  // consistent at the coarser level.
  const int16_t d = average2x2(ctx->block_diff1[0], ctx->pitch[1]);
  *ctx->block_diff2 = d;
  *ctx->block_value2 = wrap16(d + *ctx->block_ref2);
}

void update_node_diff_dc_l2(mb_level_context* ctx) {
  ctx->block_type_map[2][0] = split_entry_l2;
  // Reads the level 2 differences that update_node_diff_dc_l1 stores, so all four of the group
  // must be final before this runs.
  const int16_t d = average2x2(ctx->block_diff2, ctx->pitch[2]);
  *ctx->block_diff3 = d;
  *ctx->block_value3 = wrap16(d + *ctx->block_ref3);
}

}  // namespace vuk
