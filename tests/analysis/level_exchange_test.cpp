#include "analysis/level_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "analysis/frame_lambda.h"
#include "analysis/row_walkers.h"
#include "core/border.h"
#include "tests/analysis/exchange_rig.h"
#include "tests/analysis/plane_analysis_rig.h"
#include "tests/core/lock_step.h"

namespace vuk {
namespace {

using exchange_test::covered;
using exchange_test::mb_size;
using exchange_test::plane_levels;
using exchange_test::run_shape;
using exchange_test::walk_scene;

struct picture_case {
  int32_t width, height, threads;
};

std::string name_of(const picture_case& c) {
  return std::to_string(c.width) + "x" + std::to_string(c.height) + " T" +
         std::to_string(c.threads);
}

// Geometry of one own plane (plane, level) of a context, in picture terms.
struct own_level {
  const plane_analysis_context* p;
  int plane, level, g;          // g: the luma level whose geometry it has
  int32_t width, height, rows;  // picture width and height, own rows
  ptrdiff_t pitch;
  int32_t first_row;  // picture row of own row 0

  own_level(const frame_analysis_context& c, int pl, int k, int32_t w, int32_t h)
      : p(&c.planes[pl]),
        plane(pl),
        level(k),
        g(pl == plane_luma ? k : k + 1),
        width(w >> g),
        height(h >> g),
        rows(static_cast<int32_t>(16 * (c.run_end_row - c.run_start_row) + 32) >> g),
        pitch(p->row_offset[k][1]),
        first_row(static_cast<int32_t>(c.run_start_row) * mb_size(pl, k)) {}
  int16_t* plane_of(int diff) const { return diff ? p->own_diff[level] : p->own_value[level]; }
  int16_t at(int diff, int32_t own_row, int32_t x) const {
    return plane_of(diff)[own_row * pitch + x];
  }
};

int32_t reflect(int32_t v, int32_t n) {
  if (v < 0) return -1 - v;
  if (v >= n) return 2 * n - 1 - v;
  return v;
}

// The own rows the mirror extends for a band position, as the table of the
// exchange gives them (first row, count) by luma-equivalent level.
void mirror_rows(uint32_t position, int g, int32_t run_rows, int32_t band_rows, int32_t& first,
                 int32_t& count) {
  const int32_t mb = 16 >> g;
  static constexpr int32_t top_extra[4] = {24, 16, 16, 8};
  static constexpr int32_t bottom_extra[4] = {8, 8, 8, 4};
  static constexpr int32_t middle_extra[4] = {32, 24, 24, 12};
  static constexpr int32_t above[4] = {8, 8, 8, 4};
  switch (position) {
    case band_top:
      first = 0, count = mb * run_rows + top_extra[g];
      return;
    case band_bottom:
      first = -above[g], count = mb * run_rows + bottom_extra[g];
      return;
    case band_middle:
      first = -above[g], count = mb * run_rows + middle_extra[g];
      return;
    default:
      first = 0, count = mb * band_rows;
  }
}

// Runs the first passes of all three planes with the stamping first pass,
// each followed by the exchange, on the scene's threads.
void run_first_passes(walk_scene& s) {
  for (int t = 0; t < s.threads; ++t) {
    plane_analysis_context* planes = s.context(t).planes;
    planes[plane_luma].first_pass_function = exchange_test::stamp_first_pass<plane_luma>;
    planes[plane_cr].first_pass_function = exchange_test::stamp_first_pass<plane_cr>;
    planes[plane_cb].first_pass_function = exchange_test::stamp_first_pass<plane_cb>;
    for (plane_analysis_context& p : s.context(t).planes) p.tr_mode = 0;
  }
  auto step = [&](thread_record* rec) {
    frame_analysis_context* ctx = &s.context(static_cast<int>(rec->thread_index));
    luma_first_pass_rows(ctx, &rec->sync);
    for (int plane : {plane_cr, plane_cb}) {
      barrier_sync(&rec->sync);
      chroma_first_pass_rows(ctx, plane);
      barrier_sync(&rec->sync);
      finish_chroma_levels(ctx, plane);
    }
  };
  ASSERT_TRUE(test::run_in_lock_step(s.threads, step));
}

// Whether a sample of a thread's own plane at picture row y, column x (both
// possibly in the border) must equal the one-thread plane: a picture sample
// of the run or its margins, a side sample of a row the thread mirrors whose
// reflected sample is such a sample, or a row of the picture's top or bottom
// border (mirrored by the threads with no band there) reflecting one.
bool expected_equal(const run_shape& run, const own_level& o, uint32_t position, int32_t own_row,
                    int32_t x, int32_t mirror_first, int32_t mirror_count) {
  const int32_t y = own_row + o.first_row;
  const int32_t xs = reflect(x, o.width);
  if (y >= 0 && y < o.height) {
    if (x >= 0 && x < o.width) return covered(run, o.plane, o.level, x, y);
    const bool mirrored = own_row >= mirror_first && own_row < mirror_first + mirror_count;
    return mirrored && covered(run, o.plane, o.level, xs, y);
  }
  const bool top_edge = position == band_whole || position == band_top;
  const bool bottom_edge = position == band_whole || position == band_bottom;
  if (y < 0 && y >= -8 && top_edge) return covered(run, o.plane, o.level, xs, -1 - y);
  if (y >= o.height && y < o.height + 8 && bottom_edge) {
    return covered(run, o.plane, o.level, xs, 2 * o.height - 1 - y);
  }
  return false;
}

TEST(LevelExchange, MarginsAndBordersEqualTheOneThreadPlanes) {
  // Runs that start mid-row (128x128 on 3), runs of exactly two rows (the
  // after-margin reaches the run two threads on), odd macroblock columns,
  // runs shorter than two rows.
  const picture_case cases[] = {{128, 128, 3}, {128, 128, 4}, {64, 64, 2},
                                {80, 64, 3},   {144, 96, 4},  {80, 96, 2}};
  for (const picture_case& pc : cases) {
    SCOPED_TRACE(name_of(pc));
    walk_scene one(pc.width, pc.height, 1), many(pc.width, pc.height, pc.threads);
    run_first_passes(one);
    run_first_passes(many);
    for (int t = 0; t < pc.threads; ++t) {
      const frame_analysis_context& c = many.context(t);
      const run_shape run(c, many.mb_cols());
      const int32_t run_rows = static_cast<int32_t>(c.run_end_row - c.run_start_row);
      for (int plane = 0; plane < 3; ++plane) {
        for (int k = 0; k < plane_levels(plane); ++k) {
          const own_level mine(c, plane, k, pc.width, pc.height);
          const own_level single(one.context(0), plane, k, pc.width, pc.height);
          int32_t mfirst = 0, mcount = 0;
          mirror_rows(c.band_position, mine.g, run_rows, static_cast<int32_t>(c.band_rows), mfirst,
                      mcount);
          int64_t compared = 0, wrong = 0;
          for (int32_t r = -8; r < mine.rows + 8; ++r) {
            for (int32_t x = -8; x < mine.width + 8; ++x) {
              if (!expected_equal(run, mine, c.band_position, r, x, mfirst, mcount)) continue;
              for (int diff = 0; diff < 2; ++diff) {
                ++compared;
                const int16_t want = single.at(diff, r + mine.first_row, x);
                if (mine.at(diff, r, x) != want && wrong++ < 4) {
                  ADD_FAILURE() << "thread " << t << " plane " << plane << " level " << k
                                << (diff ? " diff" : " value") << " picture row "
                                << r + mine.first_row << " col " << x;
                }
              }
            }
          }
          EXPECT_EQ(wrong, 0) << "thread " << t << " plane " << plane << " level " << k;
          // Every run block at least was compared.
          EXPECT_GE(compared, 2 * int64_t{c.run_mb_count} * mb_size(plane, k) * mb_size(plane, k));
        }
      }
    }
  }
}

// The real fast first pass after a key frame's plane analysis: its node
// codes and own-plane samples do not depend on T, so after the exchange the
// type maps and every run and margin sample equal the one-thread result.
TEST(LevelExchange, FastFirstPassGivesTheOneThreadPlanes) {
  for (const picture_case& pc : {picture_case{128, 128, 3}, picture_case{80, 64, 3}}) {
    SCOPED_TRACE(name_of(pc));
    std::unique_ptr<plane_rig::scene> runs[2];
    for (int i = 0; i < 2; ++i) {
      runs[i] = std::make_unique<plane_rig::scene>(pc.width, pc.height, i ? pc.threads : 1);
      plane_rig::scene& s = *runs[i];
      s.fill_random(77);
      set_transform_mode(s.analysis.block.get(), 0);
      s.run([](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block) {
        plane_rig::key_frame(ctx, sync, block);
        set_frame_lambda_key(ctx);
        luma_first_pass_rows(ctx, sync);
        for (int plane : {plane_cr, plane_cb}) {
          barrier_sync(sync);
          chroma_first_pass_rows(ctx, plane);
          barrier_sync(sync);
          finish_chroma_levels(ctx, plane);
        }
      });
    }
    const frame_analysis_context& single = runs[0]->ctx0();
    int64_t nonzero = 0;
    for (int plane = 0; plane < 3; ++plane) {
      const int chroma = plane != plane_luma;
      for (int k = 0; k < plane_levels(plane); ++k) {
        const int32_t cols = pc.width >> (k + 1 + chroma), rows = pc.height >> (k + 1 + chroma);
        const uint16_t* one = single.planes[plane].type_map[k];
        const uint16_t* many = runs[1]->ctx0().planes[plane].type_map[k];
        EXPECT_TRUE(std::equal(one, one + cols * rows, many)) << "type map " << plane << "/" << k;
      }
    }
    for (int t = 0; t < pc.threads; ++t) {
      const frame_analysis_context& c = runs[1]->analysis.context(t);
      const run_shape run(c, pc.width / 16);
      for (int plane = 0; plane < 3; ++plane) {
        for (int k = 0; k < plane_levels(plane); ++k) {
          const own_level mine(c, plane, k, pc.width, pc.height);
          const own_level one(single, plane, k, pc.width, pc.height);
          int64_t wrong = 0;
          for (int diff = 0; diff < 2; ++diff) {
            for (int32_t y = 0; y < mine.height; ++y) {
              for (int32_t x = 0; x < mine.width; ++x) {
                if (!covered(run, plane, k, x, y)) continue;
                const int16_t v = mine.at(diff, y - mine.first_row, x);
                nonzero += v != 0;
                if (v != one.at(diff, y, x)) ++wrong;
              }
            }
          }
          EXPECT_EQ(wrong, 0) << "thread " << t << " plane " << plane << " level " << k;
        }
      }
    }
    EXPECT_GT(nonzero, 0);
  }
}

TEST(LevelExchange, OneThreadMirrorsEveryEdgeAndFetchesNothing) {
  for (const picture_case& pc : {picture_case{64, 64, 1}, picture_case{80, 96, 1}}) {
    SCOPED_TRACE(name_of(pc));
    walk_scene one(pc.width, pc.height, 1);
    run_first_passes(one);
    const frame_analysis_context& c = one.context(0);
    ASSERT_EQ(c.band_position, uint32_t{band_whole});
    for (int plane = 0; plane < 3; ++plane) {
      for (int k = 0; k < plane_levels(plane); ++k) {
        const own_level o(c, plane, k, pc.width, pc.height);
        int64_t wrong = 0;
        for (int diff = 0; diff < 2; ++diff) {
          // The picture and its 8-deep mirror on all four sides.
          for (int32_t y = -8; y < o.height + 8; ++y) {
            for (int32_t x = -8; x < o.width + 8; ++x) {
              const int16_t want =
                  exchange_test::stamp(plane, k, diff, reflect(x, o.width), reflect(y, o.height));
              if (o.at(diff, y, x) != want) ++wrong;
            }
          }
          // The rows below that, which the planes have for a run's margins,
          // stay as the layout left them.
          for (int32_t y = o.height + 8; y < o.rows; ++y) {
            for (int32_t x = -8; x < o.width + 8; ++x) {
              if (o.at(diff, y, x) != 0) ++wrong;
            }
          }
        }
        EXPECT_EQ(wrong, 0) << "plane " << plane << " level " << k;
      }
    }
  }
}

// The load: shared source and residual pyramids with random samples over
// their borders too, own planes poisoned over their whole buffers.
struct load_scene : walk_scene {
  static constexpr uint8_t poison = 0x5A;

