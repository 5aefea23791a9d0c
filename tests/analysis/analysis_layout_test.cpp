/*
 * Checks how the work memory of a frame analysis is divided among pictures, threads and
 * partitions, without running any analysis. For each laid-out picture, check_layout rebuilds from
 * every buffer pointer the byte range that buffer needs, gathers the ranges in a layout_model and
 * matches them one to one with the regions the layout logged, so a buffer added to the layout
 * needs a matching add here. Length arrays, thread contexts and zeroing are then checked
 * separately. The split helpers have tests of their own, and the last test computes the size of
 * the largest picture by independent arithmetic.
 */
#include "analysis/analysis_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/analysis_kinds.h"
#include "core/border.h"
#include "core/geometry.h"
#include "entropy/partition_split.h"
#include "tests/analysis/analysis_fixture.h"
#include "transform/decimate.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;
using analysis_test::poison;
using plane_ctx = plane_analysis_context;

// ------------------------------------------------------------ splits

TEST(AnalysisSplit, SharesGiveTheRemainderToTheLastParts) {
  struct row {
    int64_t total;
    int32_t parts;
    std::vector<int64_t> counts;
  };
  // The first total mod parts shares get floor(total / parts) items only when the remainder is
  // that large; in general the last total mod parts shares get one more. 10 over 4 gives 2 each
  // with 2 left over, so parts 2 and 3 hold 3. With 3 over 5 the first two shares are empty, which
  // is allowed.
  const row rows[] = {
      {10, 4, {2, 2, 3, 3}},  // runs of 10 macroblocks over 4 threads
      {13, 4, {3, 3, 3, 4}},  // bands: M_r mod T = 1
      {14, 4, {3, 3, 4, 4}}, {15, 4, {3, 4, 4, 4}},   {16, 4, {4, 4, 4, 4}},
      {7, 1, {7}},           {3, 5, {0, 0, 1, 1, 1}}, {2, 1, {2}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.total << " over " << r.parts);
    // Running sum of the counts so far. Each share has to start exactly where the previous one
    // ended, so the parts leave no gap and no overlap, and the final sum has to reach the total.
    int64_t first = 0;
    for (int32_t i = 0; i < r.parts; ++i) {
      const even_share s = share_of(r.total, r.parts, i);
      EXPECT_EQ(s.first, first) << i;
      EXPECT_EQ(s.count, r.counts[static_cast<size_t>(i)]) << i;
      first += s.count;
    }
    EXPECT_EQ(first, r.total);
  }
}

