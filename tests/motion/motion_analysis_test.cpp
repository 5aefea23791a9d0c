// The motion analysis's set-up: the layout over the work memory (room,
// disjoint buffers, zeroing, alignment), the geometry, the thread split and
// its conversion to the coarser grids, the constant kernel tables, and the
// operations the frame pipeline calls between frames.
#include "motion/motion_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/border.h"
#include "core/geometry.h"
#include "motion/distortion_kernels.h"
#include "motion/pyramid_evaluators.h"
#include "tests/motion/analysis_rig.h"

namespace {

using namespace vuk;
using testing_rig::analysis_rig;

// A half-open byte range, so a buffer whose `hi` equals the next one's `lo` touches it without
// overlapping. `what` only names the buffer in failure messages.
struct span {
  uintptr_t lo, hi;
  std::string what;
  bool simd;  // read or written by SIMD kernels: starts on 64 bytes
};

// Subtracting after `addr` moves by bytes, subtracting inside its argument moves by whole
// elements. The lead-in corrections below depend on which side the subtraction stands.
uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Every buffer of the layout with its extent, from the pointers the set-up
// left and the sizes the buffers are given.
std::vector<span> buffers_of(analysis_rig& r) {
  // The extents are written out by hand here, so a buffer that is added or resized in the set-up
  // has to be changed here too, or the overlap check will not cover it.
  std::vector<span> out;
  const motion_analysis_context& c = r[0];
  const int32_t w = r.width, h = r.height;
  // Level 0 is skipped because the set-up leaves its pyramid pointer null; only levels 1 to 3 own
  // memory here.
  for (uint32_t l = 1; l <= 3; ++l) {
    // The stored pointer is the picture's origin inside a padded plane, so the origin offset is
    // taken off to reach the first sample. The factor 2 turns the plane size from samples into
    // bytes.
    const uintptr_t lo = addr(c.link.source_pyramid[l] - level_origin_offset(w, l, 0));
    out.push_back({lo, lo + 2 * static_cast<uintptr_t>(level_plane_size(w, h, l, 0)),
                   "pyramid " + std::to_string(l), true});
  }
  const block_map_geometry g = get_block_map_geometry(w, h);
  for (int f = 0; f < 2; ++f) {
    const std::string name = "field " + std::to_string(f) + " ";
    const motion_field& field = c.fields[f];
    const block_maps_layout& m = field.maps;
    uint8_t* const outlines[3] = {m.outline_map4, m.outline_map8, m.outline_map16};
    for (int l = 0; l < 3; ++l) {
      // A map pointer names block (0, 0), which lies one border row and four border columns into
      // the buffer. Stepping back by a stride plus 4 gives the start of the allocation.
      const uintptr_t lo = addr(outlines[l]) - g.stride[l] - 4;
      out.push_back({lo, lo + uintptr_t(g.rows[l]) * g.stride[l], name + "outline", false});
    }
    const uintptr_t ref_lo = addr(m.reference_map) - g.stride[0] - 4;
    out.push_back({ref_lo, ref_lo + uintptr_t(g.rows[0]) * g.stride[0], name + "refs", false});
    // The same lead as the outline maps, but subtracted from the typed pointer: the step is in
    // vectors of 4 bytes each, as the extent's factor 4 shows.
    const uintptr_t vec_lo = addr(m.vector_map - g.stride[0] - 4);
    out.push_back(
        {vec_lo, vec_lo + 4 * uintptr_t(g.rows[0]) * g.stride[0], name + "vectors", false});
    uint8_t* const nodes[5] = {m.node_map_8, m.node_map_16, m.node_map_32, m.node_map_64,
                               m.superblock_map};
    // Five maps share four node sizes. The superblock map (k = 4) has the dimensions of the
    // 64-sample node map, hence the cap at 3. None of these maps has a border to step back over.
    for (int k = 0; k < 5; ++k) {
      const int s = std::min(k, 3);
      out.push_back({addr(nodes[k]), addr(nodes[k]) + uintptr_t(g.node_w[s]) * g.node_h[s],
                     name + "node map " + std::to_string(k), false});
    }
    // The unit map has a border row above and below, counted by the + 2, but its pointer stands at
    // the start of a row, so only one stride is taken off.
    const uintptr_t unit_lo = addr(field.unit_map) - g.stride[0];
    out.push_back(
        {unit_lo, unit_lo + uintptr_t(g.units_h + 2) * g.stride[0], name + "unit map", false});
    for (int gr = 0; gr < block_grid_count; ++gr) {
      const uintptr_t cols = c.grid_cols[gr], rows = c.grid_rows[gr];
      // Just the first `refs` slots are walked: the slots above the reference count are null, and
      // an address computed from one would be meaningless.
      for (int ref = 0; ref < r.refs; ++ref) {
        // The lead is counted in entries, so it comes off before the cast. The extent is the grid
        // with one extra row at each end plus 4 spare entries, at 16 bytes an entry.
        const uintptr_t lo = addr(field.ref_entries[ref][gr] - field_array_lead(c.grid_cols[gr]));
        out.push_back({lo, lo + (cols * (rows + 2) + 4) * 16,
                       name + "entries " + std::to_string(ref) + "/" + std::to_string(gr), false});
      }
      // Each grid has two list arrays of the same shape, 8 bytes per block, with 64 bytes of room
      // beyond the grid and its two extra rows.
      for (block_ref_list* lists : {field.ref_lists[gr], field.half_ref_lists[gr]}) {
        const uintptr_t lo = addr(lists - field_array_lead(c.grid_cols[gr]));
        out.push_back({lo, lo + cols * (rows + 2) * 8 + 64, name + "lists", false});
      }
    }
  }
  // Adds a map with one element per block of grid `gr` and no border. These maps are marked as
  // SIMD buffers, so the layout test also demands a 64-byte start.
  const auto grid_map = [&](const void* p, int gr, uintptr_t bytes, const char* what) {
    out.push_back(
        {addr(p), addr(p) + uintptr_t(c.grid_cols[gr]) * c.grid_rows[gr] * bytes, what, true});
  };
  grid_map(c.weight32_map, grid32, 2, "weight32");
  grid_map(c.weight64_map, grid64, 2, "weight64");
  grid_map(c.scale32_map, grid32, 4, "scale32");
  grid_map(c.scale64_map, grid64, 4, "scale64");
  for (int t = 0; t < r.threads; ++t) {
    const std::string name = "thread " + std::to_string(t) + " ";
    out.push_back({addr(r[t].block_search.source_tiles),
                   addr(r[t].block_search.source_tiles) + 16384, name + "tiles", true});
    out.push_back({addr(r[t].block_search.source_tiles_chroma),
                   addr(r[t].block_search.source_tiles_chroma) + 16640, name + "chroma tiles",
                   true});
    // The scratch is 16 bytes per unit of luma pitch, which is eight rows of 16-bit samples.
    out.push_back({addr(r[t].plane_scratch),
                   addr(r[t].plane_scratch) + 16 * uintptr_t(c.luma_pitch[0]), name + "scratch",
                   true});
  }
  return out;
}

struct layout_case {
  int32_t w, h, threads, refs;
};

// The sizes mix whole and partial superblocks: 176x112 is 2.75 by 1.75 of them, 1024x64 is a
// single row. 16 references is the most the size query counts.
constexpr layout_case layout_cases[] = {
    {64, 48, 1, 1},  {64, 64, 2, 3},   {176, 112, 3, 16}, {144, 80, 2, 2},
    {320, 96, 3, 1}, {1024, 64, 2, 4}, {256, 256, 8, 5},
};

TEST(MotionAnalysisLayout, TheSizeQueryIsWhatTheSetUpTakesAndBuffersAreDisjointAndZero) {
  for (const layout_case& lc : layout_cases)
    for (size_t misalign : {0, 8, 40, 63}) {
      // Each layout is set up at four base offsets, because the set-up has to find its own 64-byte
      // boundaries from any starting address.
      SCOPED_TRACE(std::to_string(lc.w) + "x" + std::to_string(lc.h) + " T " +
                   std::to_string(lc.threads) + " R " + std::to_string(lc.refs) + " misalign " +
                   std::to_string(misalign));
      analysis_rig r(lc.w, lc.h, lc.threads, lc.refs, misalign);
      const int64_t taken = r.end - r.base;
      if (misalign == 0) {
        // From an aligned base the query must be exact. From any other base the set-up may first
        // skip up to 63 bytes, which is why the other branch is only an upper bound.
        EXPECT_EQ(taken, r.size);
      } else {
        EXPECT_LE(taken, r.size + 63);
      }
      // Nothing outside [base, end) is touched.
      const auto untouched = [](const uint8_t* p, const uint8_t* q) {
        // 0xA5 is the pattern expected in the memory around the layout; a stray write of any other
        // value, zero included, shows up.
        return std::all_of(p, q, [](uint8_t b) { return b == 0xA5; });
      };
      EXPECT_TRUE(untouched(r.memory.data(), r.base));
      EXPECT_TRUE(untouched(r.end, r.memory.data() + r.memory.size()));

      std::vector<span> b = buffers_of(r);
      // Once the buffers are sorted by start, comparing neighbours is enough: if each one ends
      // before the next begins, no two of them can overlap.
      std::sort(b.begin(), b.end(), [](const span& x, const span& y) { return x.lo < y.lo; });
      for (size_t i = 0; i < b.size(); ++i) {
        SCOPED_TRACE(b[i].what);
        // The two bounds are fatal assertions because the zero check below reads the bytes through
        // these addresses; a wrong extent must stop the test before it reads outside the memory.
        ASSERT_GE(b[i].lo, addr(r.base));
        ASSERT_LE(b[i].hi, addr(r.end));
        if (i + 1 < b.size()) {
          EXPECT_LE(b[i].hi, b[i + 1].lo) << "overlaps " << b[i + 1].what;
        }
        if (b[i].simd) {
          EXPECT_EQ(b[i].lo % 64, 0u);
        }
        EXPECT_TRUE(std::all_of(reinterpret_cast<const uint8_t*>(b[i].lo),
                                reinterpret_cast<const uint8_t*>(b[i].hi),
                                [](uint8_t v) { return v == 0; }));
      }
    }
}

TEST(MotionAnalysisLayout, TheSizeQueryWritesNothing) {
  std::unique_ptr<motion_analysis_context[]> ctx{new motion_analysis_context[max_threads]};
  const size_t bytes = sizeof(motion_analysis_context) * max_threads;
  // A nonzero pattern, so that even clearing a field to zero would count as a write. The snapshot
  // must be taken after this fill and before the query.
  std::memset(static_cast<void*>(ctx.get()), 0x5A, bytes);
  std::vector<uint8_t> before(bytes);
  std::memcpy(before.data(), static_cast<const void*>(ctx.get()), bytes);
  EXPECT_GT(motion_analysis_mem_size(ctx.get(), 176, 112, 3, 4), 0);
  EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(ctx.get()), bytes), 0);
}

