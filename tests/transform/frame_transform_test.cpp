#include "transform/frame_transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/border.h"
#include "core/level_context.h"
#include "tests/transform/transform_frame.h"
#include "tests/transform/transform_rig.h"
#include "transform/cell_dispatch.h"
#include "transform/cell_shared.h"
#include "transform/transform_passes.h"

namespace vuk {
namespace {

using namespace testing_transform;

std::unique_ptr<frame_transform_context[]> contexts() {
  return std::unique_ptr<frame_transform_context[]>(new frame_transform_context[max_threads]);
}

// --- Layout ------------------------------------------------------------------

TEST(FrameTransform, GeometryOf1080p) {
  auto c = contexts();
  const int64_t size = frame_transform_size(c.get(), 1920, 1088, 4);
  EXPECT_EQ(size, 32768);
  std::vector<uint8_t> work(static_cast<size_t>(size) + 64);
  init_frame_transform(c.get(), work.data(), 1920, 1088, 4);
  const uint32_t widths[5] = {1920, 960, 480, 240, 120}, heights[5] = {1088, 544, 272, 136, 68},
                 pitches[5] = {1952, 992, 512, 256, 160}, padded[5] = {1120, 560, 288, 152, 84};
  for (int t = 0; t < 4; ++t)
    for (int l = 0; l < 5; ++l) {
      EXPECT_EQ(c[t].widths[l], widths[l]);
      EXPECT_EQ(c[t].heights[l], heights[l]);
      EXPECT_EQ(c[t].pitches[l], pitches[l]);
      EXPECT_EQ(c[t].padded_rows[l], padded[l]);
    }
  EXPECT_EQ(c[0].thread_count, 4u);
  EXPECT_EQ(c[0].kernels, init_cell_kernel_tables(1));
  EXPECT_EQ(c[3].kernels, &simd_cell_kernels);
  // Chroma level k has luma level k + 1's geometry.
  EXPECT_EQ(c[2].planes[plane_cr].pitch[0], 992);
  EXPECT_EQ(c[2].planes[plane_cb].level_width[2], 240);
  EXPECT_EQ(c[2].planes[plane_luma].entry_stride[3], 120);
}

TEST(FrameTransform, BandSplit) {
  struct row {
    int32_t height, threads;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> bands;  // first, rows, code
  };
  const row rows[] = {
      {208, 4, {{0, 3, 1}, {3, 3, 3}, {6, 3, 3}, {9, 4, 2}}},
      {208, 2, {{0, 6, 1}, {6, 7, 2}}},
      {208, 1, {{0, 13, 0}}},
      {208, 0, {{0, 13, 0}}},
      {64, 2, {{0, 2, 1}, {2, 2, 2}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.threads);
    auto c = contexts();
    const int64_t size = frame_transform_size(c.get(), 64, r.height, r.threads);
    EXPECT_EQ(size, 512 + static_cast<int64_t>(r.bands.size()) * (4 * 96 + 256));
    std::vector<uint8_t> work(static_cast<size_t>(size) + 64);
    init_frame_transform(c.get(), work.data(), 64, r.height, r.threads);
    EXPECT_EQ(c[0].thread_count, r.bands.size());
    for (size_t t = 0; t < r.bands.size(); ++t) {
      EXPECT_EQ(c[t].band_first_row, std::get<0>(r.bands[t])) << t;
      EXPECT_EQ(c[t].band_rows, std::get<1>(r.bands[t])) << t;
      EXPECT_EQ(c[t].band_position, std::get<2>(r.bands[t])) << t;
    }
  }
}

// Forty threads on a picture tall enough for 32: 32 contexts.
TEST(FrameTransform, ThreadsLimitedTo32) {
  auto c = contexts();
  const int64_t size = frame_transform_size(c.get(), 64, 1024, 40);
  EXPECT_EQ(size, 512 + 32 * (4 * 96 + 256));
  std::vector<uint8_t> work(static_cast<size_t>(size) + 64);
  init_frame_transform(c.get(), work.data(), 64, 1024, 40);
  EXPECT_EQ(c[0].thread_count, 32u);
  EXPECT_EQ(c[31].band_first_row, 62u);
  EXPECT_EQ(c[31].band_position, static_cast<uint32_t>(band_bottom));
}

// From any base, the buffers are 64-byte aligned, disjoint, of the scratch
// size, and the layout ends at most 63 bytes past base + the queried size.
TEST(FrameTransform, LayoutWithinQueriedSize) {
  for (int32_t threads : {1, 3, 8})
    for (uintptr_t misalign : {0, 1, 17, 63}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, base + " << misalign);
      auto c = contexts();
      const int64_t size = frame_transform_size(c.get(), 176, 288, threads);
      std::vector<uint8_t> work(static_cast<size_t>(size) + 128);
      uint8_t* aligned = work.data() + (64 - reinterpret_cast<uintptr_t>(work.data()) % 64) % 64;
      uint8_t* base = aligned + misalign;
      uint8_t* end = init_frame_transform(c.get(), base, 176, 288, threads);
      EXPECT_LE(end, base + size + 63);
      const int64_t scratch = transform_work_bytes(176);
      for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c[t].work_buffer) % 64, 0u);
        EXPECT_GE(c[t].work_buffer, base);
        EXPECT_LE(c[t].work_buffer + scratch, end);
        if (t > 0) {
          EXPECT_GE(c[t].work_buffer, c[t - 1].work_buffer + scratch);
        }
      }
    }
}