// The map holds, for every macroblock, the partition whose range holds it.
TEST(AnalysisSplit, PartitionMapFollowsTheSplit) {
  struct row {
    int32_t cols, rows, partitions;
  };
  const row rows[] = {{7, 1, 2}, {3, 1, 8},  {4, 2, 8},    {5, 3, 4},
                      {5, 3, 8}, {13, 7, 2}, {120, 68, 8}, {4, 2, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.cols << "x" << r.rows << " P=" << r.partitions);
    const int64_t n = int64_t{r.cols} * r.rows;
    // One byte more than the map needs, preset to a value no partition index takes here, shows
    // whether the fill runs past the last macroblock.
    std::vector<uint8_t> map(static_cast<size_t>(n) + 1, 0xEE);
    fill_partition_map(map.data(), r.cols, r.rows, r.partitions);
    for (int64_t m = 0; m < n; ++m) {
      // A map byte can't equal -1, so a macroblock that no partition range holds fails the
      // comparison below instead of passing by chance.
      int expected = -1;
      for (int s = 0; s < r.partitions; ++s) {
        const partition_range pr = partition_block_range(s, r.partitions, r.cols, r.rows);
        if (pr.first <= m && m < pr.end) expected = s;
      }
      EXPECT_EQ(map[static_cast<size_t>(m)], expected) << m;
    }
    EXPECT_EQ(map[static_cast<size_t>(n)], 0xEE);
  }
  // N = 7, P = 2: macroblocks 0-2 in partition 0, 3-6 in partition 1.
  uint8_t map[7];
  fill_partition_map(map, 7, 1, 2);
  const uint8_t expected[7] = {0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(std::memcmp(map, expected, 7), 0);
}

// ------------------------------------------------------------ layout model

// The maps of a plane context with the room each must have: luma level of
// its grid for luma and for chroma (0: none), rows beyond the grid, bytes
// after it.
struct map_room {
  const char* name;
  // A pointer to member, so one table row can be applied to the plane context of luma and of both
  // chroma planes.
  uint32_t* plane_ctx::*field;
  // Grid level g stands for (width >> g) by (height >> g) entries. Chroma grids are mostly one
  // level further down than luma, and a 0 means the pointer has to stay null for that plane.
  int luma_grid, chroma_grid, extra_rows, slack;
};
// Used twice: model_plane checks real pointers against it, and the largest-picture test sums its
// sizes. That test also sorts the rows by the prefixes "residual_" and "residual_weight", so the
// name strings matter beyond failure messages.
const map_room shared_maps[] = {
    {"energy_l1", &plane_ctx::energy_l1, 1, 2, 0, 128},
    {"energy_l2", &plane_ctx::energy_l2, 2, 3, 0, 128},
    {"energy_l3", &plane_ctx::energy_l3, 3, 4, 0, 128},
    {"energy_l4", &plane_ctx::energy_l4, 4, 0, 0, 128},
    {"energy_l1_at_l2", &plane_ctx::energy_l1_at_l2, 2, 3, 2, 64},
    {"energy_l1_at_l3", &plane_ctx::energy_l1_at_l3, 3, 4, 2, 64},
    {"energy_l2_at_l3", &plane_ctx::energy_l2_at_l3, 3, 4, 2, 64},
    {"energy_l1_at_l4", &plane_ctx::energy_l1_at_l4, 4, 0, 2, 64},
    {"energy_l2_at_l4", &plane_ctx::energy_l2_at_l4, 4, 0, 2, 64},
    {"energy_l3_at_l4", &plane_ctx::energy_l3_at_l4, 4, 0, 2, 64},
    {"energy_sum", &plane_ctx::energy_sum, 4, 4, 2, 64},
    {"mb_weight", &plane_ctx::mb_weight, 4, 0, 2, 64},
    {"residual_energy_l1", &plane_ctx::residual_energy_l1, 1, 2, 0, 128},
    {"residual_energy_l2", &plane_ctx::residual_energy_l2, 2, 3, 0, 128},
    {"residual_energy_l3", &plane_ctx::residual_energy_l3, 3, 4, 0, 128},
    {"residual_energy_l4", &plane_ctx::residual_energy_l4, 4, 0, 0, 128},
    {"residual_energy_l1_at_l2", &plane_ctx::residual_energy_l1_at_l2, 2, 3, 2, 64},
    {"residual_energy_l1_at_l3", &plane_ctx::residual_energy_l1_at_l3, 3, 4, 2, 64},
    {"residual_energy_l2_at_l3", &plane_ctx::residual_energy_l2_at_l3, 3, 4, 2, 64},
    {"residual_energy_l1_at_l4", &plane_ctx::residual_energy_l1_at_l4, 4, 0, 2, 64},
    {"residual_energy_l2_at_l4", &plane_ctx::residual_energy_l2_at_l4, 4, 0, 2, 64},
    {"residual_energy_l3_at_l4", &plane_ctx::residual_energy_l3_at_l4, 4, 0, 2, 64},
    {"residual_energy_sum", &plane_ctx::residual_energy_sum, 4, 4, 2, 64},
    {"residual_weight_4x4", &plane_ctx::residual_weight_4x4, 2, 3, 0, 64},
    {"residual_weight_8x8", &plane_ctx::residual_weight_8x8, 3, 4, 0, 64},
    {"residual_weight_16x16", &plane_ctx::residual_weight_16x16, 4, 0, 0, 64},
};

// Largest content of one macroblock in each stream, in entries, and the
// entry size: values, weights, node codes of luma and of one chroma plane.
constexpr int64_t max_entries[3][2] = {{256, 64}, {64, 16}, {85, 21}};
// Multiplied with max_entries this gives the worst case per macroblock: 256 luma values of 2 bytes
// are 512 bytes, 64 weights of 4 bytes are 256, and 85 node codes are 85.
constexpr int64_t entry_bytes[3] = {2, 4, 1};

// A stretch of the work memory that one field needs.
struct extent {
  // Byte offsets from the aligned start of the layout; `end` is one past the last byte.
  int64_t first;
  int64_t end;
  std::string what;
};

// Keeps a reference to the laid-out analysis, which has to outlive it. The add methods collect
// extents without judging them; check_extents_in_regions does that once all are in.
struct layout_model {
  const laid_out_analysis& a;
  std::vector<extent> extents;

  // The end of the region that starts at `offset` (0 if none does).
  int64_t region_end(int64_t offset) const {
    for (const layout_region& r : a.regions) {
      if (r.offset == offset) return r.offset + r.bytes;
    }
    return 0;
  }

  // `before` counts the bytes of the buffer that lie ahead of the pointer, such as borders or a
  // margin, and `bytes` is the whole length including them. On a null pointer the assertion leaves
  // just this method, so the test goes on with a recorded failure and without that extent.
  void add(const void* p, int64_t before, int64_t bytes, std::string what) {
    ASSERT_NE(p, nullptr) << what;
    const int64_t first = a.offset_of(p) - before;
    extents.push_back({first, first + bytes, std::move(what)});
  }
  // A level plane, its borders, the gap after it and any margins.
  void add_plane(const int16_t* origin, int32_t height, uint32_t level, int chroma,
                 const std::string& what, int64_t margin = 0) {
    // The origin points at the first picture sample, behind the top and left borders.
    // level_origin_offset counts samples of 2 bytes, hence the doubling, while the margin is
    // already in bytes and is counted once on each side.
    const int64_t before = 2 * int64_t{level_origin_offset(a.width, level, chroma)} + margin;
    const int64_t bytes =
        margin + 2 * level_plane_size(a.width, height, level, chroma) + plane_gap_bytes + margin;
    add(origin, before, bytes, what);
    // Rows of 8 samples of a node at levels 0 and 1 start on 16 bytes.
    if (level <= 1) {
      // An aligned origin and a row pitch that is a multiple of 16 bytes together align every row.
      // A run of 8 samples is 16 bytes, so the start of each such run is aligned as well.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(origin) % 16, 0u) << what;
      EXPECT_EQ(2 * level_pitch(a.width, level, chroma) % 16, 0) << what;
    }
  }
};

// For 176x144 at level 4 this is 11 * 9 = 99 entries, or 11 * 11 = 121 with two extra rows.
int64_t grid_entries(int32_t w, int32_t h, int level, int extra_rows) {
  return int64_t{w >> level} * ((h >> level) + extra_rows);
}

// Macroblocks of run t that partition s codes, from the map.
int64_t run_mbs_in_partition(const frame_analysis_context& c, int32_t cols, int s) {
  // The run's start as a raster index, row by row. A run may begin and end in mid-row, so it is
  // walked as one stretch of indices rather than as a rectangle.
  const int64_t first = int64_t{c.run_start_row} * cols + c.run_start_col;
  int64_t n = 0;
  for (int64_t m = first; m < first + c.run_mb_count; ++m) n += c.mb_partition_map[m] == s;
  return n;
}

// Adds the buffers all threads share for one plane: the three pyramids, the level-0 residual and
// prediction planes, the maps and the type maps. Luma pyramids go up to level 4, chroma ones to
// level 3. Context 0 is enough as input because check_threads compares the other contexts'
// pointers with it.
void model_plane(layout_model& m, const plane_ctx& p, int chroma, const std::string& name) {
  const laid_out_analysis& a = m.a;
  const uint32_t top = chroma ? 3 : 4;
  for (uint32_t k = 1; k <= top; ++k) {
    const std::string lvl = name + " level " + std::to_string(k);
    m.add_plane(p.source_pyramid[k], a.height, k, chroma, "source " + lvl);
    m.add_plane(p.prediction_pyramid[k], a.height, k, chroma, "prediction " + lvl);
    m.add_plane(p.residual_pyramid[k], a.height, k, chroma, "residual " + lvl);
  }
  // Source and prediction have no level-0 plane in the work memory, so these entries stay null;
  // the residual does have one, added below with its margin.
  EXPECT_EQ(p.source_pyramid[0], nullptr);
  EXPECT_EQ(p.prediction_pyramid[0], nullptr);
  if (chroma) {
    EXPECT_EQ(p.source_pyramid[4], nullptr);
  }
  // The level-0 residual and the analysis prediction carry an extra margin before and after the
  // bordered plane, sized from the row pitch in samples and the 2 bytes of a sample.
  const int64_t margin = pool_plane_margin(level_pitch(a.width, 0, chroma), 2, chroma);
  m.add_plane(p.residual_pyramid[0], a.height, 0, chroma, "residual level 0 " + name, margin);
  m.add_plane(p.analysis_prediction_plane, a.height, 0, chroma, "analysis prediction " + name,
              margin);
  for (const map_room& r : shared_maps) {
    const int grid = chroma ? r.chroma_grid : r.luma_grid;
    if (grid == 0) {
      EXPECT_EQ(p.*r.field, nullptr) << name << " " << r.name;
      continue;
    }
    // Entries are 4 bytes. For 176x144 the luma energy_l1 grid is 88 * 72 = 6336 entries, so it
    // needs 25344 bytes plus 128 of slack.
    m.add(p.*r.field, 0, 4 * grid_entries(a.width, a.height, grid, r.extra_rows) + r.slack,
          name + " " + r.name);
  }
  // Type maps have 2-byte entries and one extra row ahead of the pointer, so the row above the
  // first can be addressed. For luma of 176x144 at k = 0 that is 176 bytes before the pointer and
  // 176 * 73 + 64 = 12912 in all.
  for (uint32_t k = 0; k < top; ++k) {
    const int64_t cols = a.width >> (k + 1 + chroma);
    const int64_t rows = a.height >> (k + 1 + chroma);
    m.add(p.type_map[k], 2 * cols, 2 * cols * (rows + 1) + 64,
          name + " type map " + std::to_string(k));
  }
  // Each 8-entry level-0 row of a 16x16 node starts on 16 bytes.
  if (!chroma) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.type_map[0]) % 16, 0u);
    EXPECT_EQ((a.width >> 1) * 2 % 16, 0);
  }
}