// The set-up's result depends on the base only through its alignment; more
// references and threads take more room.
TEST(MotionAnalysisLayout, SizeGrowsWithReferencesAndThreads) {
  // The query takes its result from the picture size and the counts alone, so it can be asked with
  // a null context array.
  motion_analysis_context* none = nullptr;
  const int64_t one = motion_analysis_mem_size(none, 176, 112, 1, 1);
  const int64_t two_refs = motion_analysis_mem_size(none, 176, 112, 1, 2);
  const int64_t two_threads = motion_analysis_mem_size(none, 176, 112, 2, 1);
  // One more reference: five entry arrays per field.
  int64_t entries = 0;
  // The grids of 4, 8, 16, 32 and 64 samples for 176x112, partial blocks rounded up: 176 / 32 =
  // 5.5 gives 6 columns. They add up to 1324 + 356 + 103 + 40 + 16 = 1839 entries, or 29424 bytes
  // per field.
  for (int32_t cols : {44, 22, 11, 6, 3}) {
    const int32_t rows = cols == 44 ? 28 : cols == 22 ? 14 : cols == 11 ? 7 : cols == 6 ? 4 : 2;
    entries += (int64_t{cols} * (rows + 2) + 4) * 16;
  }
  // (The fields' unit maps realign to 64 bytes after the entries.)
  EXPECT_GE(two_refs - one, 2 * entries);
  // The slack is 64 bytes for each of the two fields, so the second reference costs between 58848
  // and 58976 bytes.
  EXPECT_LE(two_refs - one, 2 * entries + 2 * 64);
  // One more thread: its tiles and scratch after a gap, on 64 bytes.
  const int64_t per_thread = 16384 + 16640 + 16 * level_pitch(176, 0, 0);
  // The tiles (33024 bytes) and the 256-byte gap are multiples of 64 already, so the rounding
  // matters only for the scratch.
  EXPECT_EQ(two_threads - one, ((per_thread + 256 + 63) & ~63));
  // Thread and reference counts are clamped.
  EXPECT_EQ(motion_analysis_mem_size(none, 176, 112, 0, 0), one);
  // The limits are one to 32 threads and one to 16 references; a count outside them is sized as
  // the nearest limit.
  EXPECT_EQ(motion_analysis_mem_size(none, 176, 112, 40, 1),
            motion_analysis_mem_size(none, 176, 112, 32, 1));
  EXPECT_EQ(motion_analysis_mem_size(none, 176, 112, 1, 99),
            motion_analysis_mem_size(none, 176, 112, 1, 16));
}

