/*
 * Checks the per-run analysis contexts by recomputing, with plain arithmetic, the pointers,
 * pitches and flags that the production helpers store in them. Each test lays out an analysis for
 * a picture size and thread count, takes one context per thread and compares its three planes with
 * the expected values. Two row origins run through the tests: a run's own value and difference
 * planes count rows from the run's first row, while type maps, reference planes, pyramids and
 * energy maps count from the top of the picture. Where level-0 reference positions are checked,
 * the frame planes are bound before a macroblock is positioned, since those positions build on the
 * bound planes.
 */
#include "analysis/analysis_levels.h"
#include "analysis/lowband_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/block_select.h"
#include "core/geometry.h"
#include "entropy/node_coders.h"
#include "pattern/block_patterns.h"
#include "tests/analysis/analysis_fixture.h"
#include "transform/cell_kernels.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;

int levels_of(int plane) { return plane == plane_luma ? luma_levels : chroma_levels; }
// This is the side of a macroblock at level 0. Shifting it right by the level gives the side
// there, so a luma macroblock spans 16 >> 2 = 4 samples at level 2 and a chroma one 8 >> 2 = 2.
int mb_samples_of(int plane) { return plane == plane_luma ? 16 : 8; }

// The frame buffer a thread binds before it decides: three level-0 planes of
// the picture with their borders.
struct frame_buffer_planes {
  // The vectors own the samples and record holds bare pointers into them, so this object must
  // outlive every use of a bound context. A copy would still point into the vectors of the object
  // it was copied from.
  std::vector<int16_t> store[3];
  frame_planes record{};
  frame_buffer_planes(int32_t w, int32_t h) {
    for (int plane = 0; plane < 3; ++plane) {
      const int chroma = plane != plane_luma;
      store[plane].assign(static_cast<size_t>(level_plane_size(w, h, 0, chroma)), 0);
      // The stored pointer addresses picture sample (0, 0), not the start of the allocation, so
      // that border samples are reached with negative offsets. Only level 0 is filled in; the
      // tests take the coarser reference levels from prediction_pyramid.
      record.planes[plane][0] = store[plane].data() + level_origin_offset(w, 0, chroma);
    }
  }
};

// Width and height must be multiples of 16, because the tests derive the macroblock columns as
// width / 16 and expect no partial macroblock. For example 176x112 gives 11 columns and 7 rows.
struct picture_case {
  int32_t width, height, threads;
};
// Runs that start at column 0, mid-row and (80x96 on three threads, runs of
// 10) a row after the previous run's row end; widths with pitch remainders.
constexpr picture_case pictures[] = {
    {64, 48, 1}, {80, 96, 3}, {176, 112, 3}, {160, 112, 2}, {208, 64, 2}, {1920, 96, 3},
};

