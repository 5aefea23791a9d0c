// The frame motion analysis on T threads over synthetic scenes: the barrier
// waits of every thread, the reference ages thread 0 gives the current
// field, the decision thread 0 returns and leaves in context 0, the motion
// it finds, and exact repetition at a fixed thread count.
#include "motion/frame_motion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/core/lock_step.h"
#include "tests/motion/hierarchy_rig.h"
#include "tests/motion/superblock_rig.h"

namespace vuk {
namespace {

using testing_rig::hierarchy_rig;

struct frame_rig : hierarchy_rig {
  uint32_t cost_words[4] = {};
  int32_t settings[4] = {4, 0, 1, 0};
  std::vector<uint64_t> waits;
  std::vector<int32_t> results;

  frame_rig(int32_t w, int32_t h, int32_t refs, int32_t threads)
      : hierarchy_rig(w, h, refs, threads), waits(size_t(threads)), results(size_t(threads)) {
    for (int i = 0; i < 4; ++i) ctx().link.motion_cost_slots[i] = &cost_words[i];
    pool.list.listed_count = static_cast<uint32_t>(refs);
    for (int r = 0; r < refs; ++r) pool.list.ages[r] = static_cast<uint32_t>(3 * r + 1);
    share_settings();
  }

  void set(int32_t me_mode, int32_t sub_me_mode, bool qpel, bool chroma) {
    settings[0] = me_mode;
    settings[1] = sub_me_mode;
    settings[2] = qpel ? 1 : 0;
    settings[3] = chroma ? 1 : 0;
    configure(me_mode, qpel, chroma);
  }

  // One analysed picture on every thread.
  void run() {
    uint8_t* const planes[3] = {source(0), source(1), source(2)};
    auto step = [&](thread_record* rec) {
      const int t = static_cast<int>(rec->thread_index);
      const uint64_t before = testing_hooks::barrier_calls();
      results[size_t(t)] =
          analyse_frame_motion(&analysis[t], &rec->sync, planes, &pool.list, settings);
      waits[size_t(t)] = testing_hooks::barrier_calls() - before;
    };
    ASSERT_TRUE(test::run_in_lock_step(analysis.threads, step));
  }
};

// Ten waits on every thread, fourteen with chroma motion estimation, runs
// empty or not; the workers return 0, thread 0 the countdown it leaves in
// context 0; the current field carries the list's ages.
TEST(FrameMotion, WaitsAgesAndTheDecisionOnEveryThread) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  struct thread_case {
    int32_t width, height, threads, refs;
  };
  const thread_case cases[] = {
      {176, 144, 1, 1}, {176, 144, 2, 2}, {176, 144, 3, 3}, {176, 144, 8, 2}, {64, 64, 2, 1}};
  for (const thread_case& k : cases)
    for (bool chroma : {false, true}) {
      SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " T " +
                   std::to_string(k.threads) + " chroma " + std::to_string(chroma));
      frame_rig rig(k.width, k.height, k.refs, k.threads);
      rig.set(4, chroma ? 3 : 0, true, chroma);
      rig.build_scene({{0, 0}, {3, 1}, {-2, 5}}, 0, 8, -4);
      rig.run();
      for (int32_t t = 0; t < k.threads; ++t) {
        EXPECT_EQ(rig.waits[size_t(t)], chroma ? 14u : 10u) << "thread " << t;
        if (t > 0) {
          EXPECT_EQ(rig.results[size_t(t)], 0) << "thread " << t;
        }
      }
      EXPECT_EQ(rig.results[0], rig.ctx().intra_countdown);
      EXPECT_NE(rig.results[0], 0) << "the moved picture is inter";
      const motion_field& f = rig.field();
      EXPECT_EQ(f.ref_age_count, uint32_t(k.refs));
      for (int r = 0; r < k.refs; ++r) EXPECT_EQ(f.ref_ages[r], uint32_t(3 * r + 1));
      uint32_t inter = 0, intra = 0;
      for (int32_t t = 0; t < k.threads; ++t) {
        inter += rig.analysis[t].band_inter_cost;
        intra += rig.analysis[t].band_intra_cost;
      }
      EXPECT_EQ(rig.cost_words[1], inter);
      EXPECT_EQ(rig.cost_words[3], intra);
    }
}