TEST(MotionAnalysisSetUp, Geometry) {
  analysis_rig r(176, 112, 2, 1);
  // The second thread's context is read on purpose: the values must have reached it from context
  // 0.
  const motion_analysis_context& c = r[1];
  // The extra parentheses keep the commas inside the braces from being taken as separators of the
  // macro's arguments.
  EXPECT_EQ((std::array{c.level_width[0], c.level_width[1], c.level_width[2], c.level_width[3]}),
            (std::array{176, 88, 44, 22}));
  EXPECT_EQ(
      (std::array{c.level_height[0], c.level_height[1], c.level_height[2], c.level_height[3]}),
      (std::array{112, 56, 28, 14}));
  EXPECT_EQ(
      (std::array{c.grid_cols[0], c.grid_cols[1], c.grid_cols[2], c.grid_cols[3], c.grid_cols[4]}),
      (std::array{44, 22, 11, 6, 3}));
  EXPECT_EQ(
      (std::array{c.grid_rows[0], c.grid_rows[1], c.grid_rows[2], c.grid_rows[3], c.grid_rows[4]}),
      (std::array{28, 14, 7, 4, 2}));
  for (uint32_t l = 0; l < 4; ++l) {
    EXPECT_EQ(c.luma_pitch[l], level_pitch(176, l, 0));
    EXPECT_EQ(c.luma_rows[l], level_padded_height(112, l, 0));
    EXPECT_EQ(c.chroma_pitch[l], level_pitch(176, l, 1));
    EXPECT_EQ(c.chroma_rows[l], level_padded_height(112, l, 1));
  }
  // Each map is its grid plus 8 columns and 2 rows, the border of four columns per side and one
  // row per end: 44 + 8 = 52 and 28 + 2 = 30.
  EXPECT_EQ((std::array{c.map_cols[0], c.map_cols[1], c.map_cols[2], c.map_cols[3]}),
            (std::array{52, 30, 19, 14}));
  EXPECT_EQ((std::array{c.map_rows[0], c.map_rows[1], c.map_rows[2], c.map_rows[3]}),
            (std::array{30, 16, 9, 6}));
  // A row offset is the row times that map's stride. The bordered maps use the padded strides 52
  // and 19, the node map the bare 11 columns of its grid.
  EXPECT_EQ(c.store_maps.unit_row_offset[3], 3 * 52);
  EXPECT_EQ(c.store_maps.outline16_row_offset[2], 2 * 19);
  EXPECT_EQ(c.store_maps.node16_row_offset[3], 3 * 11);
}