// Every field's buffer lies inside one region of the layout's record, no
// region holds two, and every region belongs to a field: so no two buffers
// overlap, margins and gaps included.
void check_extents_in_regions(const laid_out_analysis& a, const std::vector<extent>& extents) {
  // Sorted by offset in a copy, since the log holds regions in the order they were placed. The
  // search below relies on this order.
  std::vector<layout_region> regions = a.regions;
  std::sort(regions.begin(), regions.end(),
            [](const layout_region& x, const layout_region& y) { return x.offset < y.offset; });
  // Walking in offset order, each region has to start at or after the end of the one before. That
  // makes the regions disjoint, and one extent per region then makes the buffers disjoint too.
  int64_t previous_end = 0;
  for (const layout_region& r : regions) {
    EXPECT_EQ(r.offset % 64, 0) << r.offset;
    EXPECT_GE(r.offset, previous_end);
    previous_end = r.offset + r.bytes;
  }
  EXPECT_LE(previous_end, a.size);
  std::vector<int> owner(regions.size(), -1);
  for (size_t i = 0; i < extents.size(); ++i) {
    const extent& e = extents[i];
    // upper_bound gives the first region that starts after the extent, so the one before it is the
    // last that starts at or before it and the sole candidate to hold it. If there is none, the
    // assertion stops the function before the iterator is stepped back.
    auto it = std::upper_bound(regions.begin(), regions.end(), e.first,
                               [](int64_t v, const layout_region& r) { return v < r.offset; });
    ASSERT_NE(it, regions.begin()) << e.what;
    --it;
    const size_t k = static_cast<size_t>(it - regions.begin());
    EXPECT_GE(e.first, it->offset) << e.what;
    EXPECT_LE(e.end, it->offset + it->bytes) << e.what;
    // The message indexes extents with owner[k], which is -1 in the passing case. That is harmless
    // because gtest evaluates the streamed part just when the check fails.
    EXPECT_EQ(owner[k], -1) << e.what << " shares a buffer with " << extents[owner[k]].what;
    owner[k] = static_cast<int>(i);
  }
  for (size_t k = 0; k < regions.size(); ++k) {
    // The length area is one region shared by many arrays and is never added as an extent, so it
    // has no owner here; check_lengths covers it.
    if (regions[k].kind != region_lengths) {
      EXPECT_NE(owner[k], -1) << "region at " << regions[k].offset;
    }
  }
}