// The transform's geometry setters and the coders' initialiser agree.
TEST(FrameTransform, GeometrySettersMatchCoderInit) {
  for (int32_t width : {64, 176, 1920}) {
    SCOPED_TRACE(width);
    int32_t widths[5];
    for (int l = 0; l < 5; ++l) widths[l] = width >> l;
    for (int chroma = 0; chroma < 2; ++chroma) {
      auto a = std::make_unique<mb_level_context>();
      auto b = std::make_unique<mb_level_context>();
      int16_t sample = 0;
      uint16_t entry = 0;
      int16_t* planes[4] = {&sample, &sample, &sample, &sample};
      uint16_t* maps[4] = {&entry, &entry, &entry, &entry};
      if (chroma) {
        set_chroma_plane_geometry(a.get(), widths);
        init_chroma_level_context(b.get(), planes, width, planes, planes, maps, 0, 0, width / 16);
      } else {
        set_luma_plane_geometry(a.get(), widths);
        init_luma_level_context(b.get(), planes, width, planes, planes, maps, 0, 0, width / 16);
      }
      EXPECT_EQ(std::memcmp(a->pitch, b->pitch, sizeof a->pitch), 0);
      EXPECT_EQ(std::memcmp(a->ref_pitch, b->ref_pitch, sizeof a->ref_pitch), 0);
      EXPECT_EQ(std::memcmp(a->pitch_bytes, b->pitch_bytes, sizeof a->pitch_bytes), 0);
      EXPECT_EQ(std::memcmp(a->level_width, b->level_width, sizeof a->level_width), 0);
      EXPECT_EQ(std::memcmp(a->entry_stride, b->entry_stride, sizeof a->entry_stride), 0);
      EXPECT_EQ(std::memcmp(a->entry_row_offset, b->entry_row_offset, sizeof a->entry_row_offset),
                0);
      EXPECT_EQ(std::memcmp(a->row_offset, b->row_offset, sizeof a->row_offset), 0);
      EXPECT_EQ(std::memcmp(a->ref_row_offset, b->ref_row_offset, sizeof a->ref_row_offset), 0);
      for (int l = 0; l < 4 - chroma; ++l) {
        EXPECT_EQ(a->level_width[l], widths[l + chroma]);
        EXPECT_EQ(a->pitch[l], level_pitch(width, l + chroma, 0));
      }
    }
  }
}

// --- Barriers ----------------------------------------------------------------

TEST(FrameTransform, BarrierCounts) {
  struct row {
    int32_t mode;
    uint64_t banded, alone;
  };
  const row rows[] = {
      {transform_decimate, 5, 5}, {transform_intra, 10, 1}, {transform_inter, 10, 1}, {2, 10, 1}};
  for (const row& r : rows)
    for (int32_t threads : {1, 2, 4}) {
      SCOPED_TRACE(::testing::Message() << "mode " << r.mode << ", " << threads << " threads");
      transform_frame frame(64, 128);
      frame.fill_everything(1);
      frame.fill_coded(2, 8);
      const std::vector<uint64_t> waits = run_transform(frame, threads, r.mode);
      ASSERT_EQ(waits.size(), static_cast<size_t>(threads));
      for (uint64_t w : waits) EXPECT_EQ(w, threads == 1 ? r.alone : r.banded);
    }
}

// --- Dispatch through a recording kernel set ---------------------------------

