/*
 * Checks how an mb_level_context is set up and how its pointers are derived, for luma with four
 * levels and chroma with three. The level_planes fixture owns the planes and initialises a
 * context; tests that need a current macroblock call point_mb after that, since its addresses use
 * the pitches set by init. Expected addresses are recomputed here as row times pitch plus column,
 * always in samples. Fields that a call must leave alone are checked through null pointers, marker
 * values or a snapshot taken before it.
 */
#include "core/level_context.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "tests/core/level_fixture.h"

namespace vuk {
namespace {

using test::fresh_context;
using test::level_planes;

// Leftovers in the owners' working fields, from the quantiser index to the
// node-coding fields at the end of the record.
void dirty_working_fields(mb_level_context* ctx) {
  // Covers everything from block_quant to the end of the record, so the order of the members
  // matters: a field declared before block_quant is not dirtied.
  std::memset(&ctx->block_quant, 0x5A, sizeof(*ctx) - offsetof(mb_level_context, block_quant));
}

void expect_working_fields_cleared(const mb_level_context& ctx) {
  EXPECT_EQ(ctx.block_quant, 0u);
  EXPECT_EQ(ctx.active_coder, nullptr);
  for (int16_t p : ctx.node_params) EXPECT_EQ(p, 0);
  EXPECT_EQ(ctx.node_bits, 0u);
  // ASSERT leaves only this helper at the first wrong entry, so the calling test still carries on.
  for (int16_t g : ctx.node_grid) ASSERT_EQ(g, 0);
  EXPECT_EQ(ctx.node_targets, nullptr);
  EXPECT_EQ(ctx.value_activity, 0);
  EXPECT_EQ(ctx.node_code, 0u);
}

TEST(LevelContext, LumaInitGeometryAndStart) {
  level_planes planes(64, 48, false);
  auto ctx = fresh_context();
  dirty_working_fields(ctx.get());
  planes.init(ctx.get(), 1, 2);

  // Each level halves the width, adds its border and rounds up to a multiple of 32: 64 + 32 = 96,
  // then 32 + 16 = 48 gives 64, and 16 + 16 = 32. The narrower levels stay at 32.
  const int32_t pitches[5] = {96, 64, 32, 32, 32};
  const int32_t strides[4] = {32, 16, 8, 4};
  for (int l = 0; l < 5; ++l) {
    EXPECT_EQ(ctx->pitch[l], pitches[l]);
    EXPECT_EQ(ctx->ref_pitch[l], pitches[l]);
    EXPECT_EQ(ctx->pitch_bytes[l], 2 * pitches[l]);
  }
  for (int l = 0; l < 4; ++l) {
    EXPECT_EQ(ctx->entry_stride[l], strides[l]);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(ctx->entry_row_offset[l][r], r * strides[l]);
    for (int r = 0; r < 16; ++r) {
      EXPECT_EQ(ctx->row_offset[l][r], r * pitches[l]);
      EXPECT_EQ(ctx->ref_row_offset[l][r], r * pitches[l]);
    }
    // The start is macroblock x 1, y 2. A macroblock spans 16 samples at level 0 and half as many
    // at each further level, while the type map has 8 entries per macroblock at level 0.
    const ptrdiff_t off = 2 * (16 >> l) * pitches[l] + (16 >> l);
    EXPECT_EQ(ctx->start_value[l], planes.value[l] + off);
    EXPECT_EQ(ctx->start_ref[l], planes.ref[l] + off);
    EXPECT_EQ(ctx->start_diff[l], planes.diff[l] + off);
    EXPECT_EQ(ctx->start_type_map[l], planes.types[l] + 2 * (8 >> l) * strides[l] + (8 >> l));
  }
  // The same offsets as plain numbers, independent of the formula above: 2 * 16 * 96 + 16 = 3088,
  // 2 * 2 * 32 + 2 = 130 and, in the type map, 2 * 8 * 32 + 8 = 520.
  EXPECT_EQ(ctx->start_value[0], planes.value[0] + 3088);
  EXPECT_EQ(ctx->start_value[3], planes.value[3] + 130);
  EXPECT_EQ(ctx->start_type_map[0], planes.types[0] + 520);
  expect_working_fields_cleared(*ctx);
  EXPECT_EQ(ctx->start_mb_x, 1u);
  EXPECT_EQ(ctx->start_mb_y, 2u);
  EXPECT_EQ(ctx->mbs_per_row, 4u);
}

TEST(LevelContext, ChromaInitGeometryAndScratch) {
  level_planes planes(64, 48, true);
  auto ctx = fresh_context();
  dirty_working_fields(ctx.get());
  planes.init(ctx.get(), 2, 1);
  expect_working_fields_cleared(*ctx);
  const int32_t pitches[4] = {64, 32, 32, 32};
  const int32_t strides[3] = {16, 8, 4};
  for (int l = 0; l < 4; ++l) EXPECT_EQ(ctx->pitch[l], pitches[l]);
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(ctx->entry_stride[l], strides[l]);
    // Chroma macroblocks are 8 samples wide, so for x 2, y 1 the level-0 start is 8 * 64 + 16 =
    // 528 samples in.
    const ptrdiff_t off = (8 >> l) * pitches[l] + 2 * (8 >> l);
    EXPECT_EQ(ctx->start_value[l], planes.value[l] + off);
    EXPECT_EQ(ctx->start_type_map[l], planes.types[l] + (4 >> l) * strides[l] + 2 * (4 >> l));
  }
  // Chroma has no level-3 planes, so the level-3 block pointers all refer to a cell inside the
  // context itself. The test also requires that cell to be 16-byte aligned.
  EXPECT_EQ(ctx->block_value3, ctx->scratch_cell);
  EXPECT_EQ(ctx->block_diff3, ctx->scratch_cell);
  EXPECT_EQ(ctx->block_ref3, ctx->scratch_cell);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->scratch_cell) % 16, 0u);
  // Row tables stop at level 2.
  EXPECT_EQ(ctx->row_offset[3][1], 0);
}