// Context 0 is copied to every thread's context: all share the pyramid, the
// fields and the maps, each has its own tiles and scratch.
TEST(MotionAnalysisSetUp, ContextsShareEverythingButTheirBuffersAndShares) {
  analysis_rig r(176, 112, 3, 2);
  const motion_analysis_context& c0 = r[0];
  EXPECT_EQ(c0.link.source_pyramid[0], nullptr);
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    const motion_analysis_context& c = r[t];
    EXPECT_EQ(c.thread_count, 3);
    EXPECT_EQ(c.kernels, &motion_kernels);
    EXPECT_EQ(c.simd_plane_kernels, 1);
    for (int l = 0; l < 4; ++l) {
      EXPECT_EQ(c.link.source_pyramid[l], c0.link.source_pyramid[l]);
      EXPECT_EQ(c.source_levels[l], c0.link.source_pyramid[l]);
    }
    for (int f = 0; f < 2; ++f) {
      // Every thread's pairs point into context 0's own arrays, not into the thread's copy of
      // them, so context 0 must outlive any use of the others.
      EXPECT_EQ(c.layout_pair[f], &c0.layouts[f]);
      EXPECT_EQ(c.field_pair[f], &c0.fields[f]);
    }
    EXPECT_EQ(c.weight32_map, c0.weight32_map);
    EXPECT_EQ(c.scale64_map, c0.scale64_map);
    EXPECT_EQ(c.avg_inter_cost, 0u);
    EXPECT_EQ(c.avg_intra_cost, 0u);
    // The key-frame countdown lives in context 0 alone; the other contexts hold zero and cannot be
    // used to read it.
    EXPECT_EQ(c.intra_countdown, t == 0 ? 150 : 0);
    EXPECT_EQ(c.key_interval, t == 0 ? 150 : 0);
    // This compares each thread with thread 0 only; that all the threads' buffers are disjoint is
    // shown by the layout test.
    if (t > 0) {
      EXPECT_NE(c.plane_scratch, c0.plane_scratch);
      EXPECT_NE(c.block_search.source_tiles, c0.block_search.source_tiles);
    }
  }
  // The fields' map pointers are their layouts'; slots above R stay empty.
  for (int f = 0; f < 2; ++f) {
    EXPECT_EQ(std::memcmp(&c0.fields[f].maps, &c0.layouts[f], sizeof(block_maps_layout)), 0);
    for (int g = 0; g < block_grid_count; ++g) {
      // With two references, slots 0 and 1 are filled for every grid and slot 2 is the first empty
      // one.
      EXPECT_NE(c0.fields[f].ref_entries[1][g], nullptr);
      EXPECT_EQ(c0.fields[f].ref_entries[2][g], nullptr);
    }
  }
  EXPECT_NE(c0.fields[0].ref_lists[grid8], c0.fields[1].ref_lists[grid8]);
}

