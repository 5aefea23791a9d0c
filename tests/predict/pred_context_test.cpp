// The prediction context: geometry, the band split over threads, the copies
// of record 0, and the constant kernel sets the records point at.
#include "predict/pred_context.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/border.h"
#include "core/threads.h"
#include "predict/chroma_col1.h"
#include "predict/window_predictors.h"

namespace {

using namespace vuk;

// Allocates the full max_threads records whatever a test asks for, because init_pred_context gets
// only the address of the first one and may fill a record for each band, up to 32.
std::unique_ptr<pred_context[]> make_contexts() {
  return std::make_unique<pred_context[]>(max_threads);
}

TEST(PredContext, Geometry) {
  auto ctx = make_contexts();
  init_pred_context(ctx.get(), 176, 144, 1, 1);
  const pred_context& c = ctx[0];
  const int32_t widths[5] = {176, 88, 44, 22, 11}, heights[5] = {144, 72, 36, 18, 9};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.level_width[i], widths[i]) << i;
    EXPECT_EQ(c.level_height[i], heights[i]) << i;
  }
  EXPECT_EQ(c.chroma_width, 88);
  // A map row is as wide as the level two steps down, plus 8 entries: 176 / 4 = 44 gives 52.
  EXPECT_EQ(c.map_stride[0], 44 + 8);
  EXPECT_EQ(c.map_stride[1], 22 + 8);
  EXPECT_EQ(c.map_stride[2], 11 + 8);
  EXPECT_EQ(c.luma_pitch, 224u);    // (176 + 63) & ~31
  EXPECT_EQ(c.chroma_pitch, 128u);  // (88 + 47) & ~31
  // One index k steps over the same strip in three planes: 4 luma rows, 2 chroma rows and 1 row of
  // the finest map. For k = 3 the offsets are 2688, 768 and 156.
  for (uint32_t k = 0; k < 16; ++k) {
    EXPECT_EQ(c.luma_row_offsets[k], k * 4 * 224);
    EXPECT_EQ(c.chroma_row_offsets[k], k * 2 * 128);
    EXPECT_EQ(c.map4_row_offsets[k], k * 52);
  }
  // The coarser maps need fewer entries for the same 64 luma rows: 8 of 8 rows and 4 of 16,
  // against 16 of 4 above.
  for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(c.map8_row_offsets[k], k * 30);
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(c.map16_row_offsets[k], k * 19);
  // Diagonal steps are offsets from a sample: two rows down and two columns right is 450 in luma,
  // one and one is 129 in chroma.
  EXPECT_EQ(c.luma_diag2, 2u * 224 + 2);
  EXPECT_EQ(c.chroma_diag1, 129u);
  // Box bounds are inclusive, so the last row 144 + 23 lies 24 rows beyond picture row 143. The
  // chroma margin differs by direction: 12 rows but 16 columns.
  EXPECT_EQ(c.luma_box.first_row, -24);
  EXPECT_EQ(c.luma_box.last_row, 144 + 23);
  EXPECT_EQ(c.luma_box.first_col, -24);
  EXPECT_EQ(c.luma_box.last_col, 176 + 23);
  EXPECT_EQ(c.chroma_box.first_row, -12);
  EXPECT_EQ(c.chroma_box.last_row, 72 + 11);
  EXPECT_EQ(c.chroma_box.first_col, -16);
  EXPECT_EQ(c.chroma_box.last_col, 88 + 15);
  for (int16_t s : c.scratch) ASSERT_EQ(s, 0);
  // Aligned 128-bit loads and stores fault on an address that is not a multiple of 16.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c.scratch) % 16, 0u);
  EXPECT_EQ(c.clamp_count, 0u);
}

// The three vectors run in parallel, one entry per expected band. The test loops over the length
// of first, so rows and flags must be just as long.
struct band_case {
  int32_t mb_rows;
  int32_t threads;
  std::vector<uint32_t> first, rows, flags;
};

