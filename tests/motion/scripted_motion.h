// A scripted motion analysis for the side information's tests: seeded random
// partitions, references and vectors in a motion field's decision tables and
// shape maps, within the rules the encoder codes by (types 2..7 at the
// superblock only when it is at least 12 units each way, a 32x32 node that
// the picture edge cuts whole or in quarters, references below the list's
// count, every block within 10 samples of the picture), and a stage double
// of analyse_frame_motion that writes such a field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "core/border.h"
#include "core/threads.h"
#include "encoder/stage_seams.h"
#include "entropy/side_info_syntax.h"
#include "motion/field_writeout.h"
#include "motion/motion_analysis.h"
#include "motion/motion_field.h"

namespace vuk::test {

struct scripted_grids {
  const int32_t* cols;  // grid_cols of grids 0..4
  const int32_t* rows;
};

// Types of the node of level k at units (x, y) of a superblock sw x sh units
// and of its subtree, into the field's shape maps.
inline void script_node_types(motion_field& f, scripted_grids g, int32_t col, int32_t row,
                              int32_t sw, int32_t sh, uint32_t k, int32_t x, int32_t y,
                              std::mt19937& rng) {
  const bool cut = k == 2 && (x + 8 > sw || y + 8 > sh);
  const bool small_superblock = k == 3 && (sw < 12 || sh < 12);
  // Deeper nodes split less often, so that trees of every depth occur.
  const uint32_t limit = cut || small_superblock ? 2 : 8;
  const uint32_t type = static_cast<uint32_t>(rng() % limit);
  const int grid = static_cast<int>(k) + 1;
  const int32_t side = superblock_units >> grid;
  const int32_t gx = col * side + (x >> grid), gy = row * side + (y >> grid);
  shape_map(f, grid)[gy * g.cols[grid] + gx] = static_cast<uint8_t>(type);
  for_each_node_part(k, type, x, y, sw, sh, [&](const node_part& p) {
    if (p.is_child(k)) script_node_types(f, g, col, row, sw, sh, k - 1, p.x, p.y, rng);
  });
}

// A vector (quarter samples) that keeps the superblock's samples
// [x0, x1) x [y0, y1) within 10 samples of a width x height picture; half
// the time a small one.
inline vec16 scripted_vector(int32_t x0, int32_t x1, int32_t y0, int32_t y1, int32_t width,
                             int32_t height, std::mt19937& rng) {
  auto pick = [&](int32_t lo, int32_t hi) {
    lo = std::max(lo, -32768);
    hi = std::min(hi, 32767);
    if (rng() & 1) {
      lo = std::max(lo, -16);
      hi = std::min(hi, 16);
    }
    return static_cast<int16_t>(lo + static_cast<int32_t>(rng() % (hi - lo + 1)));
  };
  return {pick(4 * (-10 - x0), 4 * (width + 10 - x1)),
          pick(4 * (-10 - y0), 4 * (height + 10 - y1))};
}

// Scripts superblock (col, row) of a coded picture width x height: types
// from the superblock down, and on every grid for every block of the
// superblock a chosen reference below ref_count (for the block and for the
// half it carries) and vectors of every reference below ref_count.
inline void script_superblock(motion_field& f, scripted_grids g, int32_t col, int32_t row,
                              int32_t width, int32_t height, uint32_t ref_count,
                              std::mt19937& rng) {
  const int32_t sw = std::min(superblock_units, g.cols[0] - superblock_units * col);
  const int32_t sh = std::min(superblock_units, g.rows[0] - superblock_units * row);
  // Like the real analysis, leave bytes in the nodes the tree does not
  // reach (split candidates, older shapes): no side may read them.
  for (int grid = grid8; grid < grid64; ++grid) {
    const int32_t side = superblock_units >> grid;
    for (int32_t r = row * side; r < std::min((row + 1) * side, g.rows[grid]); ++r)
      for (int32_t c = col * side; c < std::min((col + 1) * side, g.cols[grid]); ++c)
        shape_map(f, grid)[r * g.cols[grid] + c] = static_cast<uint8_t>(rng() % 9);
  }
  script_node_types(f, g, col, row, sw, sh, 3, 0, 0, rng);
  const int32_t x0 = 64 * col, y0 = 64 * row;
  const int32_t x1 = std::min(x0 + 64, width), y1 = std::min(y0 + 64, height);
  for (int grid = grid4; grid <= grid64; ++grid) {
    const int32_t side = superblock_units >> grid;
    for (int32_t r = row * side; r < std::min((row + 1) * side, g.rows[grid]); ++r)
      for (int32_t c = col * side; c < std::min((col + 1) * side, g.cols[grid]); ++c) {
        const int32_t i = r * g.cols[grid] + c;
        auto list = [&] {
          block_ref_list l{1, {0, 0, 0, 0, 0, 0, 0}};
          chosen_ref(l) = static_cast<uint8_t>(rng() % ref_count);
          return l;
        };
        f.ref_lists[grid][i] = list();
        if (grid != grid64) f.half_ref_lists[grid][i] = list();
        for (uint32_t ref = 0; ref < ref_count; ++ref) {
          const vec16 whole = scripted_vector(x0, x1, y0, y1, width, height, rng);
          const vec16 half = scripted_vector(x0, x1, y0, y1, width, height, rng);
          f.ref_entries[ref][grid][i] = {{whole.x, whole.y, 0}, {half.x, half.y, 0}};
        }
      }
  }
}

// The stage double of analyse_frame_motion: every thread scripts the
// superblocks of its run (each from a seed of its own, so the field does
// not depend on the thread count), thread 0 gives the current field the
// frame's reference ages; one barrier, and the stand-in's countdown decision.
struct scripted_motion_script {
  uint32_t seed = 1;
  uint32_t frame = 0;  // advanced by thread 0 after the barrier
};
inline scripted_motion_script scripted_motion;

inline int32_t scripted_analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync,
                                             uint8_t* const*, reference_list* refs,
                                             const int32_t*) {
  const bool first = ctx->band_flag == band_whole || ctx->band_flag == band_top;
  motion_field& f = *ctx->field_pair[0];
  const uint32_t ref_count = std::clamp<uint32_t>(refs->listed_count, 1, max_ref_slots);
  if (first) write_reference_ages(f, *refs);
  const block_run run = thread_run_blocks(*ctx, grid64);
  const int32_t cols = ctx->grid_cols[grid64];
  const int32_t width = 4 * ctx->grid_cols[grid4], height = 4 * ctx->grid_rows[grid4];
  for (int32_t i = run.first; i < run.end; ++i) {
    std::mt19937 rng(scripted_motion.seed * 7919u + scripted_motion.frame * 104729u +
                     static_cast<uint32_t>(i));
    script_superblock(f, {ctx->grid_cols, ctx->grid_rows}, i % cols, i / cols, width, height,
                      ref_count, rng);
  }
  barrier_sync(sync);
  if (!first) return 0;
  ++scripted_motion.frame;
  ctx->intra_countdown = std::max(ctx->intra_countdown - 1, 0);
  return ctx->intra_countdown;
}