// The motion of a picture moved by a known vector: the superblocks' slot-0
// vectors and most final 4x4 vectors hold it, and the picture goes inter;
// a picture unrelated to its reference (a scene cut) goes intra.
TEST(FrameMotion, KnownMotionAndSceneCuts) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  for (int32_t sub : {0, 3})
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE("sub_me_mode " + std::to_string(sub) + " T " + std::to_string(threads));
      frame_rig rig(176, 144, 1, threads);
      rig.set(4, sub, true, false);
      rig.build_scene({{0, 0}}, 0, 12, -8);
      rig.run();
      EXPECT_NE(rig.results[0], 0);
      const motion_analysis_context& c = rig.ctx();
      for (int32_t i = 0; i < c.grid_cols[grid64] * c.grid_rows[grid64]; ++i) {
        EXPECT_EQ(rig.entry(0, grid64, i).whole.x, 12) << i;
        EXPECT_EQ(rig.entry(0, grid64, i).whole.y, -8) << i;
      }
      const int32_t cells = c.grid_cols[grid4] * c.grid_rows[grid4];
      int exact = 0;
      for (int32_t i = 0; i < cells; ++i) {
        const scored_vector& v = rig.entry(0, grid4, i).whole;
        exact += v.x == 12 && v.y == -8;
      }
      EXPECT_GT(exact, cells * 9 / 10);

      // The scene cut: a smooth picture against the textured reference. The
      // estimated intra costs of sub_me_mode 0 come from the rig's constant
      // statistics maps, so only the rate-distortion map sees the picture.
      if (sub == 0) continue;
      frame_rig cut(176, 144, 1, threads);
      cut.set(4, sub, true, false);
      cut.build_scene({{0, 0}}, 0, 0, 0);
      std::mt19937 noise(11);
      for (int32_t y = 0; y < 144; ++y)
        for (int32_t x = 0; x < 176; ++x)
          cut.source(plane_luma)[y * cut.pitch(plane_luma) + x] =
              static_cast<uint8_t>(40 + (x + y) / 2 + noise() % 3);
      cut.fill_levels(cut.source(plane_luma), cut.pitch(plane_luma), cut.ctx().source_levels);
      cut.run();
      EXPECT_EQ(cut.results[0], 0);
      EXPECT_EQ(cut.ctx().intra_countdown, 0);
    }
}

// Two runs at one thread count from the same start give the same fields,
// decisions and cost words.
TEST(FrameMotion, RepeatsExactly) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  struct repeat_case {
    int32_t threads, me_mode, sub_me_mode;
    bool chroma;
  };
  const repeat_case cases[] = {{2, 4, 3, true}, {3, 6, 1, false}, {8, 2, 0, true}};
  for (const repeat_case& k : cases) {
    SCOPED_TRACE("T " + std::to_string(k.threads));
    frame_rig rig(176, 144, 2, k.threads);
    rig.set(k.me_mode, k.sub_me_mode, true, k.chroma);
    rig.build_scene({{0, 0}, {5, -3}}, 1, -7, 5);
    const std::vector<uint8_t> start = rig.snapshot();
    const std::vector<motion_analysis_context> state(&rig.analysis[0],
                                                     &rig.analysis[0] + k.threads);
    rig.run();
    const std::vector<uint8_t> first = rig.snapshot();
    const std::vector<uint32_t> words(rig.cost_words, rig.cost_words + 4);
    const int32_t decision = rig.results[0];
    rig.restore(start);
    // The reference-index contexts and the decision state live in the
    // contexts, outside the work memory.
    std::copy(state.begin(), state.end(), &rig.analysis[0]);
    rig.run();
    EXPECT_TRUE(rig.snapshot() == first);
    EXPECT_EQ(rig.results[0], decision);
    EXPECT_EQ(std::vector<uint32_t>(rig.cost_words, rig.cost_words + 4), words);
  }
}