struct window_case {
  bool chroma;
  bool wide;
  // The narrow setters take the level itself, the wide ones the level plus one: wide with 3
  // selects level 2. Values outside the range are ignored.
  int32_t arg;
  int level;  // -1: nothing changes
};

// New reference bases reach every level whose base is given, at the
// context's own first macroblock; null bases keep the level as it was.
TEST(LevelContext, RepointReferencePlanes) {
  for (bool chroma : {false, true}) {
    SCOPED_TRACE(chroma ? "chroma" : "luma");
    level_planes planes(64, 48, chroma);
    level_planes other(64, 48, chroma);
    auto ctx = fresh_context();
    planes.init(ctx.get(), 3, 1);
    const int mb = chroma ? 8 : 16;
    for (int given = 0; given < planes.levels; ++given) {
      int16_t* bases[4] = {};
      // Just one base is given per call, working from the finest level to the coarsest, and the
      // context is not renewed between calls. Levels up to the given one therefore already point
      // into the other planes, while the later ones must still hold their old addresses.
      bases[given] = other.ref[given];
      int16_t* before[4];
      std::memcpy(before, ctx->start_ref, sizeof(before));
      if (chroma)
        repoint_chroma_reference_planes(ctx.get(), bases);
      else
        repoint_luma_reference_planes(ctx.get(), bases);
      for (int l = 0; l < planes.levels; ++l) {
        // Offset of macroblock x 3, y 1, the start passed to init. Repointing must apply this same
        // offset to the new base.
        const ptrdiff_t off = 1 * (mb >> l) * ctx->pitch[l] + 3 * (mb >> l);
        if (l <= given)
          EXPECT_EQ(ctx->start_ref[l], other.ref[l] + off) << l;
        else
          EXPECT_EQ(ctx->start_ref[l], before[l]) << l;
        EXPECT_EQ(ctx->start_value[l], planes.value[l] + off);
      }
    }
  }
}