// The stream buffers of the slice table, with room for their macroblocks.
void model_streams(layout_model& m, int partitions) {
  // Needs the partition map and run bounds already filled in, as the content of each buffer is
  // counted from them. Every partition and thread in use has a buffer, even where the run has no
  // macroblock in that partition and the content is 0.
  const laid_out_analysis& a = m.a;
  const analysis_slice_table& table = m.a.block->slice_table;
  const int32_t cols = a.width / 16;
  for (int s = 0; s < max_partitions; ++s) {
    for (int t = 0; t < max_threads; ++t) {
      for (int k = 0; k < decision_stream_count; ++k) {
        uint8_t* buffer = table.stream_buffer[k][s][t];
        if (s >= partitions || t >= a.threads) {
          EXPECT_EQ(buffer, nullptr) << s << " " << t << " " << k;
          continue;
        }
        const frame_analysis_context& c = a.context(t);
        // Streams are numbered kind * 3 + plane. Number 5 is kind 1 (weights) of plane 2, and
        // number 7 is kind 2 (node codes) of plane 1.
        const int kind = k / 3, plane = k % 3;
        const int64_t content = run_mbs_in_partition(c, cols, s) *
                                max_entries[kind][plane == 0 ? 0 : 1] * entry_bytes[kind];
        const std::string what = "stream " + std::to_string(k) + " partition " + std::to_string(s) +
                                 " thread " + std::to_string(t);
        m.add(buffer, 0, content + stream_copy_slack, what);
        // The thread's cursor starts at the buffer; appends stop where the
        // coder's 32-byte copies still fit.
        const partition_cursor_set& cur = c.planes[plane].partition_cursors;
        const partition_cursor_set& end = c.planes[plane].partition_ends;
        // The cursors have different entry types, so they are brought to byte pointers to be
        // compared with the buffer and subtracted in bytes.
        const uint8_t* cursors[3] = {reinterpret_cast<const uint8_t*>(cur.param[s]),
                                     reinterpret_cast<const uint8_t*>(cur.weight[s]), cur.mode[s]};
        const uint8_t* ends[3] = {reinterpret_cast<const uint8_t*>(end.param[s]),
                                  reinterpret_cast<const uint8_t*>(end.weight[s]), end.mode[s]};
        EXPECT_EQ(cursors[kind], buffer) << what;
        EXPECT_GE(ends[kind] - buffer, content) << what;
        // region_end matches a region's exact start, so this also demands that the buffer begins a
        // region; otherwise it returns 0 and the comparison fails. Together with the check above,
        // the append limit lies between the worst-case content and the slack kept at the region's
        // end.
        EXPECT_LE(a.offset_of(ends[kind]) + stream_copy_slack, m.region_end(a.offset_of(buffer)))
            << what;
      }
    }
  }
}

// Length arrays: all eight partitions, inside the area of 10,240 T bytes,
// pairwise apart, zero.
void check_lengths(const laid_out_analysis& a) {
  const analysis_slice_table& table = a.block->slice_table;
  const layout_region* area = nullptr;
  for (const layout_region& r : a.regions) {
    if (r.kind == region_lengths) area = &r;
  }
  ASSERT_NE(area, nullptr);
  // Eight partitions times 1280 bytes for each of T threads.
  EXPECT_EQ(area->bytes, 10240 * int64_t{a.threads});
  std::vector<std::pair<int64_t, int64_t>> arrays;
  for (int s = 0; s < max_partitions; ++s) {
    for (int k = 0; k < decision_stream_count; ++k) {
      const int64_t first = a.offset_of(table.stream_length[k][s]);
      // Each partition owns T blocks of 1280 bytes and keeps its arrays in the last of them, 128
      // bytes per stream. With T = 3, partition 1 and stream 2 the offset is 1280 * (3 + 2) + 256
      // = 6656. One array has a 4-byte length for each of 32 threads, used or not.
      EXPECT_EQ(first - area->offset, 1280 * (int64_t{s} * a.threads + a.threads - 1) + 128 * k);
      EXPECT_GE(first, area->offset);
      EXPECT_LE(first + 128, area->offset + area->bytes);
      arrays.push_back({first, first + 128});
      for (int t = 0; t < max_threads; ++t) EXPECT_EQ(table.stream_length[k][s][t], 0u);
    }
  }
  // Once sorted by start, comparing neighbours is enough to show that no two arrays overlap.
  std::sort(arrays.begin(), arrays.end());
  for (size_t i = 1; i < arrays.size(); ++i) EXPECT_LE(arrays[i - 1].second, arrays[i].first);
}