// --- Thread split -------------------------------------------------------------

struct split_case {
  int32_t w, h, threads;
  struct share {
    int32_t row16, rows16, start_col, start_row, end_col, end_row, flag;
    block_run sb, b32;
  };
  std::vector<share> shares;
};

TEST(MotionAnalysisSplit, RunsBandsAndTheirCoarserGrids) {
  const split_case cases[] = {
      // One thread: the whole picture.
      {64, 48, 1, {{0, 3, 0, 0, 4, 3, 0, {0, 1}, {0, 4}}}},
      // N = 256 over 3: 85, 85, 86 (the last thread takes the remainder);
      // 16 rows: 5, 5, 6.
      {256,
       256,
       3,
       {{0, 5, 0, 0, 5, 5, 1, {0, 5}, {0, 21}},
        {5, 5, 5, 5, 10, 10, 3, {5, 11}, {21, 43}},
        {10, 6, 10, 10, 0, 16, 2, {11, 16}, {43, 64}}}},
      // N = 77 over 3: 25, 26, 26; 7 rows: 2, 2, 3.
      {176,
       112,
       3,
       {{0, 2, 0, 0, 3, 2, 1, {0, 2}, {0, 6}},
        {2, 2, 3, 2, 7, 4, 3, {2, 3}, {6, 13}},
        {4, 3, 7, 4, 0, 7, 2, {3, 6}, {13, 24}}}},
      // Two threads on one superblock: the second's superblock run is empty.
      {64, 64, 2, {{0, 2, 0, 0, 0, 2, 1, {0, 1}, {0, 2}}, {2, 2, 0, 2, 0, 4, 2, {1, 1}, {2, 4}}}},
      // N = 120 over 3: equal runs.
      {320,
       96,
       3,
       {{0, 2, 0, 0, 0, 2, 1, {0, 3}, {0, 10}},
        {2, 2, 0, 2, 0, 4, 3, {3, 5}, {10, 20}},
        {4, 2, 0, 4, 0, 6, 2, {5, 10}, {20, 30}}}},
  };
  for (const split_case& sc : cases) {
    analysis_rig r(sc.w, sc.h, sc.threads, 1);
    for (size_t t = 0; t < sc.shares.size(); ++t) {
      SCOPED_TRACE(std::to_string(sc.w) + "x" + std::to_string(sc.h) + " thread " +
                   std::to_string(t));
      const motion_analysis_context& c = r[static_cast<int>(t)];
      const split_case::share& s = sc.shares[t];
      EXPECT_EQ(c.band_row16, s.row16);
      EXPECT_EQ(c.band_rows16, s.rows16);
      EXPECT_EQ(c.run_start_col, s.start_col);
      EXPECT_EQ(c.run_start_row, s.start_row);
      EXPECT_EQ(c.run_end_col, s.end_col);
      EXPECT_EQ(c.run_end_row, s.end_row);
      EXPECT_EQ(c.band_flag, s.flag);
      const block_run sb = thread_run_blocks(c, grid64), b32 = thread_run_blocks(c, grid32);
      EXPECT_EQ(sb.first, s.sb.first);
      EXPECT_EQ(sb.end, s.sb.end);
      EXPECT_EQ(b32.first, s.b32.first);
      EXPECT_EQ(b32.end, s.b32.end);
    }
  }
}