// Upsampling by cells: per window and cell column the top cell, then the
// bottom cell one map row below, with the cursor at the cell's sources, its
// 4x4 output block and the finer entries under it.
TEST(FrameTransformDispatch, UpsamplingByCellsOrderAndCursor) {
  pass_rig rig(64, 64);
  std::fill_n(rig.frame.sets[0].type_map[2], 8 * 8, uint16_t{cell_vert});
  const pass_band band{1, 2, band_middle};
  run_pass(rig.plane(0), stage_upsample_l2, pass_intra, band);
  std::vector<call> want;
  const level_plane_set& s = rig.frame.sets[0];
  for (int32_t g = 4; g < 12; g += 4)
    for (int32_t x = 0; x < 8; ++x) {
      for (int bottom = 0; bottom < 2; ++bottom)
        want.push_back({bottom ? rec_upsample_bottom : rec_upsample_top,
                        rig.entry(2, g / 2 + bottom, x), rig.sample(s.value[2], 2, g, 2 * x),
                        rig.sample(s.value[1], 1, 2 * g, 4 * x),
                        rig.sample(s.value[1], 1, 2 * g + 4, 4 * x),
                        rig.entry(1, g + 2 * bottom, 2 * x), nullptr});
    }
  for (call& c : rig.log) c.pred = nullptr;
  EXPECT_EQ(rig.log, want);
}

// Upsampling by groups and prediction: one dispatch per 2x2 cells, at the
// group's top-left entry; a group of cell types or 32 splits into its cells
// (top-left, top-right, bottom-right, bottom-left), each by its own type; a
// group type takes the whole group.
TEST(FrameTransformDispatch, GroupsSplitOrDispatchWhole) {
  pass_rig rig(64, 32);
  const level_plane_set& s = rig.frame.sets[0];
  uint16_t* map1 = s.type_map[1];  // 16 x 8 entries
  std::fill_n(map1, 16 * 8, uint16_t{cell_covered});
  map1[0] = cell_level25;      // group 0 whole
  map1[2] = cell_rest_inter;   // group 1 split
  map1[16 + 3] = cell_diag_l;  // its bottom-right cell
  map1[4] = cell_covered;      // group 2: covered top-left, split
  upsample_step(rig.plane(0), 1, pass_inter, 0, 4);
  ASSERT_GE(rig.log.size(), 9u);
  EXPECT_EQ(rig.log[0].table, rec_group_upsample_diff);
  EXPECT_EQ(rig.log[0].entry, &map1[0]);
  EXPECT_EQ(rig.log[0].out_top, rig.sample(s.value[0], 0, 0, 0));
  EXPECT_EQ(rig.log[0].finer, rig.entry(0, 0, 0));
  const uint16_t* const order[4] = {&map1[2], &map1[3], &map1[16 + 3], &map1[16 + 2]};
  for (int k = 0; k < 4; ++k) {
    const call& c = rig.log[1 + k];
    EXPECT_EQ(c.table, k < 2 ? rec_upsample_diff_top : rec_upsample_diff_bottom) << k;
    EXPECT_EQ(c.entry, order[k]) << k;
    const int32_t col = k == 0 || k == 3 ? 2 : 3;
    EXPECT_EQ(c.source, rig.sample(s.value[1], 1, 0, 2 * col)) << k;
    EXPECT_EQ(c.out_top, rig.sample(s.value[0], 0, 0, 4 * col)) << k;
    EXPECT_EQ(c.finer, rig.entry(0, k < 2 ? 0 : 2, 2 * col)) << k;
  }
  EXPECT_EQ(rig.log[5].entry, &map1[4]);
  EXPECT_EQ(rig.log[5].table, rec_upsample_diff_top);
  // 8 groups per window: 1 whole + 7 split ones.
  EXPECT_EQ(rig.log.size(), 1u + 7 * 4);

  // Prediction: a covered cell reached through a per-cell table is a
  // recorded no-op here; through the group table it splits.
  rig.log.clear();
  uint16_t* map0 = s.type_map[0];  // 32 x 16 entries
  std::fill_n(map0, 32 * 16, uint16_t{cell_covered});
  map0[0] = cell_group_vert4;
  predict_step(rig.plane(0), pass_inter, 0, 4);
  ASSERT_EQ(rig.log.size(), 1u + 15 * 4);
  EXPECT_EQ(rig.log[0].table, rec_group_predict);
  EXPECT_EQ(rig.log[0].pred, rig.frame.picture.planes[0][0]);
  EXPECT_EQ(rig.log[1].table, rec_predict_top);
  EXPECT_EQ(rig.log[1].entry, &map0[2]);
  EXPECT_EQ(rig.log[1].pred, rig.frame.picture.planes[0][0] + 4);
  EXPECT_EQ(rig.log[3].table, rec_predict_bottom);
  EXPECT_EQ(rig.log[3].entry, &map0[32 + 3]);
}

