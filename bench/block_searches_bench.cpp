// Block-search benchmark: each of the twelve per-size drivers over every
// block of its shape in a 1920x1080 picture (coded 1920x1088), with the
// preparation of each parent, against one reference and against three
// (lists {0} and {0, 1, 2}); the source is reference 0 moved by a known
// vector, the start vectors lie half a sample off it. me_mode 2, 4 and 6,
// luma alone and with chroma; microseconds per searched block, one thread.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench.h"
#include "motion/block_searches.h"
#include "tests/motion/block_search_rig.h"

namespace vuk::bench {

namespace {

using namespace testing_rig;

constexpr int32_t width = 1920, height = 1088;
constexpr int16_t shift_x = 13, shift_y = -6;  // quarter samples

using square_driver = uint32_t (*)(motion_analysis_context*, int32_t, int32_t, int32_t, int32_t,
                                   int32_t, block_ref_list*, uint32_t*);
using half_driver = void (*)(motion_analysis_context*, int32_t, int32_t, int32_t);

struct member_bench {
  const char* name;
  int32_t side;
  bool top_bottom;       // halves: the cut runs across
  square_driver square;  // the square shapes but 4x4
  half_driver half;      // the half shapes
};

const member_bench members[] = {
    {"32x32", 64, false, search_motion_32x32, nullptr},
    {"16x16", 32, false, search_motion_16x16, nullptr},
    {"8x8", 16, false, search_motion_8x8, nullptr},
    {"4x4", 8, false, nullptr, nullptr},
    {"64x32", 64, true, nullptr, search_motion_64x32},
    {"32x64", 64, false, nullptr, search_motion_32x64},
    {"32x16", 32, true, nullptr, search_motion_32x16},
    {"16x32", 32, false, nullptr, search_motion_16x32},
    {"16x8", 16, true, nullptr, search_motion_16x8},
    {"8x16", 16, false, nullptr, search_motion_8x16},
    {"8x4", 8, true, nullptr, search_motion_8x4},
    {"4x8", 8, false, nullptr, search_motion_4x8},
};

struct block_searches_bench {
  block_search_rig rig{width, height, 3};

  block_searches_bench() {
    // Reference k: one smooth, textured picture moved by k x (3, 2) samples.
    for (int r = 0; r < 3; ++r)
      rig.build_reference(r, [r](int plane, int y, int x) {
        const double s = plane == plane_luma ? 1.0 : 2.0;
        const double u = (x + 3 * r / s) * s, v = (y + 2 * r / s) * s;
        return static_cast<int16_t>(
            2048 + 500 * std::sin(0.11 * u + 0.05 * v) + 450 * std::sin(-0.07 * u + 0.13 * v) +
            300 * std::cos(0.31 * u - 0.23 * v) + 200 * std::sin(0.9 * u + 0.4 * v));
      });
    rig.source_from(0, shift_x, shift_y);
    rig.search().block_lambda = 300;
  }

  // Every entry at the start vector, every list of the children's grid (and
  // the 8x8 lists the 4x4 search copies) naming the references.
  void seed(const member_bench& m, int refs) {
    motion_analysis_context& c = rig.ctx();
    const motion_entry start{{shift_x + 2, shift_y - 2, 0}, {0, 0, no_candidate_cost}};
    block_ref_list list{};
    list.count = static_cast<uint8_t>(refs);
    for (int r = 0; r < refs; ++r) list.refs[r] = static_cast<uint8_t>(r);
    const int g = grid_of_side(m.side / 2);
    for (int r = 0; r < 3; ++r)
      for (int grid : {g, g + 1})
        for (int32_t i = 0; i < c.grid_cols[grid] * c.grid_rows[grid]; ++i)
          rig.entry(r, grid, i) = start;
    for (int grid : {g, g + 1})
      for (int32_t i = 0; i < c.grid_cols[grid] * c.grid_rows[grid]; ++i) rig.list(grid, i) = list;
    rig.search().ref_count = refs;
    reset_ref_index_contexts(&c);
  }

  // One pass over every parent of the member's size and every part of it
  // inside the picture; returns the blocks searched and adds the time.
  long pass(const member_bench& m, double& seconds) {
    using clock = std::chrono::steady_clock;
    motion_analysis_context& c = rig.ctx();
    const int pg = grid_of_side(m.side), g = pg - 1;
    const int32_t half = m.side / 2;
    long blocks = 0;
    uint32_t acc = 0;
    const auto t0 = clock::now();
    for (int32_t row = 0; row < c.grid_rows[pg]; ++row)
      for (int32_t col = 0; col < c.grid_cols[pg]; ++col) {
        const int32_t pw = std::min(m.side, width - m.side * col);
        const int32_t ph = std::min(m.side, height - m.side * row);
        const bool whole = pw > half && ph > half;
        if (m.half && !whole) continue;  // halves only where both cuts are inside
        rig.prepare_parent(m.side, col, row);
        const int32_t parent = rig.index(pg, col, row);
        const int32_t child0 = rig.index(g, 2 * col, 2 * row);
        if (m.half) {
          m.half(&c, 0, child0, parent);
          m.half(&c, half, child0, parent);
          blocks += 2;
          continue;
        }
        for (int32_t q = 4; q < 8; ++q) {
          const int32_t x = ((q - 4) & 1) * half, y = ((q - 4) >> 1) * half;
          if (x >= pw || y >= ph) continue;
          const int32_t own = child0 + (y != 0 ? c.grid_cols[g] : 0) + (x != 0 ? 1 : 0);
          if (m.square)
            m.square(&c, q, x, y, child0, parent, rig.field().ref_lists[g] + own, &acc);
          else
            search_motion_4x4(&c, q, x, y, child0, parent, rig.field().ref_lists[g] + child0,
                              rig.field().ref_lists[grid8] + parent, &acc);
          ++blocks;
        }
      }
    seconds += std::chrono::duration<double>(clock::now() - t0).count();
    return blocks;
  }

  double us_per_block(const member_bench& m, int refs, int32_t me_mode, bool chroma,
                      double min_seconds) {
    rig.set_mode(me_mode, true, chroma);
    long blocks = 0;
    double seconds = 0;
    do {
      seed(m, refs);
      blocks += pass(m, seconds);
    } while (seconds < min_seconds);
    return seconds * 1e6 / static_cast<double>(blocks);
  }
};

}  // namespace

// Whole-picture searches; the kernels are SIMD only: no summary rows.
std::vector<stage_row> bench_block_searches(double seconds) {
  if (probe_simd_support() != 1) return {};
  block_searches_bench b;
  std::printf(
      "\nblock searches, every block of a 1920x1080 picture, quarter samples, one thread\n");
  std::printf("%-7s %4s %19s %19s %19s\n", "shape", "refs", "me_mode 2 us/block",
              "me_mode 4 us/block", "me_mode 6 us/block");
  std::printf("%-7s %4s %9s %9s %9s %9s %9s %9s\n", "", "", "luma", "chroma", "luma", "chroma",
              "luma", "chroma");
  for (const member_bench& m : members)
    for (const int refs : {1, 3}) {
      std::printf("%-7s %4d", m.name, refs);
      for (const int32_t mode : {2, 4, 6})
        for (const bool chroma : {false, true})
          std::printf(" %9.3f", b.us_per_block(m, refs, mode, chroma, seconds));
      std::printf("\n");
      std::fflush(stdout);
    }
  return {};
}

}  // namespace vuk::bench
