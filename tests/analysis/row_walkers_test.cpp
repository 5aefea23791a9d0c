/*
 * Runs the macroblock walks with a recording function as their per-macroblock callback and
 * compares what it saw with positions, neighbour masks and pointers worked out again from the
 * run's start and length. The recorder is reached through a global, which must point at a live
 * object before a walk that uses it. For the decide walks the callback also writes macroblock
 * indices into test-owned streams, so the stream contents show whether the cursors were switched
 * by partition and stored back. The chroma first pass must leave those cursors alone, and the luma
 * first pass is checked for its barrier and for when it loads its own planes.
 */
#include "analysis/row_walkers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/block_select.h"
#include "core/threads.h"
#include "tests/analysis/exchange_rig.h"

namespace vuk {
namespace {

using exchange_test::walk_scene;

// What the recording per-macroblock function saw at each call.
struct mb_call {
  uint32_t col, row, neighbours;
  // A copy taken before the callback appends, so it holds the cursors as the walk handed them
  // over.
  stream_cursors streams;
  const int16_t* value0;
  const int16_t* mark_a0;
  const int16_t* mark_b0;
};

struct recorder {
  std::vector<mb_call> calls;
  bool append = false;  // write the macroblock's index into its streams
};
// The walks take a plain function pointer, which cannot carry captured state, so the callback
// finds its recorder here. It is null outside a walk.
recorder* active_recorder = nullptr;

void record_mb(plane_analysis_context* p) {
  const mb_level_context& lc = p->level_context;
  active_recorder->calls.push_back(mb_call{p->at_mb.col, p->at_mb.row, lc.mb_neighbours,
                                           p->active_streams, lc.mb_value[0], lc.dc_plane_a[0],
                                           lc.dc_plane_b[0]});
  // The cursors are advanced in place in active_streams. The walk has to carry them back to the
  // partition's own cursors, or the next macroblock of that partition would overwrite these
  // entries.
  if (active_recorder->append) {
    const uint32_t index = p->at_mb.row * (p->level_width[0] / 16) + p->at_mb.col;
    *p->active_streams.param++ = static_cast<int16_t>(index);
    *p->active_streams.weight++ = index;
    *p->active_streams.mode++ = static_cast<uint8_t>(index);
  }
}

// The neighbour mask a macroblock of a run must get: inside the picture and
// from the run's first macroblock on.
uint32_t expected_neighbours(int64_t first, int32_t cols, int32_t c, int32_t r) {
  // The x test is needed besides the index test: left of column 0 the index is that of the
  // previous row's last macroblock, which may well lie in the run. With 5 columns and a run
  // starting at index 7, macroblock 11 (column 1, row 2) has left (10) and above-right (7), but
  // neither above (6) nor above-left (5).
  const auto available = [&](int32_t x, int32_t y) {
    const int64_t i = int64_t{y} * cols + x;
    return x >= 0 && x < cols && y >= 0 && i >= first && i < int64_t{r} * cols + c;
  };
  return (available(c - 1, r) ? nb_left : 0u) | (available(c, r - 1) ? nb_above : 0u) |
         (available(c - 1, r - 1) ? nb_above_left : 0u) |
         (available(c + 1, r - 1) ? nb_above_right : 0u);
}

// The calls must visit the run in raster order, each positioned at its
// macroblock with its neighbour mask.
void check_walk(const walk_scene& s, const frame_analysis_context& c, int plane,
                const std::vector<mb_call>& calls) {
  const int32_t cols = s.mb_cols();
  const int64_t first = int64_t{c.run_start_row} * cols + c.run_start_col;
  // A fatal failure returns from this function only; the calling test goes on with its other
  // checks.
  ASSERT_EQ(calls.size(), c.run_mb_count);
  const plane_analysis_context& p = c.planes[plane];
  const int32_t mb = exchange_test::mb_size(plane, 0);
  for (size_t i = 0; i < calls.size(); ++i) {
    const int64_t index = first + static_cast<int64_t>(i);
    const auto col = static_cast<int32_t>(index % cols), row = static_cast<int32_t>(index / cols);
    SCOPED_TRACE("macroblock " + std::to_string(index));
    EXPECT_EQ(calls[i].col, uint32_t(col));
    EXPECT_EQ(calls[i].row, uint32_t(row));
    EXPECT_EQ(calls[i].neighbours, expected_neighbours(first, cols, col, row));
    // The own planes start at the run's first row, so the row is counted from there, while the
    // column is still counted from the picture's left edge.
    const ptrdiff_t own_row = ptrdiff_t{row - static_cast<int32_t>(c.run_start_row)} * mb;
    EXPECT_EQ(calls[i].value0, p.own_value[0] + own_row * p.row_offset[0][1] + col * mb);
    if (plane == plane_luma) {
      // The chroma marks at the macroblock's entries of chroma level 0.
      const ptrdiff_t at = ptrdiff_t{row} * 4 * (s.width >> 2) + col * 4;
      // The offset is added before the cast, so it counts entries of the type map and not int16_t.
      EXPECT_EQ(calls[i].mark_a0,
                reinterpret_cast<const int16_t*>(c.planes[plane_cr].type_map[0] + at));
      EXPECT_EQ(calls[i].mark_b0,
                reinterpret_cast<const int16_t*>(c.planes[plane_cb].type_map[0] + at));
    }
  }
}

// Test-owned streams for every partition, each already holding `s + 1`
// entries, so that the walk must continue where the partition's streams left
// off.
struct test_streams {
  std::vector<int16_t> param[max_partitions];
  std::vector<uint32_t> weight[max_partitions];
  std::vector<uint8_t> mode[max_partitions];
  // Redirects the plane's cursors into these vectors, so the object must outlive the walk. The
  // start differs by partition, which exposes a cursor taken from the wrong one. The 16 spare
  // entries leave room for that start and for the filler read behind the last entry: partition 7
  // starts at 8, and with all of 20 macroblocks would end at 28 of 36.
  explicit test_streams(plane_analysis_context& p, size_t mbs) {
    for (int s = 0; s < max_partitions; ++s) {
      param[s].assign(mbs + 16, -1);
      weight[s].assign(mbs + 16, 0xFFFFFFFFu);
      mode[s].assign(mbs + 16, 0xFF);
      p.partition_cursors.param[s] = param[s].data() + s + 1;
      p.partition_cursors.weight[s] = weight[s].data() + s + 1;
      p.partition_cursors.mode[s] = mode[s].data() + s + 1;
    }
  }
};

struct partition_case {
  int32_t width, height, threads, log2_partitions;
  // The partition of macroblock i; null: the layout's map.
  uint8_t (*map)(int64_t i);
};

TEST(RowWalkers, DecideFollowsTheRunAndEachMacroblocksPartition) {
  const partition_case cases[] = {
      // Partitions that change every few macroblocks, mid-row, and come
      // back; partition 3 holds nothing.
      {144, 64, 5, 0, [](int64_t i) { return uint8_t(i % 5 < 2   ? 0
                                                     : i % 5 < 4 ? 1
                                                                 : 2); }},
      {80, 64, 3, 0, [](int64_t i) { return uint8_t((i / 3) % 2 == 0 ? 4 : 7); }},
      // The layout's own split: 4 partitions of 5 (whole rows) and 8 of 3 or 4
      // (mid-row) over 3 runs.
      {80, 64, 3, 2, nullptr},
      {112, 64, 3, 3, nullptr},
  };
  for (const partition_case& pc : cases) {
    SCOPED_TRACE(std::to_string(pc.width) + "x" + std::to_string(pc.height) + " T" +
                 std::to_string(pc.threads));
    walk_scene s(pc.width, pc.height, pc.threads, pc.log2_partitions);
    const int64_t n = int64_t{s.mb_cols()} * s.mb_rows();
    // Written through context 0 but used below as the expectation for every thread's run, so the
    // contexts must share one map.
    uint8_t* map = s.context(0).mb_partition_map;
    if (pc.map) {
      for (int64_t i = 0; i < n; ++i) map[i] = pc.map(i);
    }
    // The runs are walked one after another on the test's own thread.
    for (int t = 0; t < pc.threads; ++t) {
      frame_analysis_context& c = s.context(t);
      const int64_t first = int64_t{c.run_start_row} * s.mb_cols() + c.run_start_col;
      for (int plane : {plane_luma, plane_cr, plane_cb}) {
        SCOPED_TRACE("thread " + std::to_string(t) + " plane " + std::to_string(plane));
        plane_analysis_context& p = c.planes[plane];
        // Fresh streams for each plane and run, so every walk starts again at the partition's
        // first free entry.
        test_streams streams(p, static_cast<size_t>(n));
        recorder rec;
        rec.append = true;
        active_recorder = &rec;
        if (plane == plane_luma) {
          decide_luma_rows(&c, &p, record_mb);
        } else {
          decide_chroma_rows(&c, &p, record_mb);
        }
        active_recorder = nullptr;
        check_walk(s, c, plane, rec.calls);
        // Each partition's streams hold its macroblocks of the run in order
        // after what they held; the cursors are stored back behind them.
        for (int part = 0; part < max_partitions; ++part) {
          // The map is filtered over this run only; a partition that spans two runs shows just the
          // part that belongs to this one.
          std::vector<int64_t> mine;
          for (int64_t i = first; i < first + c.run_mb_count; ++i)
            if (map[i] == part) mine.push_back(i);
          const size_t start = static_cast<size_t>(part) + 1;
          for (size_t j = 0; j < mine.size(); ++j) {
            EXPECT_EQ(streams.param[part][start + j], int16_t(mine[j])) << "partition " << part;
            EXPECT_EQ(streams.weight[part][start + j], uint32_t(mine[j])) << "partition " << part;
            EXPECT_EQ(streams.mode[part][start + j], uint8_t(mine[j])) << "partition " << part;
          }
          // The filler must survive behind the last entry, so nothing extra was written. For a
          // partition without macroblocks in the run, this is its first free entry and its cursors
          // must not have moved.
          EXPECT_EQ(streams.param[part][start + mine.size()], -1) << "partition " << part;
          EXPECT_EQ(p.partition_cursors.param[part],
                    streams.param[part].data() + start + mine.size());
          EXPECT_EQ(p.partition_cursors.weight[part],
                    streams.weight[part].data() + start + mine.size());
          EXPECT_EQ(p.partition_cursors.mode[part],
                    streams.mode[part].data() + start + mine.size());
        }
      }
    }
  }
}

TEST(RowWalkers, FirstPassWalksLeaveTheStreamCursorsAlone) {
  walk_scene s(144, 64, 5);
  for (int t = 0; t < s.threads; ++t) {
    frame_analysis_context& c = s.context(t);
    for (int plane : {plane_cr, plane_cb}) {
      plane_analysis_context& p = c.planes[plane];
      const partition_cursor_set before = p.partition_cursors;
      // chroma_first_pass_rows is given no callback, so it has to be set in the plane's context
      // before the call.
      p.first_pass_function = record_mb;
      // Null cursors must reach the callback unchanged. The recorder's append stays false here, as
      // writing through them would crash.
      const stream_cursors sentinel{nullptr, nullptr, nullptr};
      p.active_streams = sentinel;
      recorder rec;
      active_recorder = &rec;
      chroma_first_pass_rows(&c, plane);
      active_recorder = nullptr;
      check_walk(s, c, plane, rec.calls);
      EXPECT_EQ(std::memcmp(&before, &p.partition_cursors, sizeof before), 0);
      for (const mb_call& call : rec.calls) EXPECT_EQ(call.streams.param, nullptr);
    }
  }
}

// The luma first pass on one thread: one barrier, and the own planes loaded
// from the shared pyramids before the walk exactly when tr_mode is not 0.
std::vector<int16_t> seen_levels;
// Pushes two pairs per macroblock, the own plane's sample followed by the shared pyramid's: first
// source, then residual.
void record_level3(plane_analysis_context* p) {
  const mb_level_context& lc = p->level_context;
  seen_levels.push_back(lc.mb_value[3][0]);
  seen_levels.push_back(p->at_mb.source_pyramid[3][0]);
  seen_levels.push_back(lc.mb_diff[3][0]);
  seen_levels.push_back(p->at_mb.residual_pyramid[3][0]);
}

TEST(RowWalkers, LumaFirstPassLoadsInTheRecursiveModesOnly) {
  for (uint32_t mode : {0u, 1u, 2u}) {
    SCOPED_TRACE("tr_mode " + std::to_string(mode));
    walk_scene s(64, 64, 1);
    frame_analysis_context& c = s.context(0);
    plane_analysis_context& p = c.planes[plane_luma];
    // At level 3 the 64x64 picture is 8x8 samples, 2x2 per macroblock. The values are distinct and
    // never 0, so a plane left unloaded or read at the wrong place shows: the macroblock at column
    // 1, row 1 sees 100 + 8 x 2 + 2 = 118 and -118.
    for (int32_t y = 0; y < 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        p.source_pyramid[3][y * p.row_offset[3][1] + x] = static_cast<int16_t>(100 + 8 * y + x);
        p.residual_pyramid[3][y * p.row_offset[3][1] + x] = static_cast<int16_t>(-100 - 8 * y - x);
      }
    }
    p.tr_mode = mode;
    p.first_pass_function = record_level3;
    seen_levels.clear();
    thread_record rec{};
    init_sync_records(1, &rec);
    // The counter keeps running across walks, so only its difference counts.
    const uint64_t barriers = testing_hooks::barrier_calls();
    luma_first_pass_rows(&c, &rec.sync);
    EXPECT_EQ(testing_hooks::barrier_calls() - barriers, 1u);
    // Four entries for each of 16 macroblocks; the loop below reads in pairs and relies on this.
    ASSERT_EQ(seen_levels.size(), 4u * 16);
    for (size_t i = 0; i < seen_levels.size(); i += 2) {
      // In mode 0 the own planes must still hold their initial zeros; in modes 1 and 2 they must
      // equal the pyramid sample. i / 4 names the macroblock.
      EXPECT_EQ(seen_levels[i], mode ? seen_levels[i + 1] : 0) << i / 4;
    }
  }
}

}  // namespace
}  // namespace vuk
