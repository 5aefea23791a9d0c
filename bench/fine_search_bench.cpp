// Fine-search benchmark: fine_search_block over every 16x16 block of a
// 1920 x 1088 picture against a reference holding the same picture moved by
// a few samples, with the real distortion and rate-distortion kernels, for
// every me_mode, luma alone and with chroma; microseconds per block.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "bench.h"
#include "motion/distortion_kernels.h"
#include "motion/fine_search.h"
#include "motion/rd_kernels.h"
#include "motion/source_loaders.h"
#include "tests/motion/me_planes_rig.h"

namespace vuk::bench {

namespace {

using namespace testing_rig;

constexpr int32_t width = 1920, height = 1088;
// The source is the reference moved by this vector (quarter samples).
constexpr int32_t shift_x = 13, shift_y = -6;

struct search_bench {
  plane_fixture f{width, height, 1};
  // The 8-bit source planes, with the margin that the rate-distortion
  // kernels read around edge cells.
  static constexpr int32_t margin = 16;
  std::vector<uint8_t> memory[3];
  uint8_t* source[3];
  std::vector<int16_t> luma_tile = std::vector<int16_t>(luma_tile_stride);
  std::vector<int16_t> chroma_tile = std::vector<int16_t>(chroma_tile_stride);
  std::vector<uint16_t> weights = std::vector<uint16_t>(width * height / 16, 40);
  std::vector<motion_entry> entries;  // one per block: the parent grid
  int32_t cols = width / 16, rows = height / 16;

  search_bench() {
    std::mt19937 rng(7);
    // A smooth picture with some noise, so that the searches have a slope.
    f.fill([&](int p, int y, int x) {
      const int v = (p == 0 ? 1600 : 2048) + 600 * ((x / 9 + y / 7) % 5) + (x * 13 + y * 29) % 400 +
                    static_cast<int>(rng() % 64);
      return static_cast<int16_t>(v);
    });
    f.pad_plain();
    run_driver(f, driver::qpel);
    run_driver(f, driver::chroma);
    // The 8-bit source: the reference's phase plane of the shift.
    const frame_buffer& ref = f.ref();
    const int32_t lp = f.pitch(0), cp = f.pitch(1);
    memory[0].assign(static_cast<size_t>(lp) * (height + 2 * margin), 0);
    source[0] = memory[0].data() + margin * lp + margin;
    const uint8_t* moved =
        ref.me_luma[(shift_y & 3) * 4 + (shift_x & 3)] + (shift_y >> 2) * lp + (shift_x >> 2);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) source[0][y * lp + x] = moved[y * lp + x];
    for (int p = 1; p < 3; ++p) {
      memory[p].assign(static_cast<size_t>(cp) * (height / 2 + 2 * margin), 0);
      source[p] = memory[p].data() + margin * cp + margin / 2;
      const uint8_t* m = ref.me_chroma[p - 1][0];
      for (int y = 0; y < height / 2; ++y)
        for (int x = 0; x < width / 2; ++x) source[p][y * cp + x] = m[y * cp + x];
    }
    entries.assign(static_cast<size_t>(cols) * rows, motion_entry{});
    block_search_context& c = f.rig[0].block_search;
    for (int k = 0; k < 16; ++k) c.phase_planes[k] = ref.me_luma[k];
    for (int p = 0; p < 2; ++p)
      for (int k = 0; k < 4; ++k)
        c.phase_planes[chroma_phase_plane(p + 1, k)] = ref.me_chroma[p][k];
    c.level0_geometry = {lp, 0, cp, 0};
    c.block_source16[0] = luma_tile.data();
    c.block_source16[1] = chroma_tile.data();
    c.block_cost_kernels[cost_luma_sse] = me_sse8_luma_kernel(16, 16);
    c.block_cost_kernels[cost_chroma_sse] = me_sse8_chroma_kernel(16, 16);
    c.block_cost_kernels[cost_luma_rd] = rd_cost_kernel(16, 16, false);
    c.block_cost_kernels[cost_chroma_rd] = rd_cost_kernel(16, 16, true);
    c.quarter_width = width / 4;
    c.block_scale = 256;
    c.quant_scaling = 64;
    c.block_lambda = 300;
    c.qpel = 1;
    c.entry_grid[0] = cols;
    c.entry_grid[1] = rows;
    c.child_cols = cols;
    c.position_code = 4;
  }

  // One pass over every block; returns the blocks searched.
  long pass(int32_t me_mode, bool chroma) {
    block_search_context& c = f.rig[0].block_search;
    const int32_t lp = f.pitch(0), cp = f.pitch(1);
    for (int r = 0; r < rows; ++r)
      for (int col = 0; col < cols; ++col) {
        const int32_t x = 16 * col, y = 16 * r;
        c.block_source8[0] = source[0] + y * lp + x;
        c.block_source8[1] = source[1] + (y / 2) * cp + x / 2;
        c.block_source8[2] = source[2] + (y / 2) * cp + x / 2;
        c.rd_plane_entries[0] = weights.data() + (y / 4) * c.quarter_width + x / 4;
        c.rd_plane_entries[1] = weights.data();
        load_source_tile16(&c);
        if (chroma) load_source_chroma_tile(&c);
        c.block_origin2[0] = 2 * x;
        c.block_origin2[1] = 2 * y;
        // A reach of 8 samples around the block, as inside the picture.
        c.search_window = {2 * (x - 8) - 1, 2 * (x + 8) + 1, 2 * (y - 8) - 1, 2 * (y + 8) + 1};
        c.search_col = col;
        c.search_row = r;
        c.parent_entry = c.own_entry = c.sibling_entries = &entries[r * cols + col];
        c.best_vector[0] = c.best_vector[1] = 0;
        fine_search_block(&c, 16, me_mode, true, chroma);
        entries[r * cols + col].whole = {static_cast<int16_t>(c.best_vector[0]),
                                         static_cast<int16_t>(c.best_vector[1]), c.best_cost};
      }
    return static_cast<long>(rows) * cols;
  }
};

}  // namespace

// Whole-picture searches; the kernels are SIMD only: no summary rows.
std::vector<stage_row> bench_fine_search(double seconds) {
  if (probe_simd_support() != 1) return {};
  using clock = std::chrono::steady_clock;
  search_bench b;
  std::printf("\nfine search, 16x16 blocks of a 1920x1088 picture, one thread\n");
  std::printf("%-10s %14s %14s\n", "me_mode", "luma us/block", "chroma us/block");
  for (int32_t mode = 0; mode <= 7; ++mode) {
    double us[2] = {};
    for (int chroma = 0; chroma < 2; ++chroma) {
      long blocks = 0;
      const auto t0 = clock::now();
      double elapsed = 0;
      do {
        blocks += b.pass(mode, chroma != 0);
        elapsed = std::chrono::duration<double>(clock::now() - t0).count();
      } while (elapsed < seconds);
      us[chroma] = elapsed * 1e6 / static_cast<double>(blocks);
    }
    std::printf("%-10d %14.3f %14.3f\n", mode, us[0], us[1]);
  }
  return {};
}

}  // namespace vuk::bench