// Recomputes each thread's share by hand instead of calling share_of, so an error in the helper
// can't hide here. Bands split the macroblock rows and runs split the macroblocks, and the two
// need not line up. For 176x144 on 4 threads, 9 rows give bands of 2, 2, 2, 3 and 99 macroblocks
// give runs of 24, 25, 25, 25.
void check_threads(const laid_out_analysis& a, int partitions, kernel_set kernels) {
  const int32_t cols = a.width / 16, rows = a.height / 16;
  const int32_t t_count = a.threads;
  const frame_analysis_context& c0 = a.context(0);
  int64_t next_run = 0;
  uint32_t next_band = 0;
  for (int t = 0; t < max_threads; ++t) {
    SCOPED_TRACE(testing::Message() << "thread " << t);
    const frame_analysis_context& c = a.context(t);
    // Contexts beyond the thread count exist in the block but have to stay unset.
    if (t >= t_count) {
      EXPECT_EQ(c.thread_count, 0u);
      EXPECT_EQ(c.planes[0].energy_l1, nullptr);
      continue;
    }
    EXPECT_EQ(c.thread_index, static_cast<uint32_t>(t));
    EXPECT_EQ(c.thread_count, static_cast<uint32_t>(t_count));
    EXPECT_EQ(c.kernel_choice, kernels);
    EXPECT_EQ(c.slice_table, &a.block->slice_table);
    // Bands: floor(M_r / T) rows, the last M_r mod T one more.
    const uint32_t band_rows =
        static_cast<uint32_t>(rows / t_count + (t >= t_count - rows % t_count));
    EXPECT_EQ(c.band_start_row, next_band);
    EXPECT_EQ(c.band_rows, band_rows);
    next_band += band_rows;
    const int64_t n = int64_t{cols} * rows;
    const int64_t run_count = n / t_count + (t >= t_count - n % t_count);
    EXPECT_EQ(int64_t{c.run_start_row} * cols + c.run_start_col, next_run);
    EXPECT_EQ(c.run_mb_count, run_count);
    next_run += run_count;
    // The end is exclusive and written as row and column. In the example above the first run ends
    // at index 24, which is row 2, column 2.
    EXPECT_EQ(int64_t{c.run_end_row} * cols + c.run_end_col, next_run);
    // A run that stops at the end of a row has to name column 0 of the next row, not column `cols`
    // of its own. The last run therefore ends at row `rows`, column 0.
    EXPECT_LT(c.run_end_col, static_cast<uint32_t>(cols));
    // One thread is tested first because its index 0 would otherwise count as the top band, though
    // it has no neighbour below.
    const uint32_t position = t_count == 1       ? band_whole
                              : t == 0           ? band_top
                              : t == t_count - 1 ? band_bottom
                                                 : band_middle;
    EXPECT_EQ(c.band_position, position);
    EXPECT_EQ(c.prev_context, t > 0 ? &a.context(t - 1) : nullptr);
    EXPECT_EQ(c.next_context, t + 1 < t_count ? &a.context(t + 1) : nullptr);
    for (const plane_ctx& p : c.planes) {
      EXPECT_EQ(p.level_context.start_mb_x, c.run_start_col);
      EXPECT_EQ(p.level_context.start_mb_y, c.run_start_row);
      EXPECT_EQ(p.level_context.mbs_per_row, static_cast<uint32_t>(cols));
      EXPECT_EQ(p.quant_scaling, 64u);
      EXPECT_EQ(p.min_quant_index, 16u);
    }
    // Starting values.
    EXPECT_EQ(c.frame_kind, static_cast<uint32_t>(analysis_key));
    EXPECT_EQ(c.frames_since_intra, 200u);
    EXPECT_EQ(c.stats_state, 3u);
    EXPECT_EQ(c.inter_frame_index, 0u);
    EXPECT_EQ(c.no_ref_modul, 0u);
    EXPECT_EQ(c.frame_ref_level, 0u);
    const uint32_t stats[] = {
        c.residual_mean,       c.mean_energy_sum,        c.mean_energy_upper,
        c.residual_mid_avg,    c.energy_upper_avg,       c.residual_mean_avg,
        c.mean_energy_sum_avg, c.residual_mean_slow_avg, c.residual_mean_pair_avg};
    for (uint32_t v : stats) EXPECT_EQ(v, 0u);
    const frame_motion_cost_words& costs = a.block->frame_motion_costs;
    EXPECT_EQ(c.motion_cost_slots[0], &costs.inter_cost_avg);
    EXPECT_EQ(c.motion_cost_slots[1], &costs.inter_cost);
    EXPECT_EQ(c.motion_cost_slots[2], &costs.intra_cost_avg);
    EXPECT_EQ(c.motion_cost_slots[3], &costs.intra_cost);
    // Shared buffers are context 0's.
    EXPECT_EQ(c.mb_partition_map, c0.mb_partition_map);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(c.brightness_weight[k], c0.brightness_weight[k]);
      EXPECT_EQ(c.brightness_weight_inv[k], c0.brightness_weight_inv[k]);
    }
    for (int plane = 0; plane < 3; ++plane) {
      const plane_ctx& p = c.planes[plane];
      const plane_ctx& p0 = c0.planes[plane];
      // Compares the arrays of pointers, not the samples: every thread has to see the same planes
      // as context 0.
      EXPECT_EQ(std::memcmp(p.source_pyramid, p0.source_pyramid, sizeof(p.source_pyramid)), 0);
      EXPECT_EQ(std::memcmp(p.type_map, p0.type_map, sizeof(p.type_map)), 0);
      EXPECT_EQ(p.energy_sum, p0.energy_sum);
      EXPECT_EQ(p.residual_pyramid[0], p0.residual_pyramid[0]);
    }
  }
  EXPECT_EQ(next_band, static_cast<uint32_t>(rows));
  EXPECT_EQ(a.context(t_count - 1).run_end_col, 0u);
  EXPECT_EQ(a.context(t_count - 1).run_end_row, static_cast<uint32_t>(rows));
  for (int64_t m = 0; m < int64_t{cols} * rows; ++m) {
    const int s = c0.mb_partition_map[m];
    const partition_range r = partition_block_range(s, partitions, cols, rows);
    ASSERT_TRUE(r.first <= m && m < r.end) << m;
  }
  const frame_motion_cost_words& costs = a.block->frame_motion_costs;
  EXPECT_EQ(costs.inter_cost_avg, 100u);
  EXPECT_EQ(costs.inter_cost, 100u);
  EXPECT_EQ(costs.intra_cost_avg, 100u);
  EXPECT_EQ(costs.intra_cost, 100u);
}