// Reference 0 shows the textured picture, turned for horizontal moves so that
// it changes slowly along the move; the source shows it moved by (mx, my).
void leaving_scene(frame_rig& rig, int mx, int my) {
  const bool across = mx != 0;
  auto texture = [across](int x, int y) {
    return across ? testing_rig::textured_picture(y, x) : testing_rig::textured_picture(x, y);
  };
  rig.build_reference(0, [&](int p, int y, int x) {
    const int s = p == plane_luma ? 1 : 2;
    return static_cast<int16_t>(16 * texture(s * x + 31 * p, s * y));
  });
  rig.fill_levels(rig.buffer(0).me_luma[0], rig.pitch(plane_luma),
                  rig.buffer(0).planes[plane_luma]);
  for (int p = 0; p < 3; ++p) {
    const int s = p == plane_luma ? 1 : 2;
    for (int32_t y = 0; y < rig.rows(p); ++y)
      for (int32_t x = 0; x < rig.cols(p); ++x)
        rig.source(p)[y * rig.pitch(p) + x] =
            static_cast<uint8_t>(std::clamp<int>(texture(s * x + mx + 31 * p, s * y + my), 0, 255));
  }
  rig.fill_levels(rig.source(plane_luma), rig.pitch(plane_luma), rig.ctx().source_levels);
  rig.share_settings();
}

// How far (quarter samples) the w x h block at (x, y) displaced by v lies
// beyond the picture's edges: left, up, right, down.
struct reach {
  int32_t side[4];
};
reach reach_of(int32_t x, int32_t y, int32_t w, int32_t h, const scored_vector& v, int32_t W,
               int32_t H) {
  return {{-(4 * x + v.x), -(4 * y + v.y), 4 * (x + w) + v.x - 4 * W, 4 * (y + h) + v.y - 4 * H}};
}

// With the picture moving out over each edge by 24 samples, the halves the
// partition decision searches and the final vector of every 4x4 cell keep
// their blocks within 10 samples of an edge they touch and 8 of any other.
TEST(FrameMotion, DecisionVectorsStayNearThePicture) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  const int moves[4][2] = {{-24, 0}, {24, 0}, {0, -24}, {0, 24}};
  int halves = 0;
  for (int32_t me_mode : {2, 4, 6})
    for (int32_t sub : {0, 3})
      for (int m = 0; m < 4; ++m) {
        SCOPED_TRACE("me_mode " + std::to_string(me_mode) + " sub_me_mode " + std::to_string(sub) +
                     " move " + std::to_string(m));
        frame_rig rig(96, 64, 1, 2);
        rig.set(me_mode, sub, sub != 0, sub != 0);
        leaving_scene(rig, moves[m][0], moves[m][1]);
        rig.run();
        const int32_t W = rig.width, H = rig.height;
        auto check = [&](int32_t x, int32_t y, int32_t w, int32_t h, const scored_vector& v,
                         const std::string& at) {
          const reach r = reach_of(x, y, w, h, v, W, H);
          const bool touches[4] = {x == 0, y == 0, x + w == W, y + h == H};
          for (int k = 0; k < 4; ++k)
            ASSERT_LE(r.side[k], touches[k] ? 40 : 32) << at << " side " << k;
        };
        for (int32_t r = 0; r < H / 4; ++r)
          for (int32_t c = 0; c < W / 4; ++c)
            check(4 * c, 4 * r, 4, 4, rig.entry(0, grid4, rig.index(grid4, c, r)).whole,
                  "cell " + std::to_string(c) + "," + std::to_string(r));
        // Each half in the child that keeps it: left, right, top, bottom.
        for (int g = grid4; g <= grid32; ++g) {
          const int32_t side = 4 << g;
          for (int32_t row = 0; row < rig.ctx().grid_rows[g]; ++row)
            for (int32_t col = 0; col < rig.ctx().grid_cols[g]; ++col) {
              const scored_vector& v = rig.entry(0, g, rig.index(g, col, row)).half;
              if (v.cost == no_candidate_cost || v.cost == half_search_mark) continue;
              const int32_t px = 2 * side * (col / 2), py = 2 * side * (row / 2);
              const int q = (col & 1) + 2 * (row & 1);
              const int32_t pw = std::min(2 * side, W - px), ph = std::min(2 * side, H - py);
              const int32_t x = q == 1 ? px + side : px, y = q == 3 ? py + side : py;
              const int32_t w = q < 2 ? std::min(side, W - x) : pw;
              const int32_t h = q < 2 ? ph : std::min(side, H - y);
              check(x, y, w, h, v,
                    "half in grid " + std::to_string(g) + " (" + std::to_string(col) + ", " +
                        std::to_string(row) + ")");
              ++halves;
            }
        }
      }
  EXPECT_GT(halves, 0);
}

}  // namespace
}  // namespace vuk