  load_scene(int32_t w, int32_t h, int32_t t) : walk_scene(w, h, t) {
    std::mt19937 rng(static_cast<uint32_t>(w * 7 + h * 13 + t));
    std::uniform_int_distribution<int> any(-32768, 32767);
    const frame_analysis_context& c0 = context(0);
    for (int plane = 0; plane < 3; ++plane) {
      const int chroma = plane != plane_luma;
      for (int k = 0; k < plane_levels(plane); ++k) {
        const plane_analysis_context& p = c0.planes[plane];
        const int32_t lw = level_width(w, static_cast<uint32_t>(k), chroma);
        const int32_t lh = level_height(h, static_cast<uint32_t>(k), chroma);
        const ptrdiff_t pitch = level_pitch(w, static_cast<uint32_t>(k), chroma);
        for (int16_t* shared : {p.source_pyramid[k], p.residual_pyramid[k]}) {
          for (int32_t y = -8; y < lh + 8; ++y)
            for (int32_t x = -8; x < lw + 8; ++x) shared[y * pitch + x] = int16_t(any(rng));
        }
      }
    }
    for (int t2 = 0; t2 < t; ++t2) {
      for (int plane = 0; plane < 3; ++plane) {
        for (int k = 0; k < plane_levels(plane); ++k) {
          for (int diff = 0; diff < 2; ++diff) {
            uint8_t* b = own_buffer(t2, plane, k, diff);
            std::memset(b, poison, static_cast<size_t>(own_buffer_bytes(t2, plane, k)));
          }
        }
      }
    }
  }
  // An own plane's buffer as the layout places it: the bordered plane and
  // the gap after it.
  uint8_t* own_buffer(int t, int plane, int k, int diff) {
    const plane_analysis_context& p = context(t).planes[plane];
    int16_t* origin = diff ? p.own_diff[k] : p.own_value[k];
    return reinterpret_cast<uint8_t*>(
        origin - level_origin_offset(width, static_cast<uint32_t>(k), plane != plane_luma));
  }
  int64_t own_buffer_bytes(int t, int plane, int k) {
    const frame_analysis_context& c = context(t);
    const int32_t rows = static_cast<int32_t>(16 * (c.run_end_row - c.run_start_row) + 32);
    return 2 * level_plane_size(width, rows, static_cast<uint32_t>(k), plane != plane_luma) +
           plane_gap_bytes;
  }
};

TEST(LevelLoad, RunAndMarginsComeFromTheSharedPyramids) {
  // Every band position; runs from column 0 and from mid-row, ending at a
  // row end or mid-row, and runs shorter than a row (144x64 on 5: 7 or 8
  // macroblocks of a 9-wide row).
  const picture_case cases[] = {{64, 64, 1}, {128, 128, 3}, {128, 128, 4},
                                {80, 64, 3}, {144, 64, 5},  {144, 96, 4}};
  for (const picture_case& pc : cases) {
    SCOPED_TRACE(name_of(pc));
    load_scene s(pc.width, pc.height, pc.threads);
    for (int t = 0; t < pc.threads; ++t) {
      load_luma_levels(&s.context(t));
      load_chroma_levels(&s.context(t), plane_cr);
      load_chroma_levels(&s.context(t), plane_cb);
    }
    for (int t = 0; t < pc.threads; ++t) {
      const frame_analysis_context& c = s.context(t);
      const run_shape run(c, s.mb_cols());
      for (int plane = 0; plane < 3; ++plane) {
        for (int k = 0; k < plane_levels(plane); ++k) {
          const own_level o(c, plane, k, pc.width, pc.height);
          const plane_analysis_context& p = c.planes[plane];
          int64_t wrong = 0, compared = 0;
          for (int diff = 0; diff < 2; ++diff) {
            const int16_t* shared = diff ? p.residual_pyramid[k] : p.source_pyramid[k];
            for (int32_t y = 0; y < o.height; ++y) {
              for (int32_t x = 0; x < o.width; ++x) {
                if (!covered(run, plane, k, x, y)) continue;
                ++compared;
                if (o.at(diff, y - o.first_row, x) != shared[y * o.pitch + x] && wrong++ < 4) {
                  ADD_FAILURE() << "thread " << t << " plane " << plane << " level " << k
                                << (diff ? " diff" : " value") << " row " << y << " col " << x;
                }
              }
            }
            // Nothing outside the rows and columns the copies and the mirror
            // may write (8 samples around the own plane's interior).
            const uint8_t* b = s.own_buffer(t, plane, k, diff);
            const auto* first =
                reinterpret_cast<const uint8_t*>(o.plane_of(diff) - 8 * o.pitch - 8);
            const auto* last = reinterpret_cast<const uint8_t*>(
                o.plane_of(diff) + (o.rows + 7) * o.pitch + o.width + 8);
            int64_t stray = 0;
            for (int64_t i = 0; i < s.own_buffer_bytes(t, plane, k); ++i) {
              const uint8_t* at = b + i;
              bool writable = at >= first && at < last;
              if (writable) {
                const int64_t col = ((at - first) / 2) % o.pitch;
                writable = col < o.width + 16;
              }
              if (!writable && *at != load_scene::poison) ++stray;
            }
            EXPECT_EQ(stray, 0) << "thread " << t << " plane " << plane << " level " << k;
          }
          EXPECT_EQ(wrong, 0) << "thread " << t << " plane " << plane << " level " << k;
          EXPECT_GE(compared, 2 * int64_t{c.run_mb_count} * mb_size(plane, k) * mb_size(plane, k));
        }
      }
    }
  }
}

// The copy primitives on their own: a start in the left border, the wrap to
// column 0 of the next row, nothing else touched.
TEST(CopyMbBlocks, WrapFromTheBorderToTheNextRow) {
  constexpr ptrdiff_t pitch = 64;
  constexpr int32_t per_row = 4;
  std::vector<int16_t> src(pitch * 40), dst(pitch * 40, -1);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<int16_t>(i);
  // 8x8 blocks: origin at row 8, column 16; from column -1 of block row 0,
  // 7 blocks: -1..3 of row 0, then 0..1 of row 1.
  const ptrdiff_t origin = 8 * pitch + 16;
  copy_mb_blocks_8x8(dst.data() + origin - 8, src.data() + origin - 8, pitch, -1, per_row, 7);
  for (int32_t y = -8; y < 24; ++y) {
    for (int32_t x = -16; x < 48; ++x) {
      const int32_t bx = (x + 16) / 8 - 2, by = (y + 8) / 8 - 1;
      const bool copied = (by == 0 && bx >= -1 && bx < per_row) || (by == 1 && bx >= 0 && bx < 2);
      const int16_t got = dst[origin + y * pitch + x];
      EXPECT_EQ(got, copied ? src[origin + y * pitch + x] : int16_t(-1)) << y << "," << x;
    }
  }
  // 2x2 and 4x4 pairs: from column 2 of row 1, 4 macroblocks: 2, 3, then 0, 1 of row 2.
  std::vector<int16_t> dc(pitch * 40, -1), df(pitch * 40, -1);
  copy_mb_blocks_l12(dc.data() + origin + 2 * pitch + 4, src.data() + origin + 2 * pitch + 4, pitch,
                     df.data() + origin + 4 * pitch + 8, src.data() + origin + 4 * pitch + 8, pitch,
                     2, per_row, 4);
  for (int size : {2, 4}) {
    const std::vector<int16_t>& d = size == 2 ? dc : df;
    for (int32_t y = 0; y < 4 * size; ++y) {
      for (int32_t x = 0; x < per_row * size; ++x) {
        const int32_t bx = x / size, by = y / size;
        const bool copied = (by == 1 && bx >= 2) || (by == 2 && bx < 2);
        EXPECT_EQ(d[origin + y * pitch + x], copied ? src[origin + y * pitch + x] : int16_t(-1))
            << size << ": " << y << "," << x;
      }
    }
  }
}

}  // namespace
}  // namespace vuk