TEST(LevelContext, RowWindows) {
  const window_case cases[] = {
      {false, false, 0, 0}, {false, false, 3, 3}, {false, false, 4, -1}, {false, false, -1, -1},
      {false, true, 1, 0},  {false, true, 3, 2},  {false, true, 0, -1},  {false, true, 4, -1},
      {true, false, 2, 2},  {true, false, 3, -1}, {true, true, 2, 1},    {true, true, 3, -1},
  };
  for (const window_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "chroma " << c.chroma << " wide " << c.wide << " arg " << c.arg);
    level_planes planes(64, 48, c.chroma);
    auto ctx = fresh_context();
    planes.init(ctx.get(), 0, 0);
    planes.point_mb(ctx.get(), 1, 1);
    // Current block pointers somewhere inside the macroblock at every level.
    ctx->block_value0[0] = ctx->mb_value[0] + 2 * ctx->pitch[0] + 2;
    ctx->block_diff0[0] = ctx->mb_diff[0] + 2 * ctx->pitch[0] + 2;
    ctx->block_ref0[0] = ctx->mb_ref[0] + 2 * ctx->pitch[0] + 2;
    ctx->block_value1[0] = ctx->mb_value[1] + 1;
    ctx->block_diff1[0] = ctx->mb_diff[1] + 1;
    ctx->block_ref1[0] = ctx->mb_ref[1] + 1;
    ctx->block_value2 = ctx->mb_value[2];
    ctx->block_diff2 = ctx->mb_diff[2];
    ctx->block_ref2 = ctx->mb_ref[2];
    // For chroma the level-3 pointers keep the value that init gave them.
    if (!c.chroma) {
      ctx->block_value3 = ctx->mb_value[3];
      ctx->block_diff3 = ctx->mb_diff[3];
      ctx->block_ref3 = ctx->mb_ref[3];
    }
    std::vector<uint8_t> before(sizeof(mb_level_context));
    // A copy of the entire record, so an ignored argument can be shown to change no field at all.
    std::memcpy(before.data(), ctx.get(), before.size());
    if (c.chroma) {
      c.wide ? set_chroma_level_row_windows_wide(ctx.get(), c.arg)
             : set_chroma_level_row_windows(ctx.get(), c.arg);
    } else {
      c.wide ? set_luma_level_row_windows_wide(ctx.get(), c.arg)
             : set_luma_level_row_windows(ctx.get(), c.arg);
    }
    if (c.level < 0) {
      EXPECT_EQ(std::memcmp(before.data(), ctx.get(), before.size()), 0);
      continue;
    }
    const int l = c.level;
    // Gathers the block pointers of all four levels so that l can pick one. Levels 0 and 1 hold
    // arrays of pointers, of which the windows use the first entry.
    int16_t* const v[4] = {ctx->block_value0[0], ctx->block_value1[0], ctx->block_value2,
                           ctx->block_value3};
    int16_t* const d[4] = {ctx->block_diff0[0], ctx->block_diff1[0], ctx->block_diff2,
                           ctx->block_diff3};
    int16_t* const r[4] = {ctx->block_ref0[0], ctx->block_ref1[0], ctx->block_ref2,
                           ctx->block_ref3};
    // A narrow call fills entries 1 to 3 and a wide call all six; entries that are not filled stay
    // null.
    const int first = c.wide ? 0 : 1, last = c.wide ? 5 : 3;
    for (int k = 0; k < 6; ++k) {
      if (k < first || k > last) {
        EXPECT_EQ(ctx->win_value[k], nullptr) << k;
        continue;
      }
      // Entries lie two rows apart and entry 2 is the block's own row: k = 0 is 4 rows above it
      // and k = 5 is 6 rows below. A narrow window thus covers rows -2, 0 and 2.
      const ptrdiff_t rows = 2 * k - 4;
      EXPECT_EQ(ctx->win_value[k], v[l] + rows * ctx->pitch[l]) << k;
      EXPECT_EQ(ctx->win_diff[k], d[l] + rows * ctx->pitch[l]) << k;
      EXPECT_EQ(ctx->win_ref[k], r[l] + rows * ctx->ref_pitch[l]) << k;
    }
    EXPECT_EQ(ctx->win_pitch, ctx->pitch[l]);
    EXPECT_EQ(ctx->win_ref_pitch, ctx->ref_pitch[l]);
  }
}