// Runs of groups of one level type take their row member in one call: the
// frame equals the one of group-by-group dispatch, whatever the runs and the
// split or group types between them, in both sets: the same-level prediction
// of both pass kinds (level 0) and the upsampling with difference (level 1
// into level 0).
TEST(FrameTransformDispatch, RowMembersRunAsGroupByGroup) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  struct step_case {
    int32_t level;  // of the map the step reads
    pass_kind kind;
  };
  for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels}) {
    static cell_kernel_set by_groups;
    by_groups = *set;
    for (auto* table : {&by_groups.group_predict_row, &by_groups.group_upsample_diff_row})
      std::fill(std::begin(*table), std::end(*table), nullptr);
    for (const step_case sc : {step_case{0, pass_intra}, {0, pass_inter}, {1, pass_inter}}) {
      pass_rig rows(64, 32), groups(64, 32);
      const int32_t stride = 32 >> sc.level, map_rows = 16 >> sc.level;
      std::mt19937 rng(21);
      std::uniform_int_distribution<int> run_length(1, 6), pick(0, 13);
      for (pass_rig* rig : {&rows, &groups})
        std::fill_n(rig->frame.sets[0].type_map[sc.level], stride * map_rows,
                    uint16_t{cell_covered});
      uint16_t* const map = rows.frame.sets[0].type_map[sc.level];
      auto set_entry = [&](int32_t y, int32_t x, uint16_t entry) {
        map[y * stride + x] = entry;
        groups.frame.sets[0].type_map[sc.level][y * stride + x] = entry;
      };
      for (int32_t y = 0; y < map_rows; y += 2)
        for (int32_t x = 0; x < stride;) {
          const int k = pick(rng);
          // Level types 20-31 mostly, a split group or a group type now and then.
          const uint16_t type = k < 12    ? uint16_t(cell_level20 + k)
                                : k == 12 ? uint16_t{cell_rest_inter}
                                          : uint16_t{cell_group_gor4};
          for (int n = run_length(rng); n > 0 && x < stride; --n, x += 2)
            set_entry(y, x, static_cast<uint16_t>(type | (rng() & 0xffc0u)));
          // The entry after the row's last one (the next map row's first)
          // holds the last run's type under a whole group: no run may reach
          // past the row.
          if (x == stride && (map[y * stride] & cell_type_mask) >= cell_level20)
            set_entry(y + 1, 0, map[y * stride + stride - 2]);
        }
      if (sc.level == 0) {
        predict_step(rows.plane(0, set), sc.kind, 0, 32);
        predict_step(groups.plane(0, &by_groups), sc.kind, 0, 32);
      } else {
        upsample_step(rows.plane(0, set), 1, sc.kind, 0, 16);
        upsample_step(groups.plane(0, &by_groups), 1, sc.kind, 0, 16);
      }
      EXPECT_TRUE(rows.frame.samples == groups.frame.samples)
          << (set == &simd_cell_kernels ? "SIMD" : "portable") << " level " << sc.level << " kind "
          << sc.kind;
      EXPECT_TRUE(rows.frame.maps == groups.frame.maps);
    }
  }
}

// The coarsest level: one top-cell dispatch per macroblock, its entry one
// per macroblock, the output four rows of the next level.
TEST(FrameTransformDispatch, CoarsestLevelPerMacroblock) {
  pass_rig rig(64, 64);
  const level_plane_set& s = rig.frame.sets[0];
  std::fill_n(s.type_map[3], 4 * 4, uint16_t{cell_gor_inter});
  upsample_coarsest_step(rig.plane(0), pass_inter, 2, 4);
  ASSERT_EQ(rig.log.size(), 8u);
  for (int32_t m = 2; m < 4; ++m)
    for (int32_t x = 0; x < 4; ++x) {
      const call& c = rig.log[(m - 2) * 4 + x];
      EXPECT_EQ(c.table, rec_upsample_diff_top);
      EXPECT_EQ(c.entry, rig.entry(3, m, x));
      EXPECT_EQ(c.source, rig.sample(s.value[3], 3, 2 * m, 2 * x));
      EXPECT_EQ(c.out_top, rig.sample(s.value[2], 2, 4 * m, 4 * x));
      EXPECT_EQ(c.finer, rig.entry(2, 2 * m, 2 * x));
    }
}