// Over many splits: runs and bands tile their grids in thread order, and
// their lengths differ by at most one with the longer ones last.
TEST(MotionAnalysisSplit, SharesTileEveryGrid) {
  for (int32_t w : {64, 96, 176, 400, 1024})
    for (int32_t h : {64, 112, 240})
      for (int32_t threads = 1; threads <= std::min({w / 32, h / 32, 32}); ++threads) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " T " + std::to_string(threads));
        analysis_rig r(w, h, threads, 1);
        const int32_t cols16 = r[0].grid_cols[grid16];
        int32_t next = 0, row = 0, shortest = INT32_MAX, longest = 0;
        int32_t next_sb = 0, next_32 = 0;
        for (int t = 0; t < threads; ++t) {
          const motion_analysis_context& c = r[t];
          const int32_t start = c.run_start_row * cols16 + c.run_start_col;
          // The only thread's run ends at (columns, rows): the whole grid.
          const int32_t end = c.band_flag == band_whole ? cols16 * c.run_end_row
                                                        : c.run_end_row * cols16 + c.run_end_col;
          ASSERT_EQ(start, next);
          // `longest` holds the previous thread's length. Because this check makes lengths never
          // fall, the last one stored is also the maximum used after the loop.
          ASSERT_GE(end - start, longest) << "a longer run before a shorter one";
          shortest = std::min(shortest, end - start);
          longest = end - start;
          ASSERT_EQ(c.band_row16, row);
          const block_run b16 = thread_run_blocks(c, grid16);
          // On the 16x16 grid the conversion must return the run unchanged, including the lone
          // thread's differently written end.
          ASSERT_EQ(b16.first, start);
          ASSERT_EQ(b16.end, end);
          next = end;
          row += c.band_rows16;
          const block_run sb = thread_run_blocks(c, grid64), b32 = thread_run_blocks(c, grid32);
          // Only continuity is asked of the coarser runs: rounding can make one empty or uneven,
          // but no block may be skipped or given to two threads.
          ASSERT_EQ(sb.first, next_sb);
          ASSERT_EQ(b32.first, next_32);
          next_sb = sb.end;
          next_32 = b32.end;
        }
        EXPECT_LE(longest - shortest, 1);
        // Matching starts alone would not notice a tail left over, so the last ends are compared
        // with the full grid sizes.
        EXPECT_EQ(next, cols16 * r[0].grid_rows[grid16]);
        EXPECT_EQ(row, r[0].grid_rows[grid16]);
        EXPECT_EQ(next_sb, r[0].grid_cols[grid64] * r[0].grid_rows[grid64]);
        EXPECT_EQ(next_32, r[0].grid_cols[grid32] * r[0].grid_rows[grid32]);
      }
}

// --- Kernel tables ------------------------------------------------------------

pyramid_kernel named(std::string_view name) {
  // Turns an expected name into a function pointer: first the placeholder, then the SSE kernel
  // list, then the lookup of pyramid evaluators.
  if (name == "empty") return empty_kernel_slot;
  for (const sse16_member& m : me_sse16_members)
    if (m.name == name) return m.fn;
  return pyramid_evaluator(name);
}

template <size_t N>
void expect_slots(const pyramid_kernel (&table)[N], const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    // Checked first so that a misspelt name that resolves to null cannot pass by matching a null
    // slot.
    ASSERT_NE(named(names[i]), nullptr) << names[i];
    EXPECT_EQ(table[i], named(names[i])) << "slot " << i << " " << names[i];
  }
}