// The geometry fields the coders' initialisers write equal the analysis's for
// the same width; the picture-origin families (type maps, reference levels
// 1..3) start where the coders' start for the same bases and macroblock.
TEST(AnalysisLevels, GeometryAndStartsEqualTheCoderInitialisers) {
  for (const picture_case& pc : pictures) {
    laid_out_analysis a(pc.width, pc.height, pc.threads, 0);
    for (int t = 0; t < pc.threads; ++t) {
      const frame_analysis_context& c = a.context(t);
      for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(::testing::Message()
                     << pc.width << "x" << pc.height << " t" << t << " p" << plane);
        const plane_analysis_context& p = c.planes[plane];
        const mb_level_context& lc = p.level_context;
        const int chroma = plane != plane_luma;
        // The coders' initialiser on the same shared bases (the own planes
        // stand in for picture-origin value and difference planes).
        mb_level_context ref{};
        int16_t* refs[4] = {p.own_value[0], p.prediction_pyramid[1], p.prediction_pyramid[2],
                            p.prediction_pyramid[3]};
        uint16_t* maps[4] = {p.type_map[0], p.type_map[1], p.type_map[2], p.type_map[3]};
        if (chroma) {
          init_chroma_level_context(&ref, p.own_diff, pc.width, p.own_value, refs, maps,
                                    c.run_start_col, c.run_start_row, pc.width / 16);
        } else {
          init_luma_level_context(&ref, p.own_diff, pc.width, p.own_value, refs, maps,
                                  c.run_start_col, c.run_start_row, pc.width / 16);
        }
        // The geometry arrays are compared whole, so entries beyond the levels this plane uses
        // have to agree as well. Starting ref from zero keeps that comparison well defined.
        EXPECT_EQ(std::memcmp(lc.pitch, ref.pitch, sizeof(ref.pitch)), 0);
        EXPECT_EQ(std::memcmp(lc.ref_pitch, ref.ref_pitch, sizeof(ref.ref_pitch)), 0);
        EXPECT_EQ(std::memcmp(lc.pitch_bytes, ref.pitch_bytes, sizeof(ref.pitch_bytes)), 0);
        EXPECT_EQ(std::memcmp(lc.entry_stride, ref.entry_stride, sizeof(ref.entry_stride)), 0);
        EXPECT_EQ(
            std::memcmp(lc.entry_row_offset, ref.entry_row_offset, sizeof(ref.entry_row_offset)),
            0);
        EXPECT_EQ(std::memcmp(lc.row_offset, ref.row_offset, sizeof(ref.row_offset)), 0);
        EXPECT_EQ(std::memcmp(lc.ref_row_offset, ref.ref_row_offset, sizeof(ref.ref_row_offset)),
                  0);
        // Geometry reaches the level where a macroblock shrinks to one sample: 16 >> 4 for luma
        // and 8 >> 3 for chroma, hence five and four levels.
        for (int l = 0; l < (chroma ? 4 : 5); ++l) {
          EXPECT_EQ(lc.level_width[l], level_width(pc.width, static_cast<uint32_t>(l), chroma))
              << l;
          EXPECT_EQ(lc.pitch[l], level_pitch(pc.width, static_cast<uint32_t>(l), chroma)) << l;
        }
        EXPECT_EQ(lc.start_mb_x, c.run_start_col);
        EXPECT_EQ(lc.start_mb_y, c.run_start_row);
        EXPECT_EQ(lc.mbs_per_row, static_cast<uint32_t>(pc.width / 16));
        const int step0 = mb_samples_of(plane);
        for (int l = 0; l < levels_of(plane); ++l) {
          const int step = step0 >> l;
          EXPECT_EQ(lc.start_type_map[l], ref.start_type_map[l]) << l;
          if (l > 0) {
            EXPECT_EQ(lc.start_ref[l], ref.start_ref[l]) << l;
          } else {
            // No frame has been bound to this context yet, so a non-null pointer here would mean
            // the initialiser had taken a reference plane from somewhere else.
            EXPECT_EQ(lc.start_ref[0], nullptr);  // bound with the frame
          }
          // The own planes: row 0, the run's column.
          EXPECT_EQ(lc.start_value[l], p.own_value[l] + c.run_start_col * step) << l;
          EXPECT_EQ(lc.start_diff[l], p.own_diff[l] + c.run_start_col * step) << l;
        }
        if (chroma) {
          // The three chroma block pointers alias one scratch cell, so a value written through one
          // of them is seen through the other two.
          EXPECT_EQ(lc.block_value3, lc.scratch_cell);
          EXPECT_EQ(lc.block_diff3, lc.scratch_cell);
          EXPECT_EQ(lc.block_ref3, lc.scratch_cell);
        }
        EXPECT_EQ(lc.active_coder, nullptr);
      }
    }
  }
}

