/*
 * Checks how blocks of a macroblock are addressed and how their neighbours are judged, mostly by
 * comparing the code under test with slower models written here. An oracle derives neighbour masks
 * from Z order, and the selector and context-word tests share it through a loop over block sizes,
 * positions and macroblock flags. The binder tests compare pointers without reading samples. The
 * rebuild and DC tests write sample planes, then check averages and type entries level by level.
 * The last test replays random quadtrees against the walk-step tables. Each case points a context
 * at its planes before it selects or binds a block.
 */
#include "core/block_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "tests/core/level_fixture.h"

namespace vuk {
namespace {

using test::level_planes;

using test::fresh_context;

// --- Macroblock neighbour flags ---------------------------------------------

TEST(BlockSelect, MacroblockNeighbourFlags) {
  // The run starts at (start_x, start_y) and continues in raster order, so a neighbour counts if
  // its index y * cols + x is not below the start's and it lies inside the picture. With 10
  // columns and a start at (5, 3), index 35, macroblock (4, 4) has its above neighbour at 34,
  // which is out, and its above-right at 35, which is in. With the left neighbour that gives 1 + 8
  // = 9.
  struct flag_case {
    uint32_t cols, start_x, start_y;
    int32_t x, y;
    uint32_t flags;
  };
  const flag_case cases[] = {
      {10, 5, 3, 5, 3, 0},                        // first of the run
      {10, 5, 3, 6, 3, 1},  {10, 5, 3, 0, 4, 0},  // left edge; above (0, 3) lies before the run
      {10, 5, 3, 4, 4, 9},                        // above and above-left before the run
      {10, 5, 3, 5, 4, 11}, {10, 5, 3, 6, 4, 15},
      {10, 5, 3, 9, 4, 7},   // no above-right beyond the right edge
      {10, 0, 0, 0, 0, 0},   // first macroblock of the picture
      {10, 0, 0, 0, 1, 10},  // left edge
      {10, 9, 3, 9, 4, 3},   // right edge just below the start of the run
      {10, 1, 3, 0, 4, 8},   // left edge, only the above-right in the run
      {1, 0, 0, 0, 5, 2},    // one macroblock wide
  };
  for (const flag_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.x << "," << c.y << " run from " << c.start_x << "," << c.start_y);
    auto ctx = fresh_context();
    ctx->mbs_per_row = c.cols;
    ctx->start_mb_x = c.start_x;
    ctx->start_mb_y = c.start_y;
    compute_mb_neighbour_flags(ctx.get(), c.x, c.y);
    EXPECT_EQ(ctx->mb_neighbours, c.flags);
  }
}

// --- Block selection against a quadtree-order oracle ------------------------

// Position of an entry in quadtree (Z) order inside the macroblock.
uint32_t z_order(int x, int y) {
  // Bits of x go to the even positions and bits of y to the odd ones, so comparing two results
  // compares coding order. Three bits per axis cover coordinates 0 to 7. For (3, 5), x gives 1 + 4
  // and y gives 2 + 32, which makes 39.
  uint32_t z = 0;
  for (int b = 0; b < 3; ++b) z |= ((x >> b & 1) << (2 * b)) | ((y >> b & 1) << (2 * b + 1));
  return z;
}

// Whether the entry (nx, ny) relative to the macroblock is coded before the
// block whose first entry is (x, y), given the macroblock's flags.
bool coded_before(int nx, int ny, int x, int y, int n, uint32_t flags) {
  // The row above belongs to other macroblocks, so the flags decide here and Z order plays no
  // part. This test must come before the nx tests, because an above-right entry has ny < 0 and nx
  // >= n together and would otherwise be rejected as lying to the right.
  if (ny < 0) {
    if (nx < 0) return flags & nb_above_left;
    return nx < n ? (flags & nb_above) != 0 : (flags & nb_above_right) != 0;
  }
  if (nx < 0) return flags & nb_left;
  if (nx >= n) return false;  // the macroblock to the right comes later
  // Inside the macroblock the order of the first entries settles it. The above-right of the 2x2
  // block at (1, 1) is (2, 0), with Z order 4 against 3, so it is not coded yet.
  return z_order(nx, ny) < z_order(x, y);
}

// Builds the expected mask by asking about one entry on each side of the block. All positions are
// in 2x2 entries, s is the log2 of the block's width in entries, and n is the macroblock's width
// in entries. For the whole macroblock the four probes all fall outside it, so the result equals
// the flags passed in.
uint32_t oracle_mask(int x, int y, int s, int n, uint32_t flags) {
  const int w = 1 << s;
  return (coded_before(x - 1, y, x, y, n, flags) ? nb_left : 0) |
         (coded_before(x, y - 1, x, y, n, flags) ? nb_above : 0) |
         (coded_before(x - 1, y - 1, x, y, n, flags) ? nb_above_left : 0) |
         (coded_before(x + w, y - 1, x, y, n, flags) ? nb_above_right : 0);
}

// Maps a size class to the selector for that size, with s = 0 for 2x2 and each step doubling the
// side. The largest block of each tree is the default case and takes no position, since it can
// start only at (0, 0).
void select(mb_level_context* ctx, bool chroma, int s, int x, int y) {
  if (chroma) {
    switch (s) {
      case 0:
        select_chroma_block_2x2(ctx, x, y);
        break;
      case 1:
        select_chroma_block_4x4(ctx, x, y);
        break;
      default:
        select_chroma_block_8x8(ctx);
        break;
    }
  } else {
    switch (s) {
      case 0:
        select_luma_block_2x2(ctx, x, y);
        break;
      case 1:
        select_luma_block_4x4(ctx, x, y);
        break;
      case 2:
        select_luma_block_8x8(ctx, x, y);
        break;
      default:
        select_luma_block_16x16(ctx);
        break;
    }
  }
}

// Runs check(ctx, s, x, y, flags) on a fresh context at macroblock (1, 1) for
// every block size, position and macroblock flag value of the plane.
template <typename F>
void for_each_block(level_planes& planes, F check) {
  // A chroma macroblock is 4 entries wide and a luma one 8. Stepping x and y by 1 << s visits just
  // the positions where a block of that size may start, for example 0 and 4 for s = 2 in luma.
  const int n = planes.chroma ? 4 : 8;
  for (int s = 0; s < planes.levels; ++s) {
    for (int y = 0; y < n; y += 1 << s) {
      for (int x = 0; x < n; x += 1 << s) {
        for (uint32_t flags = 0; flags < 16; ++flags) {
          SCOPED_TRACE(::testing::Message() << (planes.chroma ? "chroma" : "luma") << " s " << s
                                            << " at " << x << "," << y << " flags " << flags);
          // A new context for each combination keeps pointers from an earlier block out of the
          // way, which the checks for null pointers rely on.
          auto ctx = fresh_context();
          planes.init(ctx.get(), 0, 0);
          planes.point_mb(ctx.get(), 1, 1);
          // The flags are written directly so that all 16 values are tried, including those no
          // macroblock position can produce. They must be in place before check selects a block,
          // because the block's mask is derived from them.
          ctx->mb_neighbours = flags;
          check(ctx.get(), s, x, y, flags);
        }
      }
    }
  }
}

TEST(BlockSelect, SelectorsMatchQuadtreeOracle) {
  for (bool chroma : {false, true}) {
    level_planes planes(64, 48, chroma);
    const int n = chroma ? 4 : 8;
    for_each_block(planes, [&](mb_level_context* ctx, int s, int x, int y, uint32_t flags) {
      select(ctx, chroma, s, x, y);
      // A failing ASSERT inside this lambda leaves just the current call. The loop in
      // for_each_block goes on with the next combination.
      ASSERT_EQ(ctx->block_neighbours, oracle_mask(x, y, s, n, flags));
      ASSERT_EQ(ctx->block_size, static_cast<uint32_t>(s));

      // Pointers of the levels a node of this size writes; the rest stay null.
      const int rows0 = s <= 1 ? 1 : s == 2 ? 2 : 4;
      // Level 0 needs one row pointer for each four sample rows: one for 2x2 and 4x4, two for 8x8,
      // four for 16x16. Level 1 has half as many rows, so only the 16x16 block needs a second
      // pointer there.
      const int rows1 = !chroma && s == 3 ? 2 : 1;
      for (int k = 0; k < 4; ++k) {
        const bool set = k < rows0;
        // An entry is two samples wide at level 0, one at level 1, half at level 2 and a quarter
        // at level 3. Entry (6, 2) therefore starts at row 4, column 12, then row 2, column 6,
        // then row 1, column 3, and finally row 0, column 1.
        const ptrdiff_t off = (2 * y + 4 * k) * ctx->pitch[0] + 2 * x;
        EXPECT_EQ(ctx->block_value0[k], set ? ctx->mb_value[0] + off : nullptr);
        EXPECT_EQ(ctx->block_diff0[k], set ? ctx->mb_diff[0] + off : nullptr);
        EXPECT_EQ(ctx->block_ref0[k], set ? ctx->mb_ref[0] + off : nullptr);
      }
      for (int k = 0; k < 2; ++k) {
        const bool set = k < rows1;
        const ptrdiff_t off = (y + 4 * k) * ctx->pitch[1] + x;
        EXPECT_EQ(ctx->block_value1[k], set ? ctx->mb_value[1] + off : nullptr);
        EXPECT_EQ(ctx->block_ref1[k], set ? ctx->mb_ref[1] + off : nullptr);
      }
      const ptrdiff_t off2 = (y >> 1) * ctx->pitch[2] + (x >> 1);
      EXPECT_EQ(ctx->block_value2, s >= 1 ? ctx->mb_value[2] + off2 : nullptr);
      EXPECT_EQ(ctx->block_diff2, s >= 1 ? ctx->mb_diff[2] + off2 : nullptr);
      if (chroma) {
        // The chroma tree has no level 3, so the pointer is expected at the context's scratch cell
        // instead of null. Code that writes through it then needs no test for chroma.
        EXPECT_EQ(ctx->block_value3, ctx->scratch_cell);
      } else {
        const ptrdiff_t off3 = (y >> 2) * ctx->pitch[3] + (x >> 2);
        EXPECT_EQ(ctx->block_value3, s >= 2 ? ctx->mb_value[3] + off3 : nullptr);
        EXPECT_EQ(ctx->block_ref3, s >= 2 ? ctx->mb_ref[3] + off3 : nullptr);
      }
      for (int l = 0; l < 4; ++l) {
        // The type map has one entry per node at each level, hence the shift by l. Levels above
        // the block's own size are expected to stay null after a plain selector.
        const uint16_t* expect =
            l <= s ? ctx->mb_type_map[l] + (y >> l) * ctx->entry_stride[l] + (x >> l) : nullptr;
        EXPECT_EQ(ctx->block_type_map[l], expect) << "level " << l;
      }
    });
  }
}

TEST(BlockSelect, BindersPointOneFamily) {
  struct bind_case {
    bool chroma, diff;
  };
  for (const bind_case c : {bind_case{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(::testing::Message() << "chroma " << c.chroma << " diff " << c.diff);
    level_planes planes(64, 48, c.chroma);
    auto ctx = fresh_context();
    planes.init(ctx.get(), 0, 0);
    planes.point_mb(ctx.get(), 1, 1);
    // Positions are away from the origin and differ in x and y, so a swapped axis or a missing
    // shift changes the expected address.
    const int x = c.chroma ? 2 : 6, y = c.chroma ? 1 : 2;
    if (c.chroma) {
      c.diff ? bind_chroma_mb_diff_planes(ctx.get(), x, y, 1)
             : bind_chroma_mb_value_planes(ctx.get(), x, y, 1);
    } else {
      c.diff ? bind_luma_mb_diff_planes(ctx.get(), x, y, 1)
             : bind_luma_mb_value_planes(ctx.get(), x, y, 1);
    }
    // Index 0 stands for the value planes and index 1 for the reference planes. The reference
    // pointers are those the difference binder sets, which is why f == 1 goes with c.diff below.
    int16_t* const* mbs[2] = {ctx->mb_value, ctx->mb_ref};
    int16_t** l0[2] = {ctx->block_value0, ctx->block_ref0};
    int16_t** l1[2] = {ctx->block_value1, ctx->block_ref1};
    // These two arrays copy the pointers themselves, unlike l0 and l1, which refer to the
    // context's arrays. They must be filled after the binder has run.
    int16_t* l2[2] = {ctx->block_value2, ctx->block_ref2};
    int16_t* l3[2] = {ctx->block_value3, ctx->block_ref3};
    const int rows0 = c.chroma ? 2 : 4, rows1 = c.chroma ? 1 : 2;
    for (int f = 0; f < 2; ++f) {
      // The family the binder does not serve has to stay null at every level compared in this
      // loop, so binding one family is shown to leave the other untouched.
      const bool bound = (f == 1) == c.diff;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(l0[f][k], bound && k < rows0 ? mbs[f][0] + (2 * y + 4 * k) * ctx->pitch[0] + 2 * x
                                               : nullptr);
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(l1[f][k],
                  bound && k < rows1 ? mbs[f][1] + (y + 4 * k) * ctx->pitch[1] + x : nullptr);
      EXPECT_EQ(l2[f], bound ? mbs[f][2] + (y >> 1) * ctx->pitch[2] + (x >> 1) : nullptr);
      if (!c.chroma) {
        EXPECT_EQ(l3[f], bound ? mbs[f][3] + (y >> 2) * ctx->pitch[3] + (x >> 2) : nullptr);
      }
    }
    if (c.diff) {
      EXPECT_EQ(ctx->block_diff1[0], ctx->mb_diff[1] + y * ctx->pitch[1] + x);
    } else {
      EXPECT_EQ(ctx->block_diff1[0], nullptr);
    }
    if (c.chroma) {
      EXPECT_EQ(ctx->block_value3, ctx->scratch_cell);
    }
  }
}

// Binding every family at once points each block pointer where the value
// binder and the difference binder do, at every position of both trees.
TEST(BlockSelect, BindingAllFamiliesEqualsBothBinders) {
  for (bool chroma : {false, true}) {
    level_planes planes(64, 48, chroma);
    auto both = fresh_context();
    auto all = fresh_context();
    // Both contexts are set up on the same planes, so equal pointers mean the same sample. The
    // scratch cells are the exception, since each context owns one.
    for (mb_level_context* ctx : {both.get(), all.get()}) {
      planes.init(ctx, 0, 0);
      planes.point_mb(ctx, 1, 1);
    }
    const int n = chroma ? 4 : 8;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        SCOPED_TRACE(::testing::Message() << "chroma " << chroma << " at " << x << "," << y);
        if (chroma) {
          bind_chroma_mb_value_planes(both.get(), x, y, 0);
          bind_chroma_mb_diff_planes(both.get(), x, y, 0);
          bind_chroma_mb_planes(all.get(), x, y, 0);
        } else {
          bind_luma_mb_value_planes(both.get(), x, y, 0);
          bind_luma_mb_diff_planes(both.get(), x, y, 0);
          bind_luma_mb_planes(all.get(), x, y, 0);
        }
        for (int k = 0; k < 4; ++k) {
          EXPECT_EQ(all->block_value0[k], both->block_value0[k]) << k;
          EXPECT_EQ(all->block_diff0[k], both->block_diff0[k]) << k;
          EXPECT_EQ(all->block_ref0[k], both->block_ref0[k]) << k;
        }
        for (int k = 0; k < 2; ++k) {
          EXPECT_EQ(all->block_value1[k], both->block_value1[k]) << k;
          EXPECT_EQ(all->block_diff1[k], both->block_diff1[k]) << k;
          EXPECT_EQ(all->block_ref1[k], both->block_ref1[k]) << k;
        }
        EXPECT_EQ(all->block_value2, both->block_value2);
        EXPECT_EQ(all->block_diff2, both->block_diff2);
        EXPECT_EQ(all->block_ref2, both->block_ref2);
        // Chroma's level-3 pointers stay at each context's own scratch cell.
        EXPECT_EQ(all->block_value3, chroma ? all->scratch_cell : both->block_value3);
        EXPECT_EQ(all->block_diff3, chroma ? all->scratch_cell : both->block_diff3);
        EXPECT_EQ(all->block_ref3, chroma ? all->scratch_cell : both->block_ref3);
      }
  }
}

// --- Context words ------------------------------------------------------------

// Size class (bits 4-6) at most 4, whatever the entries hold.
uint32_t pair_word(uint32_t s) { return std::min((s >> 3) & 0x70, 0x40u) | ((s >> 1) & 15); }
// Moves the size class from bits 6 and up down to bits 4 and up, and keeps the low four bits. For
// 0x85 that gives 0x20 | 5 = 0x25. The pair form shifts one bit further because it takes the sum
// of two entries, so two equal entries give the same word as one: 0x85 + 0x85 = 0x10A also yields
// 0x25.
uint32_t entry_word(uint32_t e) { return std::min((e >> 2) & 0x70, 0x40u) | (e & 15); }

// Fills the type maps with random entries, then works out each neighbour's own word and uses the
// table to say which of them should land in each of the four context words.
TEST(BlockSelect, ContextWords) {
  enum { L, A, Q, R, Z };
  // The substitution of each neighbour mask: [left, above, above-left,
  // above-right]. A missing neighbour takes the first available of left: L A
  // R; above: A R L; above-left: Q A R L; above-right: R A L (else 0). Masks 4
  // to 6 and 12 to 14 (an above-left without its above) come from impossible
  // macroblock flags and follow the same rule.
  struct words_case {
    uint32_t mask;
    int src[4];
  };
  const words_case table[] = {
      {0, {Z, Z, Z, Z}},  {1, {L, L, L, L}},  {2, {A, A, A, A}},  {3, {L, A, A, A}},
      {4, {Z, Z, Q, Z}},  {5, {L, L, Q, L}},  {6, {A, A, Q, A}},  {7, {L, A, Q, A}},
      {8, {R, R, R, R}},  {9, {L, R, R, R}},  {10, {A, A, A, R}}, {11, {L, A, A, R}},
      {12, {R, R, Q, R}}, {13, {L, R, Q, R}}, {14, {A, A, Q, R}}, {15, {L, A, Q, R}},
  };
  uint32_t masks_seen = 0;
  // Indexed by size class. r1 is the distance from the first to the second entry sampled along an
  // edge, and c1 and c2 are the two columns sampled in the above-right block. An 8x8 block (s = 2)
  // reads left rows 0 and 2, above columns 0 and 2, and above-right columns 4 and 6. For s = 0
  // both samples are the same entry.
  const int r1[4] = {0, 1, 2, 4}, c1[4] = {1, 2, 4, 8}, c2[4] = {1, 3, 6, 12};
  std::mt19937 rng(7);
  for (bool chroma : {false, true}) {
    level_planes planes(64, 48, chroma);
    const int n = chroma ? 4 : 8;
    for (int l = 0; l < planes.levels; ++l)
      for (uint16_t& e : planes.type_store[l]) e = static_cast<uint16_t>(rng() & 0x1ff);
    for_each_block(planes, [&](mb_level_context* ctx, int s, int x, int y, uint32_t flags) {
      // 99 is above 79, the largest word the helpers can form, so a word the selector failed to
      // write cannot match by chance.
      uint32_t words[4] = {99, 99, 99, 99};
      chroma ? select_chroma_block_context(ctx, words, x, y, s)
             : select_luma_block_context(ctx, words, x, y, s);
      const uint32_t mask = oracle_mask(x, y, s, n, flags);
      ASSERT_EQ(ctx->block_neighbours, mask);
      // Unlike the plain selectors, the context selectors are expected to set the type pointers of
      // all the tree's levels, whatever the block size.
      for (int l = 0; l < planes.levels; ++l)
        EXPECT_EQ(ctx->block_type_map[l],
                  ctx->mb_type_map[l] + (y >> l) * ctx->entry_stride[l] + (x >> l));

      const uint16_t* e = ctx->block_type_map[0];
      const ptrdiff_t st = ctx->entry_stride[0];
      // The order matches the enum L, A, Q, R, Z, so a table entry indexes this array directly.
      // All neighbours are read even when the mask rules them out, which works because macroblock
      // (1, 1) has stored entries to its left, above and above-right.
      const uint32_t value[5] = {pair_word(e[-1] + e[r1[s] * st - 1]),
                                 pair_word(e[-st] + e[-st + r1[s]]), entry_word(e[-st - 1]),
                                 pair_word(e[-st + c1[s]] + e[-st + c2[s]]), 0};
      masks_seen |= 1u << mask;
      const words_case& t = table[mask];
      // The table is indexed by mask, so this guards its row order.
      ASSERT_EQ(t.mask, mask);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(words[k], value[t.src[k]]) << "word " << k;
    });
  }
  // One bit per mask, so 0xFFFF means all 16 rows were used. The whole-macroblock block alone
  // ensures this, because its mask equals the flags.
  EXPECT_EQ(masks_seen, 0xFFFFu);
}

// Whatever the type maps hold, every context word indexes the coders'
// 80-entry neighbour tables: all 65,536 entry values, one node of every
// position class of both trees, every neighbour mask.
TEST(BlockSelect, ContextWordsStayInTheTables) {
  struct position {
    int x, y, s;
  };
  const position luma[] = {{0, 0, 3}, {0, 0, 2}, {4, 0, 2}, {0, 4, 2}, {4, 4, 2}, {6, 0, 1},
                           {2, 0, 1}, {0, 2, 1}, {2, 2, 1}, {7, 0, 0}, {3, 5, 0}, {7, 7, 0}};
  const position chroma[] = {{0, 0, 2}, {2, 0, 1}, {0, 2, 1}, {2, 2, 1}, {3, 0, 0}, {1, 3, 0}};
  for (bool is_chroma : {false, true}) {
    level_planes planes(64, 48, is_chroma);
    auto ctx = fresh_context();
    planes.init(ctx.get(), 0, 0);
    planes.point_mb(ctx.get(), 1, 1);
    uint32_t worst = 0;
    for (uint32_t e = 0; e < 65536; ++e) {
      // With one value everywhere, each neighbour gives the same word and the result depends only
      // on e. Refilling the maps in place is enough, as the context keeps pointing at them.
      for (int l = 0; l < planes.levels; ++l)
        std::fill(planes.type_store[l].begin(), planes.type_store[l].end(),
                  static_cast<uint16_t>(e));
      for (const position& p :
           is_chroma ? std::span<const position>(chroma) : std::span<const position>(luma)) {
        for (uint32_t mask = 0; mask < 16; ++mask) {
          ctx->mb_neighbours = mask;
          uint32_t words[4];
          is_chroma ? select_chroma_block_context(ctx.get(), words, p.x, p.y, p.s)
                    : select_luma_block_context(ctx.get(), words, p.x, p.y, p.s);
          worst = std::max({worst, words[0], words[1], words[2], words[3]});
        }
      }
    }
    // 79 is 0x40 | 15, the size class cap with all low bits set. Testing for equality shows both
    // that no word goes beyond the table and that its last entry is reached.
    EXPECT_EQ(worst, 79u) << "chroma " << is_chroma;
  }
}

TEST(BlockSelect, TopRowLastBlockTakesAboveRightMacroblock) {
  level_planes planes(64, 48, false);
  auto ctx = fresh_context();
  planes.init(ctx.get(), 0, 0);
  planes.point_mb(ctx.get(), 1, 1);
  ctx->mb_neighbours = nb_above_right;
  const ptrdiff_t st = ctx->entry_stride[0];
  // Seen from the macroblock's first entry, one row up and eight columns right is the first entry
  // of the above-right macroblock's bottom row. The block at (7, 0) finds it one column to its
  // right.
  ctx->mb_type_map[0][-st + 8] = 0x85;  // a 2x2 node's entry in the above-right macroblock
  uint32_t words[4];
  select_luma_block_context(ctx.get(), words, 7, 0, 0);
  // The left entry (6, 0) is inside the macroblock and precedes (7, 0), 20 against 21 in Z order,
  // so bit 1 joins the above-right bit 8. With above and above-left missing, their words fall back
  // to the above-right one.
  EXPECT_EQ(ctx->block_neighbours, 9u);
  EXPECT_EQ(words[1], entry_word(0x85));
  EXPECT_EQ(words[2], entry_word(0x85));
  EXPECT_EQ(words[3], entry_word(0x85));
}

// --- Coarse-level rebuild ---------------------------------------------------------

struct plane_snapshot {
  // Indexed by family, then by level. The vectors are copied, so later writes to the planes do not
  // reach a snapshot. Family 0 holds values, 1 references and 2 differences.
  std::vector<int16_t> samples[3][4];
  std::vector<uint16_t> types[4];
  explicit plane_snapshot(const level_planes& p) {
    for (int l = 0; l < p.levels; ++l) {
      for (int f = 0; f < 3; ++f) samples[f][l] = p.store[f][l];
      types[l] = p.type_store[l];
    }
  }
};

// Rounded average of a 2x2 group. The sum is formed in int, so it cannot overflow, and the shift
// rounds down after 2 is added: -9 + 2 = -7 gives -2, where -9 alone would give -3.
int16_t avg4(const int16_t* p, int32_t pitch) {
  return static_cast<int16_t>((p[0] + p[1] + p[pitch] + p[pitch + 1] + 2) >> 2);
}

TEST(BlockSelect, RebuildAverages) {
  struct rebuild_case {
    bool chroma;
    int32_t climb, start, x, y;
    bool diff;
  };
  const rebuild_case cases[] = {
      {false, 0, 0, 3, 2, false}, {false, 1, 0, 3, 2, false}, {false, 2, 0, 5, 6, false},
      {false, 1, 1, 6, 1, false}, {false, 1, 2, 6, 1, false}, {false, 2, 0, 3, 2, true},
      {false, 1, 1, 2, 5, true},  {true, 1, 0, 3, 1, false},  {true, 2, 0, 1, 2, true},
      {true, 0, 0, 1, 2, true},   {true, 1, 1, 1, 2, false},
  };
  std::mt19937 rng(11);
  for (const rebuild_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "chroma " << c.chroma << " climb " << c.climb << " start " << c.start << " at "
                 << c.x << "," << c.y << " diff " << c.diff);
    level_planes planes(64, 48, c.chroma);
    for (int l = 0; l < planes.levels; ++l)
      for (int f = 0; f < 3; ++f)
        for (int16_t& v : planes.store[f][l]) v = static_cast<int16_t>(rng());
    auto ctx = fresh_context();
    planes.init(ctx.get(), 0, 0);
    planes.point_mb(ctx.get(), 1, 1);
    const plane_snapshot before(planes);
    // Expected changes, computed in order: each step may read the previous one.
    plane_snapshot expected(planes);
    auto sample = [&](int f, int l, int col, int row) -> int16_t& {
      // The macroblock's offset is measured in the value store and applied to the snapshot of each
      // family, so the three stores must share one layout.
      const ptrdiff_t base =
          (planes.value[l] - planes.store[0][l].data()) + (ctx->mb_value[l] - planes.value[l]);
      return expected.samples[f][l][base + row * ctx->pitch[l] + col];
    };
    auto type = [&](int l, int col, int row) -> uint16_t& {
      const ptrdiff_t base = ctx->mb_type_map[l] - planes.type_store[l].data();
      return expected.types[l][base + row * ctx->entry_stride[l] + col];
    };
    auto step = [&](int l, int col, int row) {
      // Clearing the low bit finds the top-left sample of the group that holds (col, row). The
      // result goes to the halved position one level up. For (5, 6) at level 1 the group starts at
      // (4, 6) and the average lands at (2, 3) on level 2.
      const int gx = col & ~1, gy = row & ~1;
      const int f = c.diff ? 2 : 0;
      int32_t sum = sample(f, l, gx, gy) + sample(f, l, gx + 1, gy) + sample(f, l, gx, gy + 1) +
                    sample(f, l, gx + 1, gy + 1);
      const auto avg = static_cast<int16_t>((sum + 2) >> 2);
      sample(f, l + 1, col >> 1, row >> 1) = avg;
      if (c.diff) {
        // In difference mode the value is rebuilt as average plus reference. The trip through
        // uint16_t makes the sum wrap to 16 bits.
        sample(0, l + 1, col >> 1, row >> 1) =
            static_cast<int16_t>(static_cast<uint16_t>(avg + sample(1, l + 1, col >> 1, row >> 1)));
      }
      type(l, col >> 1, row >> 1) = static_cast<uint16_t>((l << 6) | 1);
    };
    // A climb of zero stays among siblings, so no parent is complete and nothing may change.
    // Otherwise the root's type is written even when no average is due, as with start 2 in luma.
    if (c.climb != 0) {
      if (c.chroma) {
        type(2, 0, 0) = 0x81;
        if (c.start == 0) step(1, c.x, c.y);
      } else {
        type(3, 0, 0) = 0xC1;
        if (c.start == 0) step(1, c.x, c.y);
        // The level 2 step reads what the level 1 step has just stored, so the order matters. With
        // start 0 it needs a climb of at least 2, while start 1 goes straight to it. In both cases
        // x and y are level 1 positions, hence the halving.
        if ((c.start == 0 && c.climb >= 2) || c.start == 1) step(2, c.x >> 1, c.y >> 1);
      }
    }
    const walk_step ws{1, 0, c.climb};
    c.chroma ? rebuild_chroma_upper_levels(ctx.get(), &ws, c.start, c.x, c.y, c.diff)
             : rebuild_luma_mb_upper_levels(ctx.get(), &ws, c.start, c.x, c.y, c.diff);
    // Whole stores are compared, not just the macroblock, so a stray write anywhere in them also
    // fails the test.
    for (int l = 0; l < planes.levels; ++l) {
      for (int f = 0; f < 3; ++f)
        EXPECT_EQ(planes.store[f][l], expected.samples[f][l]) << "family " << f << " level " << l;
      EXPECT_EQ(planes.type_store[l], expected.types[l]) << "types level " << l;
    }
    if (c.climb == 0) {
      for (int l = 0; l < planes.levels; ++l) EXPECT_EQ(planes.type_store[l], before.types[l]);
    }
  }
}

TEST(BlockSelect, NodeDcUpdates) {
  level_planes planes(64, 48, false);
  auto ctx = fresh_context();
  planes.init(ctx.get(), 0, 0);
  planes.point_mb(ctx.get(), 1, 1);
  // Places the level 2 pointer at sample (2, 2) and the level 3 pointer at (1, 1) of the
  // macroblock. The updates below read and write through these pointers.
  select_luma_block_8x8(ctx.get(), 4, 4);
  // The rounding example: -3, -2, -2, -2 averages to -2.
  int16_t* v1 = ctx->mb_value[1] + 4 * ctx->pitch[1] + 4;
  ctx->block_value1[0] = v1;
  v1[0] = -3;
  v1[1] = -2;
  v1[ctx->pitch[1]] = -2;
  v1[ctx->pitch[1] + 1] = -2;
  ctx->block_type_map[1] = ctx->mb_type_map[1] + 2 * ctx->entry_stride[1] + 2;
  update_node_dc_l1(ctx.get());
  EXPECT_EQ(*ctx->block_value2, -2);
  EXPECT_EQ(*ctx->block_type_map[1], 0x41);

  // The first sample of this group is the -2 that the level 1 update stored, so only the other
  // three are set. The sum is 302, and (302 + 2) >> 2 is 76.
  int16_t* v2 = ctx->block_value2;
  v2[1] = 100;
  v2[ctx->pitch[2]] = 101;
  v2[ctx->pitch[2] + 1] = 103;
  update_node_dc_l2(ctx.get());
  EXPECT_EQ(*ctx->block_value3, avg4(v2, ctx->pitch[2]));
  EXPECT_EQ(*ctx->block_type_map[2], 0x81);

  // Difference forms: the value is the average plus the reference, wrapping.
  int16_t* d1 = ctx->block_diff1[0];
  d1[0] = d1[1] = d1[ctx->pitch[1]] = d1[ctx->pitch[1] + 1] = 10;
  *ctx->block_ref2 = 32767;
  update_node_diff_dc_l1(ctx.get());
  EXPECT_EQ(*ctx->block_diff2, 10);
  // 10 + 32767 = 32777, which wraps to 32777 - 65536 = -32759.
  EXPECT_EQ(*ctx->block_value2, -32759);

  // d2[0] is still the 10 from the level 1 update. The sum is -53, and (-53 + 2) >> 2 rounds down
  // to -13. Added to -32768 this wraps to 32755.
  int16_t* d2 = ctx->block_diff2;
  d2[1] = -20;
  d2[ctx->pitch[2]] = -21;
  d2[ctx->pitch[2] + 1] = -22;
  *ctx->block_ref3 = -32768;
  update_node_diff_dc_l2(ctx.get());
  EXPECT_EQ(*ctx->block_diff3, (10 - 20 - 21 - 22 + 2) >> 2);
  EXPECT_EQ(*ctx->block_value3,
            static_cast<int16_t>(static_cast<uint16_t>(-32768 + ((10 - 63 + 2) >> 2))));
  EXPECT_EQ(*ctx->block_type_map[2], 0x81);

  // A chroma context's level-3 results land in the scratch cell.
  level_planes cplanes(64, 48, true);
  auto cctx = fresh_context();
  cplanes.init(cctx.get(), 0, 0);
  cplanes.point_mb(cctx.get(), 1, 1);
  select_chroma_block_8x8(cctx.get());
  update_node_dc_l2(cctx.get());
  EXPECT_EQ(cctx->scratch_cell[0], avg4(cctx->block_value2, cctx->pitch[2]));
}

// --- Walk steps ----------------------------------------------------------------

// Every node of every tree shape, against the depth-first Z order of a
// recursive enumeration: from each leaf the step leads to the next listed
// node (a sibling or an ancestor's sibling), with climb = the levels between
// them, and from the last leaf back to the root at (0, 0).
TEST(BlockSelect, WalkStepsFollowTheZOrder) {
  struct node {
    int32_t x, y, level;
    bool split;
  };
  std::mt19937 rng(12);
  for (int32_t root : {3, 2}) {
    for (int round = 0; round < 300; ++round) {
      std::vector<node> order;
      // The first round splits every node that can split, giving the full tree, and the second
      // splits none, leaving the root alone. The remaining rounds draw a random percentage.
      const int split_percent = round < 2 ? 100 * (1 - round) : static_cast<int>(rng() % 100);
      // The lambda receives itself as an argument because it cannot name itself while being
      // defined. A node is listed before its children, so the entry after a leaf is the next node
      // in coding order.
      auto grow = [&](auto&& self, int32_t x, int32_t y, int32_t level) -> void {
        const bool split = level > 0 && static_cast<int>(rng() % 100) < split_percent;
        order.push_back({x, y, level, split});
        if (!split) return;
        const int32_t h = 1 << (level - 1);
        for (int k = 0; k < 4; ++k) self(self, x + (k & 1) * h, y + (k >> 1) * h, level - 1);
      };
      grow(grow, 0, 0, root);
      for (size_t i = 0; i < order.size(); ++i) {
        const node& n = order[i];
        // Steps start from leaves. A root that is itself a leaf has no sibling to move to, so it
        // is skipped.
        if (n.split || n.level == root) continue;
        // The tables are indexed by level, then y, then x.
        const walk_step& s = root == 3 ? luma_walk_steps.at[n.level][n.y][n.x]
                                       : chroma_walk_steps.at[n.level][n.y][n.x];
        EXPECT_EQ(s, next_walk_step(n.x, n.y, n.level, root));
        size_t next = i + 1;
        if (next == order.size()) {
          EXPECT_EQ(n.level + s.climb, root);
          EXPECT_EQ(n.x + s.dx, 0);
          EXPECT_EQ(n.y + s.dy, 0);
          continue;
        }
        const node& m = order[next];
        EXPECT_EQ(n.x + s.dx, m.x) << n.x << "," << n.y << " level " << n.level;
        EXPECT_EQ(n.y + s.dy, m.y) << n.x << "," << n.y << " level " << n.level;
        EXPECT_EQ(n.level + s.climb, m.level) << n.x << "," << n.y << " level " << n.level;
      }
    }
  }
  // Spot moves: the last cell of a luma block climbs three levels home; the
  // second child moves down-left; a fourth 4x4 child climbs to its parent's
  // right sibling.
  EXPECT_EQ(luma_walk_steps.at[0][7][7], (walk_step{-7, -7, 3}));
  EXPECT_EQ(luma_walk_steps.at[1][0][2], (walk_step{-2, 2, 0}));
  EXPECT_EQ(luma_walk_steps.at[1][2][2], (walk_step{2, -2, 1}));
  EXPECT_EQ(chroma_walk_steps.at[0][3][3], (walk_step{-3, -3, 2}));
}

}  // namespace
}  // namespace vuk