// The field of no motion for the thread's superblocks: each one whole with
// vector 0 and cost 0 against reference 0, and every reference list of its
// blocks (whole and half, every grid) holding reference 0 alone, chosen.
inline void write_trivial_motion_field(motion_analysis_context* ctx) {
  motion_field& f = *ctx->field_pair[0];
  const block_run run = thread_run_blocks(*ctx, grid64);
  const int32_t cols64 = ctx->grid_cols[grid64];
  constexpr block_ref_list only_ref0{1, {0, 0, 0, 0, 0, 0, 0}};
  for (int32_t i = run.first; i < run.end; ++i) {
    const int32_t col = i % cols64, row = i / cols64;
    shape_map(f, grid64)[i] = shape_whole;
    f.ref_entries[0][grid64][i].whole = {0, 0, 0};
    for (int g = grid4; g <= grid64; ++g) {
      const int32_t side = 16 >> g;  // blocks of the grid across a superblock
      const int32_t c0 = col * side, r0 = row * side;
      const int32_t c1 = std::min(c0 + side, ctx->grid_cols[g]);
      const int32_t r1 = std::min(r0 + side, ctx->grid_rows[g]);
      for (int32_t r = r0; r < r1; ++r)
        for (int32_t c = c0; c < c1; ++c) {
          f.ref_lists[g][r * ctx->grid_cols[g] + c] = only_ref0;
          if (g != grid64) f.half_ref_lists[g][r * ctx->grid_cols[g] + c] = only_ref0;
        }
    }
  }
}

// The stage double of analyse_frame_motion with that field: thread 0 gives
// the current field the frame's reference ages; one barrier, and the
// countdown decides (every picture inter until it runs out).
inline int32_t trivial_analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync,
                                            uint8_t* const*, reference_list* refs, const int32_t*) {
  const bool first = ctx->band_flag == band_whole || ctx->band_flag == band_top;
  if (first) write_reference_ages(*ctx->field_pair[0], *refs);
  write_trivial_motion_field(ctx);
  barrier_sync(sync);
  if (!first) return 0;
  ctx->intra_countdown = std::max(ctx->intra_countdown - 1, 0);
  return ctx->intra_countdown;
}

// The library's stage table with one of the analysis doubles above in place
// of the real motion analysis.
template <auto analyse>
const encoder_stage_ops* motion_double_ops() {
  static const encoder_stage_ops ops = [] {
    encoder_stage_ops o = library_stage_ops();
    o.analyse_frame_motion = analyse;
    return o;
  }();
  return &ops;
}
inline const encoder_stage_ops* scripted_motion_ops() {
  return motion_double_ops<scripted_analyse_frame_motion>();
}
inline const encoder_stage_ops* trivial_motion_ops() {
  return motion_double_ops<trivial_analyse_frame_motion>();
}

}  // namespace vuk::test