// Everything laid out reads zero but the partition map; nothing before the
// start or after the end was written.
void check_zeroed(const laid_out_analysis& a) {
  // Has to run before anything writes to the work memory. The partition map is left out as its
  // bytes hold partition indices, which check_threads verifies.
  const uint8_t* map = a.context(0).mb_partition_map;
  const int64_t map_first = a.offset_of(map);
  const int64_t map_end = map_first + int64_t{a.width / 16} * (a.height / 16);
  // A 64 KiB block of zeros lets memcmp go through the memory in large chunks; the last chunk is
  // cut to what remains.
  const std::vector<uint8_t> zeros(1 << 16, 0);
  const auto all_zero = [&](int64_t first, int64_t end) {
    for (int64_t at = first; at < end; at += int64_t{1} << 16) {
      const size_t n = static_cast<size_t>(std::min<int64_t>(end - at, int64_t{1} << 16));
      if (std::memcmp(a.start + at, zeros.data(), n) != 0) return false;
    }
    return true;
  };
  EXPECT_TRUE(all_zero(0, map_first));
  EXPECT_TRUE(all_zero(map_end, a.end - a.start));
  // The fixture starts the layout at alloc + 7, which rounds up to alloc + 64, so the skipped
  // bytes have to keep their poison.
  for (const uint8_t* p = a.alloc; p < a.start; ++p) ASSERT_EQ(*p, poison);
}

// Collects every extent first and judges them afterwards. The thread count comes from the fixture,
// which clamps it, while the partition count is passed as its base-2 logarithm.
void check_layout(const laid_out_analysis& a, int32_t log2_partitions, kernel_set kernels) {
  const int partitions = 1 << log2_partitions;
  // The real layout has to use exactly the bytes that the size query promised.
  EXPECT_EQ(a.end - a.start, a.size);
  layout_model m{a, {}};
  static const char* const plane_names[3] = {"luma", "cr", "cb"};
  const frame_analysis_context& c0 = a.context(0);
  for (int plane = 0; plane < 3; ++plane) {
    model_plane(m, c0.planes[plane], plane != plane_luma, plane_names[plane]);
  }
  for (int k = 0; k < 3; ++k) {
    // These maps lie on grid levels 2, 3 and 4 with 2-byte entries, plus 64 bytes of slack each.
    const int64_t bytes = 2 * grid_entries(a.width, a.height, k + 2, 0) + 64;
    m.add(c0.brightness_weight[k], 0, bytes, "brightness_weight " + std::to_string(k));
    m.add(c0.brightness_weight_inv[k], 0, bytes, "brightness_weight_inv " + std::to_string(k));
  }
  m.add(c0.mb_partition_map, 0, int64_t{a.width / 16} * (a.height / 16), "mb_partition_map");
  // Two full level-0 rows, borders included: pitch * 2 rows * 2 bytes.
  const int64_t two_rows = 4 * int64_t{level_pitch(a.width, 0, 0)};
  for (int t = 0; t < a.threads; ++t) {
    const frame_analysis_context& c = a.context(t);
    const std::string th = " thread " + std::to_string(t);
    // The buffer has to meet the larger of two needs, the two rows with 256 spare bytes or what
    // decimation asks for at this width.
    const int64_t work = std::max<int64_t>(two_rows + 256, decimate_work_bytes(a.width));
    m.add(c.decimation_work, 0, work, "decimation_work" + th);
    for (int i = 0; i < 3; ++i) {
      m.add(c.upsample_ring[i], 0, two_rows, "upsample_ring" + th);
      EXPECT_EQ(c.upsample_ring_order[i], static_cast<uint32_t>(i));
    }
    // The height of a thread's own planes follows its run, not its band. The row difference leaves
    // out a partly filled last row, which the added 32 cover: a run from row 0 to row 2, column 2
    // touches 48 sample rows and gets 16 * 2 + 32 = 64.
    const int32_t own_rows = static_cast<int32_t>(16 * (c.run_end_row - c.run_start_row) + 32);
    for (int plane = 0; plane < 3; ++plane) {
      const int chroma = plane != plane_luma;
      const plane_ctx& p = c.planes[plane];
      for (uint32_t k = 0; k < (chroma ? 3u : 4u); ++k) {
        const std::string what = std::to_string(plane) + " level " + std::to_string(k) + th;
        m.add_plane(p.own_diff[k], own_rows, k, chroma, "own diff " + what);
        m.add_plane(p.own_value[k], own_rows, k, chroma, "own value " + what);
      }
      if (chroma) {
        EXPECT_EQ(p.own_diff[3], nullptr);
        EXPECT_EQ(p.own_value[3], nullptr);
      }
    }
  }
  model_streams(m, partitions);
  // Has to follow all the add calls, since a region without an extent counts as a failure.
  check_extents_in_regions(a, m.extents);
  check_lengths(a);
  check_threads(a, partitions, kernels);
  check_zeroed(a);
}