// The examples of the band split, and the edges of the thread count.
const band_case band_cases[] = {
    {9, 1, {0}, {9}, {band_whole}},
    {9, 0, {0}, {9}, {band_whole}},
    {9, -3, {0}, {9}, {band_whole}},
    {18, 4, {0, 4, 8, 13}, {4, 4, 5, 5}, {band_top, band_middle, band_middle, band_bottom}},
    {8, 4, {0, 2, 4, 6}, {2, 2, 2, 2}, {band_top, band_middle, band_middle, band_bottom}},
    {5, 2, {0, 2}, {2, 3}, {band_top, band_bottom}},
    {9, 3, {0, 3, 6}, {3, 3, 3}, {band_top, band_middle, band_bottom}},
};

// With 18 rows on 4 threads each band gets 18 / 4 = 4 rows and the last two take the remainder,
// hence the starts 0, 4, 8, 13. Thread counts of 0 and below give one whole band.
TEST(PredContext, BandSplit) {
  for (const band_case& b : band_cases) {
    auto ctx = make_contexts();
    init_pred_context(ctx.get(), 64, 16 * b.mb_rows, b.threads, 0);
    for (size_t i = 0; i < b.first.size(); ++i) {
      SCOPED_TRACE(std::to_string(b.mb_rows) + " rows, " + std::to_string(b.threads) +
                   " threads, band " + std::to_string(i));
      EXPECT_EQ(ctx[i].first_mb_row, b.first[i]);
      EXPECT_EQ(ctx[i].mb_rows, b.rows[i]);
      EXPECT_EQ(ctx[i].band_flag, b.flags[i]);
    }
  }
}

// 40 threads are 32; the last rows % 32 threads take one row more.
TEST(PredContext, ThirtyTwoBandsAtMost) {
  auto ctx = make_contexts();
  init_pred_context(ctx.get(), 64, 16 * 70, 40, 1);
  // Running sum of the rows handed out: each band must start where the one before ended, so no row
  // is skipped or done twice. Here 26 bands of 2 rows and 6 of 3 make 52 + 18 = 70.
  uint32_t next = 0;
  for (int i = 0; i < max_threads; ++i) {
    EXPECT_EQ(ctx[i].first_mb_row, next) << i;
    EXPECT_EQ(ctx[i].mb_rows, i >= 32 - 6 ? 3u : 2u) << i;
    EXPECT_EQ(ctx[i].band_flag, i == 0 ? band_top : i == 31 ? band_bottom : band_middle) << i;
    next += ctx[i].mb_rows;
  }
  EXPECT_EQ(next, 70u);
}

// Every record is record 0 but for its band: tables, geometry, scratch.
TEST(PredContext, RecordsAreCopiesOfTheFirst) {
  auto ctx = make_contexts();
  init_pred_context(ctx.get(), 128, 16 * 11, 3, 1);
  // The byte comparison leaves out the span from first_mb_row up to kernel_set, so a field that
  // differs per band has to be declared inside that span. Pointers are compared as raw bytes too:
  // a record pointing into itself would fail.
  const size_t band = offsetof(pred_context, first_mb_row);
  const size_t after = offsetof(pred_context, kernel_set);
  for (int i = 1; i < 3; ++i) {
    const auto* a = reinterpret_cast<const uint8_t*>(&ctx[0]);
    const auto* b = reinterpret_cast<const uint8_t*>(&ctx[i]);
    EXPECT_EQ(std::memcmp(a, b, band), 0) << i;
    EXPECT_EQ(std::memcmp(a + after, b + after, sizeof(pred_context) - after), 0) << i;
  }
}

TEST(PredContext, SetBySelector) {
  // Only selector 1 picks the SIMD set; every other value listed, negative included, falls back to
  // the portable one, while kernel_set keeps the number as given.
  for (int32_t selector : {1, 0, 2, 3, 5, -1}) {
    auto ctx = make_contexts();
    init_pred_context(ctx.get(), 64, 64, 2, selector);
    const pred_kernel_set* want = selector == 1 ? &pred_kernels_sse4 : &pred_kernels_c;
    EXPECT_EQ(ctx[0].kernel_set, selector);
    EXPECT_EQ(ctx[0].kernels, want) << selector;
    EXPECT_EQ(ctx[1].kernels, want) << selector;
    // Flipping the selector and rebuilding the tables must change the pointer, which shows that
    // init_pred_kernel_tables derives it from kernel_set in the record.
    ctx[0].kernel_set = selector == 1 ? 0 : 1;
    init_pred_kernel_tables(&ctx[0]);
    EXPECT_NE(ctx[0].kernels, want) << selector;
  }
}