TEST(MotionKernelTables, SlotsHoldTheKernelsOfTheirBlockSizes) {
  const motion_kernel_tables& k = motion_kernels;
  // The four-slot tables step through width first: 8x4 is slot 1 and 4x8 is slot 2. The
  // sixteen-slot tables step through height first, so the two name lists are ordered differently.
  expect_slots(k.sse16_small_table,
               {"me_sse16_4x4", "me_sse16_8x4", "me_sse16_4x8", "me_sse16_8x8"});
  expect_slots(k.sse16_mid_table,
               {"me_sse16_8x8", "me_sse16_16x8", "me_sse16_8x16", "me_sse16_16x16"});
  expect_slots(k.sse16_by4_table,
               {"me_sse16_4x4", "me_sse16_4x8", "me_sse16_4x12", "me_sse16_4x16", "me_sse16_8x4",
                "me_sse16_8x8", "me_sse16_8x12", "me_sse16_8x16", "me_sse16_12x4", "me_sse16_12x8",
                "me_sse16_12x12", "me_sse16_12x16", "me_sse16_16x4", "me_sse16_16x8",
                "me_sse16_16x12", "me_sse16_16x16"});
  expect_slots(k.sse16_by8_table,
               {"me_sse16_8x8", "me_sse16_8x16", "me_sse16_8x24", "me_sse16_8x32", "me_sse16_16x8",
                "me_sse16_16x16", "me_sse16_16x24", "me_sse16_16x32", "me_sse16_24x8",
                "me_sse16_24x16", "me_sse16_24x24", "me_sse16_24x32", "me_sse16_32x8",
                "me_sse16_32x16", "me_sse16_32x24", "me_sse16_32x32"});
  expect_slots(
      k.pyr_cand_table,
      {"pyr_cand_cost_4x4", "pyr_cand_cost_4x8", "pyr_cand_cost_tb_4x12", "pyr_cand_cost_tb_4x16",
       "pyr_cand_cost_8x4", "pyr_cand_cost_8x8", "pyr_cand_cost_tb_8x12", "pyr_cand_cost_tb_8x16",
       "pyr_cand_cost_lr_12x4", "pyr_cand_cost_lr_12x8", "pyr_cand_cost_quad_12x12",
       "pyr_cand_cost_quad_12x16", "pyr_cand_cost_lr_16x4", "pyr_cand_cost_lr_16x8",
       "pyr_cand_cost_quad_16x12", "pyr_cand_cost_quad_16x16"});
  // Slots 0, 1, 4 and 5, the sizes up to 8x8, have no windowed kernel in this table and hold the
  // placeholder. Windowed 8x4, 4x8 and 8x8 kernels are found in the small table instead.
  expect_slots(
      k.pyr_cand_win_table,
      {"empty", "empty", "pyr_cand_cost_tb_win_4x12", "pyr_cand_cost_tb_win_4x16", "empty", "empty",
       "pyr_cand_cost_tb_win_8x12", "pyr_cand_cost_tb_win_8x16", "pyr_cand_cost_lr_win_12x4",
       "pyr_cand_cost_lr_win_12x8", "pyr_cand_cost_quad_win_12x12", "pyr_cand_cost_quad_win_12x16",
       "pyr_cand_cost_lr_win_16x4", "pyr_cand_cost_lr_win_16x8", "pyr_cand_cost_quad_win_16x12",
       "pyr_cand_cost_quad_win_16x16"});
  // The small table does not repeat the larger one: 8x8 is the quad kernel here but the plain
  // `pyr_cand_cost_8x8` there, so the choice of table decides which kernel runs.
  expect_slots(k.pyr_cand_small_table, {"pyr_cand_cost_4x4_small", "pyr_cand_cost_lr_8x4",
                                        "pyr_cand_cost_tb_4x8", "pyr_cand_cost_quad_8x8"});
  expect_slots(k.pyr_cand_small_win_table,
               {"empty", "pyr_cand_cost_lr_win_8x4", "pyr_cand_cost_tb_win_4x8",
                "pyr_cand_cost_quad_win_8x8"});
}

TEST(MotionKernelTables, NoSlotIsNull) {
  // Four tables of 16 slots and four of 4 make 80. The size check proves the struct is nothing but
  // pointers, which is what lets the copy below read it as one flat array; adding a table stops
  // the build here.
  static_assert(sizeof(motion_kernel_tables) == 80 * sizeof(pyramid_kernel));
  pyramid_kernel slots[80];
  std::memcpy(slots, &motion_kernels, sizeof slots);
  for (int i = 0; i < 80; ++i) EXPECT_NE(slots[i], nullptr) << i;
}

TEST(MotionKernelTables, IndexFormulas) {
  struct index_case {
    int (*index)(int, int);
    int w, h, slot;
  };
  // For the by-4 table, 16x12 is (16/4 - 1) * 4 + (12/4 - 1) = 14; the by-8 table does the same in
  // steps of 8. For the small table, 4x8 is 0 + 2 * 1 = 2.
  const index_case cases[] = {
      {small_table_index, 4, 4, 0},  {small_table_index, 8, 4, 1},  {small_table_index, 4, 8, 2},
      {small_table_index, 8, 8, 3},  {mid_table_index, 16, 8, 1},   {mid_table_index, 8, 16, 2},
      {mid_table_index, 16, 16, 3},  {by4_table_index, 4, 16, 3},   {by4_table_index, 12, 4, 8},
      {by4_table_index, 16, 12, 14}, {by4_table_index, 16, 16, 15}, {by8_table_index, 8, 32, 3},
      {by8_table_index, 24, 16, 9},  {by8_table_index, 32, 24, 14}, {by8_table_index, 32, 32, 15},
  };
  for (const index_case& c : cases) EXPECT_EQ(c.index(c.w, c.h), c.slot) << c.w << "x" << c.h;
}

TEST(MotionKernelTablesDeathTest, AnEmptySlotAssertsInDebugBuilds) {
  pyramid_search_context c{};
  // Slot 0 is the 4x4 block. With assertions compiled out the macro simply runs the call, so the
  // placeholder also has to return normally from a zeroed context.
  EXPECT_DEBUG_DEATH(motion_kernels.pyr_cand_win_table[0](&c), "empty kernel slot");
}

// --- Operations between frames ------------------------------------------------