// A dirtied context comes out of the initialiser with the working fields
// cleared, no coder and the kernel sets of its choice.
TEST(AnalysisLevels, InitClearsWorkingFieldsAndSetsKernelSets) {
  for (kernel_set kernels : {kernel_set::simd, kernel_set::portable}) {
    laid_out_analysis a(176, 112, 3, 1, kernels);
    for (int t = 0; t < 3; ++t) {
      frame_analysis_context& c = a.context(t);
      for (plane_analysis_context& p : c.planes) {
        mb_level_context& lc = p.level_context;
        // Every field set here gets a value different from what the initialiser should leave, so a
        // field it forgets to write shows up in the checks that follow.
        lc.block_quant = 31;
        // The address serves merely as a non-null value that has to be gone afterwards; nothing in
        // the test calls through it.
        lc.active_coder = reinterpret_cast<plane_coder*>(&lc);
        // Filling by bytes makes each 16-bit entry 0x5A5A, which cannot be mistaken for a cleared
        // one.
        std::memset(lc.node_params, 0x5A, sizeof(lc.node_params));
        lc.node_bits = 77;
        std::memset(lc.node_grid, 0x5A, sizeof(lc.node_grid));
        lc.node_targets = lc.node_params;
        lc.value_activity = -9;
        lc.node_code = 0x41;
        lc.block_value3 = lc.block_diff3 = lc.block_ref3 = nullptr;
        lc.pattern_set = nullptr;
        p.cell_kernels = nullptr;
        p.lowband = nullptr;
        p.node_coder = nullptr;
      }
      // The call receives no kernel set, so the choice made when the analysis was laid out has to
      // survive in the context and be picked up again from there.
      init_analysis_level_contexts(&c);
      for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(::testing::Message() << "t" << t << " p" << plane);
        const plane_analysis_context& p = c.planes[plane];
        const mb_level_context& lc = p.level_context;
        EXPECT_EQ(lc.block_quant, 0u);
        EXPECT_EQ(lc.active_coder, nullptr);
        for (int16_t v : lc.node_params) EXPECT_EQ(v, 0);
        for (int16_t v : lc.node_grid) EXPECT_EQ(v, 0);
        EXPECT_EQ(lc.node_bits, 0u);
        EXPECT_EQ(lc.node_targets, nullptr);
        EXPECT_EQ(lc.value_activity, 0);
        EXPECT_EQ(lc.node_code, 0u);
        if (plane != plane_luma) {
          EXPECT_EQ(lc.block_value3, lc.scratch_cell);
        }
        EXPECT_EQ(lc.pattern_set,
                  init_block_pattern_tables(kernels == kernel_set::simd ? selector_simd : 3));
        // The expected cell kernel table is the same for both kernel sets; the pattern tables and
        // the low-band kernels are what follow the choice.
        EXPECT_EQ(p.cell_kernels, init_cell_kernel_tables(1));
        EXPECT_EQ(p.lowband, lowband_kernels_for(kernels));
        EXPECT_EQ(p.node_coder, &encode_node);
      }
    }
  }
}

// Binding the frame re-points reference level 0 at the run's first
// macroblock of the frame's planes, by position; a null plane keeps it.
TEST(AnalysisLevels, FrameBufferPlanesBindReferenceLevelZero) {
  laid_out_analysis a(176, 112, 3, 0);
  frame_buffer_planes frame(176, 112);
  for (int t = 0; t < 3; ++t) {
    frame_analysis_context& c = a.context(t);
    // The reference pointers are saved before binding so that levels 1 to 3 can be shown to stay
    // as they were when level 0 is replaced.
    int16_t* before[3][4];
    for (int plane = 0; plane < 3; ++plane)
      std::memcpy(before[plane], c.planes[plane].level_context.start_ref, sizeof(before[plane]));
    set_frame_buffer_planes(&c, &frame.record);
    for (int plane = 0; plane < 3; ++plane) {
      const mb_level_context& lc = c.planes[plane].level_context;
      const int step = mb_samples_of(plane);
      // The frame planes have the picture's origin, so the run's row counts here, unlike in the
      // run's own planes. For a luma run from (5, 3) the offset is 48 lines plus 80 samples. The
      // row is widened first so that the product is formed in pointer-sized signed arithmetic.
      EXPECT_EQ(lc.start_ref[0], frame.record.planes[plane][0] +
                                     static_cast<ptrdiff_t>(c.run_start_row) * step * lc.pitch[0] +
                                     c.run_start_col * step)
          << t << " " << plane;
      for (int l = 1; l < 4; ++l) EXPECT_EQ(lc.start_ref[l], before[plane][l]) << l;
    }
    // A record without planes is bound over a context that already has some, and the earlier
    // level-0 pointer must remain in place.
    frame_planes none{};
    int16_t* bound = c.planes[plane_cb].level_context.start_ref[0];
    set_frame_buffer_planes(&c, &none);
    EXPECT_EQ(c.planes[plane_cb].level_context.start_ref[0], bound);
  }
}