TEST(AnalysisLayout, ThreadsPartitionsAndSizes) {
  struct picture {
    int32_t width, height, threads;
  };
  std::vector<picture> pictures = {{64, 32, 1},   {80, 48, 1},   {176, 144, 1},
                                   {176, 144, 3}, {176, 144, 4}, {1920, 1088, 8}};
  // For every thread count, the first picture has two macroblock rows per thread. The second is 13
  // macroblocks wide with one row more, so from two threads on the bands are uneven.
  for (int32_t t = 1; t <= 32; ++t) {
    pictures.push_back({64, 32 * t, t});
    pictures.push_back({208, 32 * t + 16, t});
  }
  for (const picture& p : pictures) {
    for (int32_t l = 0; l <= 3; ++l) {
      // The wider pictures run with one partition count per thread count, in rotation, while the
      // others run with all four.
      if (p.width == 208 && l != p.threads % 4) continue;
      SCOPED_TRACE(testing::Message()
                   << p.width << "x" << p.height << " T=" << p.threads << " L=" << l);
      const kernel_set kernels = (p.threads + l) % 2 ? kernel_set::simd : kernel_set::portable;
      laid_out_analysis a(p.width, p.height, p.threads, l, kernels);
      check_layout(a, l, kernels);
      // Stops at the first failing picture, since the same fault would repeat its messages for the
      // rest.
      if (testing::Test::HasFailure()) return;
    }
  }
}

// Thread counts outside 1..32 are taken as the nearest end.
TEST(AnalysisLayout, ThreadCountClamped) {
  struct row {
    int32_t threads, height, expected;
  };
  // The height for 40 threads is 1024, which leaves two macroblock rows for each of the 32 threads
  // that remain. The fixture passes the raw count to the layout and clamps its own copy for the
  // checks.
  for (const row& r : {row{0, 32, 1}, row{-7, 32, 1}, row{40, 1024, 32}}) {
    laid_out_analysis a(64, r.height, r.threads, 1);
    EXPECT_EQ(a.context(0).thread_count, static_cast<uint32_t>(r.expected)) << r.threads;
    check_layout(a, 1, kernel_set::simd);
  }
}

// The size query and a size-only layout write nothing outside the block.
TEST(AnalysisLayout, SizeOnlyWritesNoWorkMemory) {
  auto block = std::make_unique<frame_analysis_block>();
  const int64_t size = frame_analysis_mem_size(block.get(), 176, 144, 3, 2, kernel_set::simd);
  // The 64 extra bytes leave room for rounding the start up, which skips at most 63.
  std::vector<uint8_t> memory(static_cast<size_t>(size + 64), poison);
  uint8_t* next = memory.data() + 5;
  // The 1 before the kernel set asks for the size-only pass; the fixture passes 0 there to lay out
  // for real.
  uint8_t* end = frame_analysis_init(block.get(), next, 176, 144, 3, 2, 1, kernel_set::simd);
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(next) + 63) & ~uintptr_t{63};
  // Even without writing, the returned pointer has to be where a real layout would end: the start
  // rounded up to 64 plus the queried size.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(end), aligned + static_cast<uintptr_t>(size));
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint8_t b) { return b == poison; }));
  // No address at all was formed.
  const frame_analysis_context& c0 = block->contexts[0];
  EXPECT_EQ(c0.planes[0].source_pyramid[1], nullptr);
  EXPECT_EQ(c0.planes[2].residual_pyramid[0], nullptr);
  EXPECT_EQ(c0.mb_partition_map, nullptr);
  EXPECT_EQ(c0.decimation_work, nullptr);
  EXPECT_EQ(block->contexts[2].planes[1].own_value[0], nullptr);
  EXPECT_EQ(block->slice_table.stream_buffer[0][0][0], nullptr);
  EXPECT_EQ(block->slice_table.stream_length[8][7], nullptr);
  EXPECT_EQ(block->residual_picture.planes[0][0], nullptr);
}