TEST(LevelContext, KernelCursorLoaders) {
  using loader = void (*)(mb_level_context*);
  const loader loaders[4] = {load_kernel_cursor_l0, load_kernel_cursor_l1, load_kernel_cursor_l2,
                             load_kernel_cursor_l3};
  for (int l = 0; l < 4; ++l) {
    SCOPED_TRACE(l);
    level_planes planes(64, 48, false);
    auto ctx = fresh_context();
    planes.init(ctx.get(), 0, 0);
    planes.point_mb(ctx.get(), 1, 1);
    int16_t* v = ctx->mb_value[l] + 1;
    int16_t* d = ctx->mb_diff[l] + 1;
    int16_t* r = ctx->mb_ref[l] + 1;
    ctx->block_value0[0] = ctx->block_value1[0] = ctx->block_value2 = ctx->block_value3 = v;
    ctx->block_diff0[0] = ctx->block_diff1[0] = ctx->block_diff2 = ctx->block_diff3 = d;
    ctx->block_ref0[0] = ctx->block_ref1[0] = ctx->block_ref2 = ctx->block_ref3 = r;
    // A marker value: the loaders set cell_pred_pitch but must leave this field as they find it.
    ctx->cell_pred_pitch3 = 77;
    loaders[l](ctx.get());
    const int32_t p = ctx->pitch[l];
    EXPECT_EQ(ctx->cell_src_pitch, p);
    EXPECT_EQ(ctx->cell_src_pitch3, 3 * p);
    EXPECT_EQ(ctx->cell_pred_pitch, 2);
    EXPECT_EQ(ctx->cell_pred_pitch3, 77);
    EXPECT_EQ(ctx->cell_second_in[0], r);
    EXPECT_EQ(ctx->cell_second_in[1], nullptr);
    for (int k = 0; k < 5; ++k) {
      // Rows lie four apart around the block, from -8 to 8. The level-3 loader sets only the
      // middle three, rows -4, 0 and 4, and leaves the outer two null.
      const bool set = l < 3 || (k >= 1 && k <= 3);
      EXPECT_EQ(ctx->cell_value_rows[k], set ? v + (4 * k - 8) * p : nullptr) << k;
      EXPECT_EQ(ctx->cell_diff_rows[k], set ? d + (4 * k - 8) * p : nullptr) << k;
    }
  }
}