// The Part's example: ten macroblocks a row, a run from (5, 3); and every
// macroblock of every run against the rule that nothing before the run
// counts.
TEST(AnalysisLevels, NeighbourFlagsStopAtTheRunStart) {
  // 160x112 holds 10 * 7 = 70 macroblocks, so two threads take 35 each and the second run starts
  // at index 35, which is column 5 of row 3. The two assertions guard this, because the table
  // below holds for that start only.
  laid_out_analysis worked(160, 112, 2, 0);
  frame_analysis_context& c1 = worked.context(1);
  ASSERT_EQ(c1.run_start_col, 5u);
  ASSERT_EQ(c1.run_start_row, 3u);
  // The flags add 1 for left, 2 for above, 4 for above left and 8 for above right. At (4, 4) the
  // macroblock above has index 34, just before the run, but the one above right has index 35 and
  // counts, giving 1 + 8 = 9. At (9, 4) there is no column 10, so above right drops out and 7
  // remains.
  const struct {
    int32_t x, y;
    uint32_t flags;
  } rows[] = {{5, 3, 0}, {6, 3, 1}, {0, 4, 0}, {4, 4, 9}, {5, 4, 11}, {6, 4, 15}, {9, 4, 7}};
  for (int plane = 0; plane < 3; ++plane) {
    mb_level_context* lc = &c1.planes[plane].level_context;
    for (const auto& r : rows) {
      compute_mb_neighbour_flags(lc, r.x, r.y);
      EXPECT_EQ(lc->mb_neighbours, r.flags) << plane << " (" << r.x << ", " << r.y << ")";
    }
  }
  for (const picture_case& pc : pictures) {
    laid_out_analysis a(pc.width, pc.height, pc.threads, 0);
    const int64_t cols = pc.width / 16;
    for (int t = 0; t < pc.threads; ++t) {
      frame_analysis_context& c = a.context(t);
      // Macroblocks are numbered in raster order, so a run is one contiguous index range and
      // membership of a neighbour reduces to comparing its index with the first.
      const int64_t first = int64_t{c.run_start_row} * cols + c.run_start_col;
      for (int64_t i = first; i < first + c.run_mb_count; ++i) {
        const int64_t x = i % cols, y = i / cols;
        // The column test is needed besides the index test. From (0, 4) in the example above, the
        // left neighbour would compute to index 39, which is past 35, although it is really the
        // end of the previous row. No upper bound is needed, since all four neighbours come
        // earlier in raster order than the macroblock itself.
        const auto seen = [&](int64_t dx, int64_t dy) {
          const int64_t nx = x + dx, ny = y + dy;
          return nx >= 0 && nx < cols && ny >= 0 && ny * cols + nx >= first;
        };
        const uint32_t expected = (seen(-1, 0) ? nb_left : 0) | (seen(0, -1) ? nb_above : 0) |
                                  (seen(-1, -1) ? nb_above_left : 0) |
                                  (seen(1, -1) ? nb_above_right : 0);
        for (plane_analysis_context& p : c.planes) {
          compute_mb_neighbour_flags(&p.level_context, static_cast<int32_t>(x),
                                     static_cast<int32_t>(y));
          ASSERT_EQ(p.level_context.mb_neighbours, expected)
              << pc.width << " t" << t << " mb " << i;
        }
      }
    }
  }
}

// The grid (a luma level) each positioned map lies on, luma and chroma (0:
// none), written out independently of the layout's table.
struct map_case {
  // Member pointers let one table drive both sides of the check: the map's base in the plane
  // context and its positioned counterpart in at_mb.
  uint32_t* plane_analysis_context::*base;
  uint32_t* mb_positions::*at;
  // On grid g a macroblock covers 16 >> g entries each way and a row holds width >> g entries.
  // Grid 4 therefore means one entry per macroblock.
  int luma_grid, chroma_grid;
};
// The macro relies on a map having the same member name in both structures; a map named
// differently in one of them would need its row written out by hand.
#define MAP_CASE(name, l, c) \
  map_case { &plane_analysis_context::name, &mb_positions::name, l, c }