TEST(MotionAnalysisSettings, ReachTheThreadsContextsOnly) {
  analysis_rig r(176, 112, 3, 1);
  // Made-up addresses that are only copied and compared, never dereferenced. They are set in
  // context 0 alone, before the call that spreads them.
  r[0].link.weight8_map = reinterpret_cast<uint16_t*>(0x1000);
  r[0].link.analysis_maps[5] = reinterpret_cast<uint32_t*>(0x2000);
  replicate_motion_settings(r.ctx.get());
  set_motion_quant_scaling(r.ctx.get(), 77);
  // Only the address of this array matters: it is compared as a pointer and never used as a
  // prediction context.
  int pred[4];
  link_prediction_contexts(r.ctx.get(), reinterpret_cast<pred_context*>(pred));
  // The rig has three threads, so context 3 is the first beyond the thread count and must keep its
  // empty values.
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    const bool inside = t < 3;
    EXPECT_EQ(r[t].link.weight8_map, inside ? r[0].link.weight8_map : nullptr);
    EXPECT_EQ(r[t].link.analysis_maps[5], inside ? r[0].link.analysis_maps[5] : nullptr);
    EXPECT_EQ(r[t].block_search.quant_scaling, inside ? 77u : 0u);
    EXPECT_EQ(static_cast<void*>(r[t].prediction_contexts), inside ? pred : nullptr);
  }
  EXPECT_EQ(get_motion_analysis(r.ctx.get()), r.ctx.get());
}

TEST(MotionAnalysisSettings, KeyIntervalRestartsTheCountdownOfContextZero) {
  analysis_rig r(176, 112, 2, 1);
  // The costs get nonzero values so that a restart which also cleared them would be caught.
  r[0].avg_inter_cost = 11;
  r[0].avg_intra_cost = 12;
  r[0].intra_countdown = 3;
  set_keyint_countdown(r.ctx.get(), 304);
  EXPECT_EQ(r[0].intra_countdown, 304);
  EXPECT_EQ(r[0].key_interval, 304);
  EXPECT_EQ(read_intra_countdown(r.ctx.get()), 304);
  EXPECT_EQ(r[0].avg_inter_cost, 11u);
  EXPECT_EQ(r[0].avg_intra_cost, 12u);
  // Changing the interval reaches context 0 only; unlike the settings above, it is not passed on
  // to the threads.
  EXPECT_EQ(r[1].intra_countdown, 0);
  EXPECT_EQ(r[1].key_interval, 0);
}

TEST(MotionAnalysisFields, SwapsExchangeBothPairsAndKeepTheThreadsInStep) {
  // Every context up to `max_threads` needs valid pairs, because the loops at the end swap and
  // follow the pointers of all of them.
  analysis_rig r(1024, 1024, 32, 1);
  motion_analysis_context* c = r.ctx.get();
  const block_maps_layout* current_layout = c[0].layout_pair[0];
  motion_field* current = c[0].field_pair[0];
  EXPECT_EQ(get_prediction_motion_field(c), &c[0].layouts[0]);
  // This getter returns the pair itself, so its caller sees a swap through the same pointer. The
  // prediction getter returns the current layout and has to be called again after a swap.
  EXPECT_EQ(get_coding_motion_field(c), c[0].field_pair);
  swap_analysis_motion_fields(c);
  EXPECT_EQ(c[0].layout_pair[1], current_layout);
  EXPECT_EQ(c[0].field_pair[1], current);
  EXPECT_EQ(get_prediction_motion_field(c), &c[0].layouts[1]);
  EXPECT_EQ(c[0].field_pair[0], &c[0].fields[1]);
  swap_analysis_motion_fields(c);
  EXPECT_EQ(c[0].layout_pair[0], current_layout);
  EXPECT_EQ(c[0].field_pair[0], current);
  // Every inter frame swaps every thread's own pair once: all stay equal.
  for (int frame = 0; frame < 5; ++frame) {
    // The pairs are private to each context although the fields are shared. A thread that missed
    // one swap would go on using the other field as its current one.
    for (int t = 0; t < max_threads; ++t) swap_analysis_motion_fields(&c[t]);
    for (int t = 0; t < max_threads; ++t) {
      ASSERT_EQ(c[t].layout_pair[0], c[0].layout_pair[0]) << t;
      ASSERT_EQ(c[t].layout_pair[1], c[0].layout_pair[1]) << t;
      ASSERT_EQ(c[t].field_pair[0], c[0].field_pair[0]) << t;
      ASSERT_EQ(c[t].field_pair[1], c[0].field_pair[1]) << t;
      // The current layout is the current field's maps.
      ASSERT_EQ(c[t].layout_pair[0]->vector_map, c[t].field_pair[0]->maps.vector_map);
    }
  }
}

}  // namespace