// The named members each set's predictor table must hold.
struct group_members {
  window_pred_fn part0;
  window_pred_fn code[7][2];  // codes 5, 7, 10, 11, 13, 14, 15; portable, SIMD
};
// Entry k names the edge code of row k in group_members::code, so this order must match the order
// in which VUK_WINDOW_EDGE_CODES expands.
constexpr int member_codes[7] = {5, 7, 10, 11, 13, 14, 15};

#define VUK_MEMBER_PAIR(code, plane, N) \
  {pred_##plane##N##_part##code##_c, pred_##plane##N##_part##code##_sse4},
#define VUK_GROUP_MEMBERS(plane, N, P, L, ...) \
  {pred_##plane##N##_part0, {VUK_WINDOW_EDGE_CODES(VUK_MEMBER_PAIR, plane, N)}},
// Entries follow the order of VUK_WINDOW_LEVELS, and the test below compares entry g with
// window[g], so both must number the groups alike.
const group_members named_members[window_groups] = {VUK_WINDOW_LEVELS(VUK_GROUP_MEMBERS, _)};
#undef VUK_GROUP_MEMBERS
#undef VUK_MEMBER_PAIR

TEST(PredKernelSets, Contents) {
  const pred_kernel_set* sets[2] = {&pred_kernels_c, &pred_kernels_sse4};
  EXPECT_EQ(pred_kernels_c.simd, 0);
  EXPECT_EQ(pred_kernels_sse4.simd, 1);
  EXPECT_EQ(pred_kernels_c.luma, &mc_luma_kernels_c);
  EXPECT_EQ(pred_kernels_sse4.luma, &mc_luma_kernels_sse4);
  EXPECT_EQ(pred_kernels_c.chroma, &mc_chroma_kernels_c);
  EXPECT_EQ(pred_kernels_sse4.chroma, &mc_chroma_kernels_sse4);
  EXPECT_EQ(pred_kernels_c.luma_blends, &luma_blend_roles_c);
  EXPECT_EQ(pred_kernels_sse4.luma_blends, &luma_blend_roles_sse4);
  EXPECT_EQ(pred_kernels_c.chroma_blends, &chroma_blend_roles_c);
  EXPECT_EQ(pred_kernels_sse4.chroma_blends, &chroma_blend_roles_sse4);
  // s is 0 for portable and 1 for SIMD, the same order as the second index of group_members::code.
  for (int s = 0; s < 2; ++s) {
    EXPECT_EQ(sets[s]->chroma_col1, &mc_chroma_col1);
    for (int g = 0; g < window_groups; ++g) {
      const group_members& m = named_members[g];
      for (int code = 0; code < edge_codes; ++code) {
        SCOPED_TRACE("set " + std::to_string(s) + " group " + std::to_string(g) + " code " +
                     std::to_string(code));
        window_pred_fn want = m.code[6][s];  // codes no outline produces: code 15
        if (code == 0) want = m.part0;
        for (int k = 0; k < 7; ++k)
          if (member_codes[k] == code) want = m.code[k][s];
        EXPECT_EQ(sets[s]->window[g][code], want);
        // Needed beside the equality check, which would also pass if both pointers were null.
        EXPECT_NE(sets[s]->window[g][code], nullptr);
      }
      // Only the edge-code-0 members are shared.
      for (int k = 0; k < 7; ++k) EXPECT_NE(m.code[k][0], m.code[k][1]) << g << " " << k;
      EXPECT_EQ(pred_kernels_c.window[g][0], pred_kernels_sse4.window[g][0]) << g;
    }
  }
}

TEST(PredKernelSets, CodesInUse) {
  int used = 0;
  for (int code = 0; code < edge_codes; ++code) used += edge_code_in_use(code);
  // Together with the eight codes checked next, a total of 8 rules out any further code being in
  // use.
  EXPECT_EQ(used, 8);
  for (int code : {0, 5, 7, 10, 11, 13, 14, 15}) EXPECT_TRUE(edge_code_in_use(code)) << code;
}

}  // namespace