// Chroma planes are half as wide and high, so a map mostly sits one grid coarser there: energy_l1
// has 8x8 entries per macroblock for luma and 4x4 for chroma. The two sums keep one entry per
// macroblock in both, and maps already at grid 4 for a single luma level have no chroma form.
const map_case map_cases[] = {
    MAP_CASE(energy_l1, 1, 2),
    MAP_CASE(energy_l2, 2, 3),
    MAP_CASE(energy_l3, 3, 4),
    MAP_CASE(energy_l4, 4, 0),
    MAP_CASE(energy_l1_at_l2, 2, 3),
    MAP_CASE(energy_l1_at_l3, 3, 4),
    MAP_CASE(energy_l2_at_l3, 3, 4),
    MAP_CASE(energy_l1_at_l4, 4, 0),
    MAP_CASE(energy_l2_at_l4, 4, 0),
    MAP_CASE(energy_l3_at_l4, 4, 0),
    MAP_CASE(energy_sum, 4, 4),
    MAP_CASE(mb_weight, 4, 0),
    MAP_CASE(residual_energy_l1, 1, 2),
    MAP_CASE(residual_energy_l2, 2, 3),
    MAP_CASE(residual_energy_l3, 3, 4),
    MAP_CASE(residual_energy_l4, 4, 0),
    MAP_CASE(residual_energy_l1_at_l2, 2, 3),
    MAP_CASE(residual_energy_l1_at_l3, 3, 4),
    MAP_CASE(residual_energy_l2_at_l3, 3, 4),
    MAP_CASE(residual_energy_l1_at_l4, 4, 0),
    MAP_CASE(residual_energy_l2_at_l4, 4, 0),
    MAP_CASE(residual_energy_l3_at_l4, 4, 0),
    MAP_CASE(residual_energy_sum, 4, 4),
    MAP_CASE(residual_weight_4x4, 2, 3),
    MAP_CASE(residual_weight_8x8, 3, 4),
    MAP_CASE(residual_weight_16x16, 4, 0),
};
#undef MAP_CASE

// Macroblocks of each run worth looking at: its first, the end of its first
// row, one inside, its last (for the last run the picture's last).
std::vector<std::pair<uint32_t, uint32_t>> probe_mbs(const frame_analysis_context& c,
                                                     int32_t cols) {
  const int64_t first = int64_t{c.run_start_row} * cols + c.run_start_col;
  // The run must hold at least one macroblock, otherwise last would fall before first.
  const int64_t last = first + c.run_mb_count - 1;
  std::vector<std::pair<uint32_t, uint32_t>> mbs;
  // The minimum covers a run that ends inside its first row. For the run of indices 35 to 69 in
  // ten columns the probes are 35, 39, 52 and 69, that is (5, 3), (9, 3), (2, 5) and (9, 6). Short
  // runs may yield the same macroblock twice, which only repeats a check.
  for (int64_t i :
       {first, std::min(last, first + (cols - 1 - c.run_start_col)), (first + last) / 2, last}) {
    mbs.emplace_back(static_cast<uint32_t>(i % cols), static_cast<uint32_t>(i / cols));
  }
  return mbs;
}