// The size at the largest picture on 32 threads with 8 partitions, against
// a 64-bit model of the layout; it passes 2^32.
TEST(AnalysisLayout, LargestPictureSize) {
  // Equals 1024 by 1024 macroblocks. The arithmetic below is kept in int64_t, as the total doesn't
  // fit in 32 bits.
  constexpr int32_t w = 16384, h = 16384, t_count = 32, partitions = 8;
  const auto round = [](int64_t v) { return (v + 63) & ~int64_t{63}; };
  int64_t at = 0;
  // Rounds up to 64 before each buffer, as the layout's regions start on 64. The bare additions to
  // `at` are all multiples of 64, so the total doesn't depend on where they come; this test checks
  // the size and not the order of the buffers.
  const auto take = [&](int64_t bytes) { at = round(at) + bytes; };
  const auto plane = [&](int32_t height, uint32_t k, int chroma, int64_t margin = 0) {
    take(2 * margin +
         2 * int64_t{level_pitch(w, k, chroma)} * level_padded_height(height, k, chroma) + 256);
  };
  for (int chroma = 0; chroma < 2; ++chroma) {
    // Luma is counted once and chroma twice, for its two planes of equal size.
    for (int copy = 0; copy < (chroma ? 2 : 1); ++copy) {
      const uint32_t top = chroma ? 3 : 4;
      at += 256;
      for (uint32_t k = 1; k <= top; ++k) plane(h, k, chroma);
      for (int set = 0; set < 2; ++set) {
        for (const map_room& r : shared_maps) {
          const bool residual = std::string(r.name).rfind("residual_", 0) == 0;
          const bool weight = std::string(r.name).rfind("residual_weight", 0) == 0;
          const int grid = chroma ? r.chroma_grid : r.luma_grid;
          // Set 0 takes the plain energy maps and set 1 the residual ones. The residual weights
          // are skipped in both and counted in a loop of their own further down, so no map is
          // counted twice.
          if (weight || grid == 0 || residual != (set == 1)) continue;
          take(4 * grid_entries(w, h, grid, r.extra_rows) + r.slack);
        }
        if (set == 0) {
          for (uint32_t k = 1; k <= top; ++k) plane(h, k, chroma);
          for (uint32_t k = 1; k <= top; ++k) plane(h, k, chroma);
        }
      }
      at += 320;
      for (uint32_t k = 0; k < top; ++k) {
        const int64_t cols = w >> (k + 1 + chroma), rows = h >> (k + 1 + chroma);
        take(2 * cols * (rows + 1) + 64);
      }
      at += 192;
      const int64_t margin = (chroma ? 4 : 8) * 2 * int64_t{level_pitch(w, 0, chroma)} + 64;
      plane(h, 0, chroma, margin);
      plane(h, 0, chroma, margin);
      for (const map_room& r : shared_maps) {
        const int grid = chroma ? r.chroma_grid : r.luma_grid;
        if (std::string(r.name).rfind("residual_weight", 0) == 0 && grid != 0) {
          take(4 * grid_entries(w, h, grid, 0) + 64);
        }
      }
    }
  }
  for (int k = 2; k <= 4; ++k) {
    take(2 * grid_entries(w, h, k, 0) + 64);
    take(2 * grid_entries(w, h, k, 0) + 64);
  }
  const int64_t pitch0 = level_pitch(w, 0, 0);
  // One thread's scratch memory: the decimation buffer and three ring buffers of two rows. Context
  // 0's comes before the partition map, the other threads' after the length area.
  const auto scratch = [&] {
    take(4 * pitch0 + 256);
    for (int i = 0; i < 3; ++i) take(4 * pitch0);
  };
  at += 320;
  scratch();
  at += 64;
  const int64_t n = int64_t{w / 16} * (h / 16);
  take(n);
  at += 64;
  // 8 partitions of 131072 macroblocks, 32 runs of 32768: each run lies in
  // one partition.
  const int64_t per_mb[9] = {512, 128, 128, 256, 64, 64, 128, 64, 64};
  // Bytes each buffer gets whatever its content. The per-macroblock figures above match the worst
  // case for values and weights, but node codes get more: 128 for 85 luma codes and 64 for 21
  // chroma ones.
  const int64_t fixed[9] = {192, 192, 192, 256, 256, 256, 128, 128, 128};
  for (int s = 0; s < partitions; ++s) {
    for (int t = 0; t < t_count; ++t) {
      // Four threads fall in each partition, so thread 5 has all its 32768 macroblocks in
      // partition 1. Its buffers for the other seven partitions hold just the fixed bytes.
      const int64_t mbs = t / (t_count / partitions) == s ? n / t_count : 0;
      for (int k = 0; k < 9; ++k) take(per_mb[k] * mbs + fixed[k]);
    }
  }
  take(10240 * t_count);
  for (int t = 1; t < t_count; ++t) {
    at += 256;
    scratch();
  }
  // 32 runs of 32 macroblock rows, each ending at a row start.
  const int32_t own_rows = 16 * 32 + 32;
  for (int t = 0; t < t_count; ++t) {
    for (int p = 0; p < 3; ++p) {
      const int chroma = p != 0;
      at += 256;
      for (int set = 0; set < 2; ++set) {
        if (set == 1) at += 256;
        for (uint32_t k = 0; k < (chroma ? 3u : 4u); ++k) plane(own_rows, k, chroma);
      }
    }
  }
  const int64_t model = round(at);
  auto block = std::make_unique<frame_analysis_block>();
  const int64_t size = frame_analysis_mem_size(block.get(), w, h, t_count, 3, kernel_set::simd);
  EXPECT_EQ(size, model);
  // Confirms that this case really passes the 32-bit range, so a size computed in 32 bits
  // somewhere would show up as a mismatch.
  EXPECT_GT(size, int64_t{1} << 32);
}

}  // namespace
}  // namespace vuk
