// The whole hierarchical search on synthetic pictures and several threads:
// known motion found at every block size, the reach at the picture's edges,
// five barriers per thread and exact repetition at a fixed thread count.
#include "motion/hierarchical_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/lock_step.h"
#include "tests/motion/hierarchy_rig.h"

namespace vuk {
namespace {

using testing_rig::hierarchy_rig;

void run_hierarchy(hierarchy_rig& rig, int32_t threads) {
  auto step = [&rig](thread_record* rec) {
    search_motion_hierarchical(&rig.analysis[static_cast<int>(rec->thread_index)], &rec->sync);
  };
  ASSERT_TRUE(test::run_in_lock_step(threads, step));
}

struct known_motion_case {
  int16_t vx, vy;  // quarter samples
  bool qpel, chroma;
  int32_t me_mode, threads, refs, match;
};

// Every entry of the matching reference in a block's list, searched or
// inherited, holds the vector: every one on the 64x64 to 16x16 grids, three
// in four 8x8 and one in two 4x4 blocks (a few noisy samples may prefer
// another position). Some blocks of every grid down to 8x8 were searched;
// with several references every searched block from 8x8 up whose list
// holds the matching one chooses it.
TEST(HierarchicalSearch, FindsKnownMotionAtEveryBlockSize) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  const known_motion_case cases[] = {
      {12, -8, true, false, 4, 1, 1, 0},  // whole samples
      {6, 10, false, false, 4, 1, 1, 0},  // half samples, half-sample mode
      {6, 10, true, false, 4, 2, 1, 0},   // half samples, two threads
      {12, -8, true, false, 4, 2, 1, 0}, {-5, 7, true, false, 6, 3, 1, 0},  // quarter samples
      {-5, 7, true, true, 3, 2, 1, 0},                                      // with chroma
      {9, -3, true, false, 4, 3, 3, 1},  // the second of three references
      {9, -3, true, false, 2, 1, 3, 1},
  };
  for (const known_motion_case& k : cases) {
    SCOPED_TRACE("v " + std::to_string(k.vx) + "," + std::to_string(k.vy) + " me_mode " +
                 std::to_string(k.me_mode) + " T " + std::to_string(k.threads) + " refs " +
                 std::to_string(k.refs));
    hierarchy_rig rig(128, 96, k.refs, k.threads);
    rig.configure(k.me_mode, k.qpel, k.chroma);
    rig.build_scene({{0, 0}, {0, 0}, {0, 0}}, k.match, k.vx, k.vy);
    if (k.refs > 1) {  // the others show other pictures
      rig.build_scene({{37, 11}, {0, 0}, {-23, 29}}, k.match, k.vx, k.vy);
    }
    run_hierarchy(rig, k.threads);
    for (int g = grid4; g <= grid64; ++g) {
      const int32_t n = rig.ctx().grid_cols[g] * rig.ctx().grid_rows[g];
      int searched = 0, exact = 0, listed = 0;
      for (int32_t i = 0; i < n; ++i) {
        // Finer blocks search only the references of their lists.
        const block_ref_list& l = rig.list(g, i);
        if (std::find(l.refs, l.refs + std::min<int>(l.count, 6), k.match) ==
            l.refs + std::min<int>(l.count, 6))
          continue;
        ++listed;
        const motion_entry& e = rig.entry(k.match, g, i);
        exact += e.whole.x == k.vx && e.whole.y == k.vy;
        if (g >= grid16) {
          ASSERT_EQ(e.whole.x, k.vx) << "grid " << g << " block " << i;
        }
        if (g >= grid16) {
          ASSERT_EQ(e.whole.y, k.vy) << "grid " << g << " block " << i;
        }
        searched += e.whole.cost != no_candidate_cost;
        if (k.refs > 1 && g >= grid8 && e.whole.cost != no_candidate_cost) {
          EXPECT_EQ(chosen_ref(l), k.match) << g << " " << i;
        }
      }
      if (g >= grid8) {
        EXPECT_GT(searched, 0) << "grid " << g;
      }
      EXPECT_GE((g == grid4 ? 2 : 4) * exact, (g == grid4 ? 1 : 3) * listed) << "grid " << g;
      EXPECT_GT(listed, 0) << "grid " << g;
    }
  }
}

// Five barrier waits on every thread, runs empty or not (a 64x64 picture on
// two or more threads leaves all but the last thread no superblock), and
// repeated runs at one thread count leave the same entries, lists and shape
// bytes. 176x144 and 1200x816 (19 x 13 superblocks, the last column and row
// 48 samples) give runs that start mid-row at every thread count.
TEST(HierarchicalSearch, FiveBarriersPerThreadAndExactRepeats) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "the search kernels need SSE4.1";
  struct thread_case {
    int32_t width, height, threads, refs, me_mode;
  };
  const thread_case cases[] = {
      {64, 64, 1, 1, 4},   {64, 64, 2, 2, 4},   {64, 64, 8, 1, 6},
      {176, 144, 3, 3, 4}, {176, 144, 8, 2, 2}, {176, 144, 2, 3, 6},
      {1200, 816, 2, 1, 2}, {1200, 816, 3, 2, 4}, {1200, 816, 8, 3, 4},
  };
  for (const thread_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height) + " T " +
                 std::to_string(k.threads));
    hierarchy_rig rig(k.width, k.height, k.refs, k.threads);
    rig.configure(k.me_mode, true, k.me_mode == 6);
    rig.build_scene({{0, 0}, {5, -3}, {-9, 4}}, 0, 7, -5);
    const std::vector<uint8_t> start = rig.snapshot();
    std::vector<uint64_t> waits(static_cast<size_t>(k.threads));
    auto step = [&](thread_record* rec) {
      const uint64_t before = testing_hooks::barrier_calls();
      search_motion_hierarchical(&rig.analysis[static_cast<int>(rec->thread_index)], &rec->sync);
      waits[rec->thread_index] = testing_hooks::barrier_calls() - before;
    };
    ASSERT_TRUE(test::run_in_lock_step(k.threads, step));
    for (int32_t t = 0; t < k.threads; ++t) EXPECT_EQ(waits[size_t(t)], 5u) << "thread " << t;
    const std::vector<uint8_t> first = rig.snapshot();
    EXPECT_FALSE(first == start);
    rig.restore(start);
    ASSERT_TRUE(test::run_in_lock_step(k.threads, step));
    EXPECT_TRUE(rig.snapshot() == first);
  }
}

// The 8x8 walks of 176x144 (99 16x16 blocks) on four threads: runs of 24,
// 25, 25 and 25 blocks start at (0, 0), (2, 2), (5, 4) and (8, 6), so the
// 8x8 runs start at 0, 2 x 2 x 22 + 4, 2 x 4 x 22 + 10 and 2 x 6 x 22 + 16,
// each ending where the next starts, the last at the grid's end.
TEST(HierarchicalSearch, EightByEightRuns) {
  testing_rig::analysis_rig rig(176, 144, 4, 1);
  const block_run want[4] = {{0, 92}, {92, 186}, {186, 280}, {280, 396}};
  for (int t = 0; t < 4; ++t) {
    const block_run run = thread_run_blocks(rig[t], grid8);
    EXPECT_EQ(run.first, want[t].first) << t;
    EXPECT_EQ(run.end, want[t].end) << t;
  }
}

}  // namespace
}  // namespace vuk