// --- What each pass writes -----------------------------------------------------

// Rows of a plane whose samples differ between two copies.
std::set<int32_t> changed_rows(const std::vector<int16_t>& a, const std::vector<int16_t>& b,
                               const int16_t* origin_in_b, int32_t pitch) {
  std::set<int32_t> rows;
  const ptrdiff_t origin = origin_in_b - b.data();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) {
      const ptrdiff_t rel = static_cast<ptrdiff_t>(i) - origin;
      // Columns run from -8 to w + 7, within one pitch.
      const ptrdiff_t from_row_start = rel + 8;
      rows.insert(static_cast<int32_t>(
          from_row_start >= 0 ? from_row_start / pitch : -((-from_row_start + pitch - 1) / pitch)));
    }
  return rows;
}

std::set<int32_t> row_range(int32_t first, int32_t end) {
  std::set<int32_t> s;
  for (int32_t r = first; r < end; ++r) s.insert(r);
  return s;
}

// A middle band of three macroblock rows from row 3 (luma, intra, real
// kernels): every pass writes exactly the band's rows of its output plane.
TEST(FrameTransformPasses, MiddleBandWritesItsRows) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  pass_rig rig(64, 128);
  rig.frame.fill_coded(4, 8);
  for (int l = 0; l < 4; ++l)  // every sample decimated
    for (size_t i = 0; i < rig.frame.maps[l].size(); ++i) rig.frame.maps[l][i] &= 0x3FFF;
  const pass_plane luma = rig.plane(0, &simd_cell_kernels);
  const pass_band band{3, 3, band_middle};
  const level_plane_set& s = rig.frame.sets[0];
  auto plane_of = [&](const int16_t* origin) -> std::vector<int16_t>& {
    for (auto& p : rig.frame.samples)
      if (origin >= p.data() && origin < p.data() + p.size()) return p;
    throw 0;
  };
  struct step {
    pass_stage stage;
    const int16_t* out;
    int level;
    int32_t first, end;
  };
  const step steps[] = {
      {stage_decimate_l1, s.value[2], 2, 12, 24},
      {stage_decimate_l2, s.value[3], 3, 6, 12},
      {stage_upsample_coarsest, s.value[2], 2, 12, 24},
      {stage_upsample_l2, s.value[1], 1, 24, 48},
      {stage_upsample_l1, s.value[0], 0, 48, 96},
      {stage_predict, rig.frame.picture.planes[0][0], 0, 48, 96},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.stage);
    const std::vector<std::vector<int16_t>> before = rig.frame.samples;
    run_pass(luma, st.stage, pass_intra, band);
    for (size_t p = 0; p < before.size(); ++p) {
      const bool output = &rig.frame.samples[p] == &plane_of(st.out);
      const std::set<int32_t> rows =
          changed_rows(before[p], rig.frame.samples[p], st.out, rig.frame.pitch(0, st.level));
      if (output)
        EXPECT_EQ(rows, row_range(st.first, st.end));
      else
        EXPECT_TRUE(rows.empty()) << "plane " << p;
    }
  }
}

// --- Whole runs on the real kernel sets -----------------------------------------

struct size_case {
  int32_t width, height;
};
const size_case sizes[] = {{64, 64}, {80, 128}, {176, 144}, {64, 272}};

int32_t type_count(int32_t mode) { return mode == transform_intra ? 8 : 16; }

// Every band split gives the planes of the whole-picture run, borders,
// maps and the picture included.
TEST(FrameTransformRuns, BandedEqualsWhole) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (const size_case& sc : sizes)
    for (int32_t mode : {transform_intra, transform_inter, transform_decimate}) {
      transform_frame whole(sc.width, sc.height);
      whole.fill_everything(5);
      whole.fill_coded(6, type_count(mode));
      transform_frame start(sc.width, sc.height);
      start.copy_from(whole);
      run_transform(whole, 1, mode);
      for (int32_t threads = 2; threads <= sc.height / 32; ++threads) {
        SCOPED_TRACE(::testing::Message() << sc.width << "x" << sc.height << " mode " << mode
                                          << ", " << threads << " threads");
        transform_frame banded(sc.width, sc.height);
        banded.copy_from(start);
        run_transform(banded, threads, mode);
        EXPECT_TRUE(banded.samples == whole.samples);
        EXPECT_TRUE(banded.maps == whole.maps);
      }
    }
}