// Positions a context at each probed macroblock and rebuilds every resulting pointer from base,
// row, column and stride. Because the probes jump about within the run, the result must depend on
// the coordinates given and not on the macroblock visited before.
TEST(AnalysisLevels, PositionsEqualAPlainComputation) {
  for (const picture_case& pc : pictures) {
    laid_out_analysis a(pc.width, pc.height, pc.threads, 0);
    frame_buffer_planes frame(pc.width, pc.height);
    const int32_t w = pc.width, cols = w / 16;
    for (int t = 0; t < pc.threads; ++t) {
      frame_analysis_context& c = a.context(t);
      // Binding has to come before positioning, as the level-0 reference position is expected
      // inside the frame's planes.
      set_frame_buffer_planes(&c, &frame.record);
      for (auto [mx, my] : probe_mbs(c, cols)) {
        for (int plane = 0; plane < 3; ++plane) {
          SCOPED_TRACE(::testing::Message() << w << "x" << pc.height << " t" << t << " p" << plane
                                            << " mb (" << mx << ", " << my << ")");
          set_mb_positions(&c, plane, mx, my);
          const plane_analysis_context& p = c.planes[plane];
          const mb_level_context& lc = p.level_context;
          const int chroma = plane != plane_luma;
          // own_y is the row within the run. For a run starting in row 3, macroblock row 4 lies 16
          // lines into the own luma plane but 64 lines into the reference plane.
          const ptrdiff_t x = mx, y = my, own_y = y - c.run_start_row;
          for (int l = 0; l < levels_of(plane); ++l) {
            // A type map has one entry for each 2x2 samples of its level, so a luma macroblock has
            // 8x8 entries at level 0.
            const ptrdiff_t step = mb_samples_of(plane) >> l, entries = step / 2;
            const ptrdiff_t pitch = level_pitch(w, static_cast<uint32_t>(l), chroma);
            // The extra shift for chroma accounts for its half width: at width 176 a level-0 map
            // row has 88 entries for luma and 44 for chroma.
            const ptrdiff_t stride = w >> (l + 1 + chroma);
            EXPECT_EQ(lc.mb_type_map[l], p.type_map[l] + y * entries * stride + x * entries);
            EXPECT_EQ(lc.mb_value[l], p.own_value[l] + own_y * step * pitch + x * step);
            EXPECT_EQ(lc.mb_diff[l], p.own_diff[l] + own_y * step * pitch + x * step);
            int16_t* ref_base = l == 0 ? frame.record.planes[plane][0] : p.prediction_pyramid[l];
            EXPECT_EQ(lc.mb_ref[l], ref_base + y * step * pitch + x * step) << l;
          }
          EXPECT_EQ(p.at_mb.col, mx);
          EXPECT_EQ(p.at_mb.row, my);
          for (int k = 0; k < (chroma ? 4 : 5); ++k) {
            const ptrdiff_t step = mb_samples_of(plane) >> k;
            const ptrdiff_t pitch = level_pitch(w, static_cast<uint32_t>(k), chroma);
            const ptrdiff_t offset = y * step * pitch + x * step;
            // Level 0 of the source is left out because no source picture is bound in this test;
            // its position is expected to be null instead.
            if (k > 0) {
              EXPECT_EQ(p.at_mb.source_pyramid[k], p.source_pyramid[k] + offset) << k;
            }
            EXPECT_EQ(p.at_mb.residual_pyramid[k], p.residual_pyramid[k] + offset) << k;
          }
          EXPECT_EQ(p.at_mb.source_pyramid[0], nullptr);  // no source bound yet
          for (const map_case& m : map_cases) {
            const int grid = chroma ? m.chroma_grid : m.luma_grid;
            // A map the plane lacks must have a null base. Its position is not examined, since
            // there is no base to measure it from.
            if (grid == 0) {
              EXPECT_EQ(p.*m.base, nullptr);
              continue;
            }
            // At width 176 on grid 2 the span is 4 and the stride 44, so macroblock (3, 2) starts
            // at entry 2 * 4 * 44 + 3 * 4 = 364.
            const ptrdiff_t span = 16 >> grid;
            EXPECT_EQ(p.at_mb.*m.at, p.*m.base + y * span * (w >> grid) + x * span) << grid;
          }
          for (int k = 0; k < 3; ++k) {
            // The brightness maps belong to the frame context and lie on luma grids 2 to 4, so the
            // same offsets are expected whichever plane is being positioned.
            const ptrdiff_t span = 4 >> k, offset = y * span * (w >> (k + 2)) + x * span;
            EXPECT_EQ(p.at_mb.brightness_weight[k], c.brightness_weight[k] + offset);
            EXPECT_EQ(p.at_mb.brightness_weight_inv[k], c.brightness_weight_inv[k] + offset);
          }
          if (!chroma) {
            for (int k = 0; k < 3; ++k) {
              const ptrdiff_t span = 4 >> k, offset = y * span * (w >> (k + 2)) + x * span;
              // The luma context carries pointers into the chroma type maps, Cr as a and Cb as b.
              // They see the unsigned entries as signed 16-bit values, and the offset is that of
              // the same macroblock on the chroma grid.
              EXPECT_EQ(lc.dc_plane_a[k],
                        reinterpret_cast<int16_t*>(c.planes[plane_cr].type_map[k] + offset));
              EXPECT_EQ(lc.dc_plane_b[k],
                        reinterpret_cast<int16_t*>(c.planes[plane_cb].type_map[k] + offset));
            }
          }
        }
      }
    }
  }
}