TEST(LevelContext, FlatMarks) {
  // The per-cell planes have the strides of luma type-map levels 1-3.
  level_planes planes(64, 48, false);
  auto ctx = fresh_context();
  planes.init(ctx.get(), 0, 0);
  std::vector<int16_t> a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k].assign(256, -1);
    b[k].assign(256, -1);
    // The planes start 16 entries into their buffers, so a mark written slightly before the first
    // cell lands in the buffer and is caught by the comparison.
    ctx->dc_plane_a[k] = a[k].data() + 16;
    ctx->dc_plane_b[k] = b[k].data() + 16;
  }
  struct expect {
    int level, ex, ey;
  };
  struct mark_case {
    void (*call)(mb_level_context*);
    std::vector<expect> cells;
  };
  // Positions are given in level-0 type-map entries and halve with each level: 6, 2 is cell 3, 1
  // at level 1, and 4, 4 is cell 1, 1 at level 2. A 2x2 node marks its four level-1 cells and the
  // level-2 cell above them; a 4x4 block marks 16 + 4 + 1 = 21 cells.
  const mark_case cases[] = {
      {[](mb_level_context* c) { put_flat_2x2_node(c, 4, 0, 8); },
       {{1, 2, 0}, {1, 3, 0}, {1, 2, 1}, {1, 3, 1}, {2, 1, 0}}},
      {[](mb_level_context* c) { put_flat_4x4_block(c, 8); },
       {{1, 0, 0}, {1, 1, 0}, {1, 2, 0}, {1, 3, 0}, {1, 0, 1}, {1, 1, 1}, {1, 2, 1},
        {1, 3, 1}, {1, 0, 2}, {1, 1, 2}, {1, 2, 2}, {1, 3, 2}, {1, 0, 3}, {1, 1, 3},
        {1, 2, 3}, {1, 3, 3}, {2, 0, 0}, {2, 1, 0}, {2, 0, 1}, {2, 1, 1}, {3, 0, 0}}},
      {[](mb_level_context* c) { put_flat_node_l1(c, 6, 2, 8); }, {{1, 3, 1}}},
      {[](mb_level_context* c) { put_flat_node_l2(c, 4, 4, 8); }, {{2, 1, 1}}},
      {[](mb_level_context* c) { put_flat_top_dc(c, 8); }, {{3, 0, 0}}},
  };
  for (const mark_case& c : cases) {
    for (int k = 0; k < 3; ++k) {
      // Every case starts from planes full of -1, so marks from the case before cannot be taken
      // for its own.
      std::fill(a[k].begin(), a[k].end(), -1);
      std::fill(b[k].begin(), b[k].end(), -1);
    }
    c.call(ctx.get());
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < 256; ++i) {
        bool marked = false;
        for (const expect& e : c.cells)
          marked |= e.level == k + 1 && i == 16 + e.ey * ctx->entry_stride[e.level] + e.ex;
        EXPECT_EQ(a[k][i], marked ? 8 : -1) << "level " << k + 1 << " index " << i;
        EXPECT_EQ(b[k][i], marked ? 8 : -1) << "level " << k + 1 << " index " << i;
      }
    }
  }
}

// The current-macroblock pointers of every level at a macroblock, counted
// from the context's own start, against the fixture's addressing, luma and
// chroma, starts and targets on either side (earlier rows included).
TEST(LevelContext, PointsTheMacroblockPlanes) {
  for (bool chroma : {false, true}) {
    test::level_planes planes(96, 64, chroma);
    const struct {
      uint32_t start_x, start_y;
      int32_t x, y;
    } cases[] = {{0, 0, 0, 0}, {0, 0, 5, 3}, {2, 1, 3, 2}, {4, 2, 1, 1}, {5, 3, 0, 0}};
    // The target x, y is absolute, not relative to the start. From start 4, 2 to target 1, 1 the
    // pointers must move backwards in both directions.
    for (const auto& c : cases) {
      auto ctx = test::fresh_context(), want = test::fresh_context();
      planes.init(ctx.get(), c.start_x, c.start_y);
      planes.init(want.get(), 0, 0);  // the fixture addresses with the context's pitches
      planes.point_mb(want.get(), c.x, c.y);
      // A reference plane of its own pitch moves by its own rows.
      ctx->ref_pitch[1] += 8;
      if (chroma) {
        point_chroma_mb_planes(ctx.get(), c.x, c.y);
      } else {
        point_luma_mb_planes(ctx.get(), c.x, c.y);
      }
      for (int l = 0; l < planes.levels; ++l) {
        SCOPED_TRACE(::testing::Message()
                     << "chroma " << chroma << " level " << l << " mb " << c.x << "," << c.y);
        EXPECT_EQ(ctx->mb_value[l], want->mb_value[l]);
        EXPECT_EQ(ctx->mb_diff[l], want->mb_diff[l]);
        EXPECT_EQ(ctx->mb_type_map[l], want->mb_type_map[l]);
        const int mb = chroma ? 8 : 16;
        const ptrdiff_t extra =
            l == 1 ? static_cast<ptrdiff_t>(c.y - static_cast<int32_t>(c.start_y)) * (mb >> l) * 8
                   : 0;
        EXPECT_EQ(ctx->mb_ref[l], want->mb_ref[l] + extra);
      }
    }
  }
}

}  // namespace
}  // namespace vuk