// What was in the borders, spare rows and gaps before a frame does not
// reach the reconstruction.
TEST(FrameTransformRuns, HistoryIndependent) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (int32_t threads : {1, 2})
    for (int32_t mode : {transform_intra, transform_inter, transform_decimate}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << threads << " threads");
      transform_frame a(80, 64), b(80, 64);
      a.fill_everything(7);
      b.fill_everything(8);
      a.fill_coded(9, type_count(mode));
      b.fill_coded(9, type_count(mode));
      run_transform(a, threads, mode);
      run_transform(b, threads, mode);
      for (int c = 0; c < 3; ++c)
        for (int l = 0; l < transform_frame::levels(c); ++l)
          for (auto kind : {&level_plane_set::value, &level_plane_set::ref, &level_plane_set::diff})
            for (int32_t y = 0; y < a.plane_height(c, l); ++y)
              for (int32_t x = 0; x < a.plane_width(c, l); ++x) {
                const ptrdiff_t i = static_cast<ptrdiff_t>(y) * a.pitch(c, l) + x;
                ASSERT_EQ((a.sets[c].*kind)[l][i], (b.sets[c].*kind)[l][i])
                    << "component " << c << " level " << l << " (" << x << ", " << y << ")";
              }
      EXPECT_TRUE(a.maps == b.maps);
    }
}

// Each chroma picture is rebuilt from its own position's levels: a
// component comes out the same whatever the other chroma component holds.
TEST(FrameTransformRuns, ChromaByPosition) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (int32_t mode : {transform_intra, transform_inter, transform_decimate})
    for (int c : {plane_cr, plane_cb}) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << ", component " << c);
      transform_frame mixed(64, 64), alike(64, 64);
      mixed.fill_everything(10);
      mixed.fill_coded(11, type_count(mode));
      alike.copy_from(mixed);
      alike.copy_chroma(c, 3 - c);
      run_transform(mixed, 2, mode);
      run_transform(alike, 2, mode);
      EXPECT_TRUE(mixed.chroma_equal(alike, c));
    }
}

// The portable kernel set gives the SIMD set's frame.
TEST(FrameTransformRuns, PortableEqualsSimd) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (const size_case& sc : {size_case{64, 32}, size_case{176, 144}})
    for (int32_t mode : {transform_intra, transform_inter}) {
      SCOPED_TRACE(::testing::Message() << sc.width << "x" << sc.height << " mode " << mode);
      transform_frame simd(sc.width, sc.height);
      simd.fill_everything(12);
      simd.fill_coded(13, type_count(mode));
      transform_frame portable(sc.width, sc.height);
      portable.copy_from(simd);
      run_transform(simd, 1, mode);
      run_transform(portable, 1, mode, &portable_cell_kernels);
      EXPECT_TRUE(portable.samples == simd.samples);
      EXPECT_TRUE(portable.maps == simd.maps);
    }
}

// Inter nodes with zero differences everywhere keep the prediction: every
// level's value becomes its reference and the picture stays as it was.
TEST(FrameTransformRuns, ZeroInterDifferencesKeepPrediction) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (int32_t threads : {1, 2}) {
    SCOPED_TRACE(threads);
    transform_frame f(80, 64);
    f.fill_everything(14);
    f.fill_coded(15, 8);
    for (auto& m : f.maps)
      for (auto& e : m) e = static_cast<uint16_t>((e & ~63u) | (8 + (e & 7)));
    f.clear_differences();
    run_transform(f, threads, transform_decimate);
    transform_frame before(80, 64);
    before.copy_from(f);
    run_transform(f, threads, transform_inter);
    for (int c = 0; c < 3; ++c)
      for (int32_t y = 0; y < f.plane_height(c, 0); ++y)
        for (int32_t x = 0; x < f.plane_width(c, 0); ++x) {
          const ptrdiff_t i = static_cast<ptrdiff_t>(y) * f.pitch(c, 0) + x;
          ASSERT_EQ(f.picture.planes[c][0][i], before.picture.planes[c][0][i])
              << "component " << c << " (" << x << ", " << y << ")";
        }
    for (int c = 0; c < 3; ++c)
      for (int l = 1; l < transform_frame::levels(c); ++l)
        for (int32_t y = 0; y < f.plane_height(c, l); ++y)
          for (int32_t x = 0; x < f.plane_width(c, l); ++x) {
            const ptrdiff_t i = static_cast<ptrdiff_t>(y) * f.pitch(c, l) + x;
            ASSERT_EQ(f.sets[c].value[l][i], f.sets[c].ref[l][i]);
          }
  }
}

}  // namespace
}  // namespace vuk