// Each flat writer, through the luma context positioned by the helper,
// writes exactly the co-located entries of both chroma type maps (spare row
// included in the canaries).
TEST(AnalysisLevels, FlatWritersReachTheColocatedChromaEntries) {
  constexpr uint16_t canary = 0xCAFE;
  constexpr int16_t mark = 8;
  struct writer_case {
    const char* name;
    // The lambdas capture nothing, which is what lets them convert to a plain function pointer;
    // mark can still be used inside them because it is a compile-time constant.
    void (*write)(mb_level_context*);
    struct {
      // A width and height of 0 say that the writer must leave that level untouched.
      int x, y, w, h;  // chroma entries of level k inside the macroblock
    } at[3];
  };
  // A luma node position turns into a chroma entry of level k by halving it k + 1 times. The 2x2
  // node at (4, 0) lands on (2, 0) at level 0 and (1, 0) at level 1, and the level-2 node at (4,
  // 4) lands on (1, 1) at level 1.
  const writer_case writers[] = {
      {"2x2 node (4, 0)",
       [](mb_level_context* lc) { put_flat_2x2_node(lc, 4, 0, mark); },
       {{2, 0, 2, 2}, {1, 0, 1, 1}, {0, 0, 0, 0}}},
      {"2x2 node (0, 4)",
       [](mb_level_context* lc) { put_flat_2x2_node(lc, 0, 4, mark); },
       {{0, 2, 2, 2}, {0, 1, 1, 1}, {0, 0, 0, 0}}},
      {"4x4 block",
       [](mb_level_context* lc) { put_flat_4x4_block(lc, mark); },
       {{0, 0, 4, 4}, {0, 0, 2, 2}, {0, 0, 1, 1}}},
      {"node l1 (6, 2)",
       [](mb_level_context* lc) { put_flat_node_l1(lc, 6, 2, mark); },
       {{3, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
      {"node l2 (4, 4)",
       [](mb_level_context* lc) { put_flat_node_l2(lc, 4, 4, mark); },
       {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}}},
      {"top dc",
       [](mb_level_context* lc) { put_flat_top_dc(lc, mark); },
       {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 1}}},
  };
  for (const picture_case& pc : {pictures[1], pictures[2]}) {
    laid_out_analysis a(pc.width, pc.height, pc.threads, 0);
    frame_buffer_planes frame(pc.width, pc.height);
    const int32_t cols = pc.width / 16;
    for (int t = 0; t < pc.threads; ++t) {
      frame_analysis_context& c = a.context(t);
      set_frame_buffer_planes(&c, &frame.record);
      for (auto [mx, my] : probe_mbs(c, cols)) {
        for (const writer_case& wc : writers) {
          SCOPED_TRACE(::testing::Message()
                       << pc.width << " t" << t << " mb (" << mx << ", " << my << ") " << wc.name);
          for (int plane : {plane_cr, plane_cb}) {
            for (int k = 0; k < 3; ++k) {
              const int64_t stride = pc.width >> (k + 2), rows = pc.height >> (k + 2);
              uint16_t* map = c.planes[plane].type_map[k];
              // Both chroma maps are refilled for each writer, because marks left by the previous
              // one would count as stray writes. The fill begins one row before the map so that a
              // write above the picture is caught too.
              std::fill(map - stride, map + stride * rows, canary);
            }
          }
          // Only the luma plane is positioned: the writers have to reach chroma through the
          // pointers held in the luma context.
          set_mb_positions(&c, plane_luma, mx, my);
          wc.write(&c.planes[plane_luma].level_context);
          for (int plane : {plane_cr, plane_cb}) {
            for (int k = 0; k < 3; ++k) {
              const int64_t stride = pc.width >> (k + 2), rows = pc.height >> (k + 2);
              const int64_t span = 4 >> k;
              const uint16_t* map = c.planes[plane].type_map[k];
              int64_t marked = 0;
              for (int64_t i = -stride; i < stride * rows; ++i) {
                // Adding one stride keeps the division and remainder non-negative in the spare
                // row. With a stride of 20, index -1 becomes column 19 of row -1.
                const int64_t ex = (i + stride) % stride, ey = (i + stride) / stride - 1;
                // Coordinates are taken relative to the macroblock, so entries of other
                // macroblocks fall outside the rectangle and must still hold the canary.
                const int64_t rx = ex - mx * span, ry = ey - my * span;
                const bool inside = rx >= wc.at[k].x && rx < wc.at[k].x + wc.at[k].w &&
                                    ry >= wc.at[k].y && ry < wc.at[k].y + wc.at[k].h;
                marked += inside;
                ASSERT_EQ(map[i], inside ? mark : canary)
                    << "plane " << plane << " level " << k << " entry (" << ex << ", " << ey << ")";
              }
              // The count shows that the whole expected rectangle was met during the scan. Without
              // it, a rectangle lying partly outside the map would pass with some of its marks
              // unchecked.
              EXPECT_EQ(marked, int64_t{wc.at[k].w} * wc.at[k].h);
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vuk
