// The frame analysis's per-frame steps: the opening of every call, the frame
// state over a scripted sequence of kinds run through the real plane
// analyses on 1 and 3 threads, the residual clears of a key frame, the
// stream cursors and lengths of every partition, and the barriers of the
// two plane-analysis stages.
#include "analysis/analysis_driver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/analysis_kinds.h"
#include "analysis/lambda_tables.h"
#include "analysis/pre_analysis.h"
#include "core/border.h"
#include "core/kernel_set.h"
#include "tests/analysis/analysis_fixture.h"
#include "tests/analysis/decision_grammar.h"
#include "tests/analysis/plane_analysis_rig.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;
using plane_rig::scene;

class AnalysisDriverThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

frame_planes source_record(int16_t* luma, int16_t* cr, int16_t* cb) {
  frame_planes f{};
  f.planes[plane_luma][0] = luma;
  f.planes[plane_cr][0] = cr;
  f.planes[plane_cb][0] = cb;
  f.planes[plane_luma][1] = luma + 1;  // only level 0 is the source's
  return f;
}

TEST(AnalysisDriver, BeginCountsBitsStoresTheKindAndBindsTheSource) {
  laid_out_analysis a(64, 48, 1, 0);
  frame_analysis_context& c = a.context(0);
  int16_t planes_a[3], planes_b[3];
  const frame_planes first = source_record(&planes_a[0], &planes_a[1], &planes_a[2]);
  const frame_planes second = source_record(&planes_b[0], &planes_b[1], &planes_b[2]);
  plane_coder* some_coder = reinterpret_cast<plane_coder*>(&c);
  int16_t* before[3];
  for (int p = 0; p < 3; ++p) before[p] = c.planes[p].source_pyramid[1];

  struct row {
    int32_t kind;
    const frame_planes* source;
    bool binds;
  };
  // Kinds 1 and 2 keep the pre-analysis's binding, whatever they are given.
  const row rows[] = {{analysis_key, &first, true},     {analysis_intra, &second, false},
                      {analysis_pre, &second, true},    {analysis_inter, &first, false},
                      {analysis_inter, nullptr, false}, {analysis_key, &first, true},
                      {analysis_intra, nullptr, false}};
  const frame_planes* bound = nullptr;
  for (const row& r : rows) {
    SCOPED_TRACE(r.kind);
    for (plane_analysis_context& p : c.planes) {
      p.level_context.active_coder = some_coder;
      p.level_context.value_activity = -12345;
    }
    begin_frame_analysis(&c, r.source, r.kind);
    if (r.binds) bound = r.source;
    EXPECT_EQ(c.frame_kind, static_cast<uint32_t>(r.kind));
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(c.planes[p].level_context.active_coder, nullptr) << p;
      EXPECT_EQ(c.planes[p].level_context.value_activity, 0) << p;
      EXPECT_EQ(c.planes[p].source_pyramid[0], bound->planes[p][0]) << p;
      EXPECT_EQ(c.planes[p].source_pyramid[1], before[p]) << p;
    }
  }
}

// A whole frame of one kind as the driver takes it, without the decision
// passes: the opening, the plane analyses and the closing state.
void run_kind(frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block,
              const frame_planes* source, int32_t kind) {
  begin_frame_analysis(ctx, source, kind);
  if (kind == analysis_pre) {
    pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
    return;
  }
  analyse_frame_values(ctx, sync, kind, block);
  analyse_chroma_frame_plane(ctx, plane_cr, sync, kind);
  analyse_chroma_frame_plane(ctx, plane_cb, sync, kind);
  finish_frame_state(ctx, kind);
}

struct frame_state {
  uint32_t frames_since_intra, inter_frame_index, frame_ref_level, stats_state, frame_kind;
  uint32_t residual_mean, residual_mean_avg, plane_kind[3], lambda[3], shift[3];
  bool operator==(const frame_state&) const = default;
};

frame_state state_of(const frame_analysis_context& c) {
  frame_state s{c.frames_since_intra,
                c.inter_frame_index,
                c.frame_ref_level,
                c.stats_state,
                c.frame_kind,
                c.residual_mean,
                c.residual_mean_avg,
                {},
                {},
                {}};
  for (int p = 0; p < 3; ++p) {
    s.plane_kind[p] = c.planes[p].plane_frame_kind;
    s.lambda[p] = c.planes[p].plane_lambda;
    s.shift[p] = c.planes[p].residual_shift;
  }
  return s;
}

bool residual_is_zero(scene& s) {
  for (int p = 0; p < 3; ++p) {
    const int chroma = p != plane_luma;
    const int16_t* r = s.plane(p).residual_pyramid[0];
    const ptrdiff_t pitch = level_pitch(s.width, 0, chroma);
    for (int32_t y = 0; y < level_height(s.height, 0, chroma); ++y)
      for (int32_t x = 0; x < level_width(s.width, 0, chroma); ++x)
        if (r[y * pitch + x] != 0) return false;
  }
  return true;
}

// The frame state over kinds 0; 3 then 2 past inter_frame_index 15; 3 then
// 1; 3 then 2; 3 then 2; 0, with motion costs of the stand-in motion
// analysis that reach past 2^28. Each call's state against the rules, the
// same in every thread's context; the residual zero after the key frame that
// follows inter frames.
TEST_F(AnalysisDriverThreads, FrameStateOverAScriptOfKinds) {
  struct step {
    int32_t kind;
    uint32_t costs[4];  // inter_cost_avg, inter_cost, intra_cost_avg, intra_cost
  };
  std::vector<step> script = {{analysis_key, {100, 100, 100, 100}}};
  for (uint32_t i = 0; i < 18; ++i) {
    const uint32_t big = (i % 3 == 0) ? 0xF0000000u : (1u << 28) + i;
    script.push_back({analysis_pre, {0, 0, 0, 0}});
    script.push_back({analysis_inter, {big, 1000 + i, 1u << 29, big}});
  }
  for (const int32_t kind : {analysis_intra, analysis_inter, analysis_inter}) {
    script.push_back({analysis_pre, {0, 0, 0, 0}});
    script.push_back({kind, {1u << 30, 0x90000000u, 3000, 1u << 28}});
  }
  script.push_back({analysis_key, {100, 100, 100, 100}});

  for (const int32_t threads : {1, 3}) {
    for (const int32_t refs : {1, 5}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(refs) + " references");
      scene s(64, 96, threads);
      s.fill_random(21);
      frame_analysis_block* block = s.analysis.block.get();
      set_ref_num(block, refs);
      set_visual_weight(block, 46);
      set_color_scaling(block, 32);
      const frame_planes source =
          source_record(s.source[0].origin, s.source[1].origin, s.source[2].origin);

      uint32_t fsi = 200, index = 0, stats = 3;
      bool residual_written = false;
      for (size_t n = 0; n < script.size(); ++n) {
        const step& st = script[n];
        SCOPED_TRACE("step " + std::to_string(n) + " kind " + std::to_string(st.kind));
        block->frame_motion_costs = {st.costs[0], st.costs[1], st.costs[2], st.costs[3]};
        s.run([&](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* b) {
          run_kind(ctx, sync, b, &source, st.kind);
        });
        const frame_analysis_context& c0 = s.ctx0();
        uint32_t level = c0.frame_ref_level;
        switch (st.kind) {
          case analysis_key:
          case analysis_intra:
            level = refs >= 2 ? 3 : 0;
            fsi = 0;
            index = 0;
            stats = st.kind == analysis_key ? 3 : 1;
            break;
          case analysis_inter:
            level = ref_level_table[std::min(refs - 1, ref_table_rows - 1)][index];
            ++fsi;
            index = index == 15 ? 0 : index + 1;
            stats = 0;
            break;
          default:
            break;
        }
        EXPECT_EQ(c0.frame_kind, static_cast<uint32_t>(st.kind));
        EXPECT_EQ(c0.frames_since_intra, fsi);
        EXPECT_EQ(c0.inter_frame_index, index);
        EXPECT_EQ(c0.frame_ref_level, level);
        EXPECT_EQ(c0.stats_state, stats);
        for (int t = 1; t < threads; ++t)
          EXPECT_TRUE(state_of(s.analysis.context(t)) == state_of(c0)) << "thread " << t;
        if (st.kind == analysis_inter || st.kind == analysis_intra)
          residual_written = residual_written || !residual_is_zero(s);
        if (st.kind == analysis_key) {
          EXPECT_TRUE(residual_is_zero(s));
        }
        const int barriers = st.kind == analysis_key ? 11 + 14 : st.kind == analysis_pre ? 22 : 24;
        for (int t = 0; t < threads; ++t) EXPECT_EQ(s.barriers[t], uint64_t(barriers)) << t;
      }
      // The key frame at the end cleared a residual that was there.
      EXPECT_TRUE(residual_written);
    }
  }
}

// Each band is cleared by its own thread, whole groups of 16 samples: luma
// exactly its rows, chroma its rows with the last group 8 samples into the
// right border (80 wide: chroma rows of 40 samples). Nothing else changes.
TEST(AnalysisDriver, ResidualClearTakesTheThreadsBand) {
  const int32_t w = 80, h = 80;  // 5 macroblock rows: bands of 1, 2 and 2 on 3 threads
  laid_out_analysis a(w, h, 3, 0);
  constexpr int16_t mark = 0x7777;
  for (int p = 0; p < 3; ++p) {
    const int chroma = p != plane_luma;
    const ptrdiff_t pitch = level_pitch(w, 0, chroma);
    const int32_t lw = level_width(w, 0, chroma), lh = level_height(h, 0, chroma);
    for (int t = 0; t < 3; ++t) {
      SCOPED_TRACE("plane " + std::to_string(p) + " thread " + std::to_string(t));
      frame_analysis_context& c = a.context(t);
      int16_t* origin = c.planes[p].residual_pyramid[0];
      ASSERT_EQ(origin, a.context(0).planes[p].residual_pyramid[0]);
      for (int32_t y = -4; y < lh + 4; ++y)
        for (int32_t x = -8; x < lw + 8; ++x) origin[y * pitch + x] = mark;
      clear_residual_band(&c, p);
      const int32_t mb = chroma ? 8 : 16;
      const int32_t first = mb * int32_t(c.band_start_row), end = first + mb * int32_t(c.band_rows);
      const int32_t cleared_cols = (lw + 15) / 16 * 16;
      EXPECT_EQ(cleared_cols, chroma ? lw + 8 : lw);
      for (int32_t y = -4; y < lh + 4; ++y)
        for (int32_t x = -8; x < lw + 8; ++x) {
          const bool in = y >= first && y < end && x >= 0 && x < cleared_cols;
          ASSERT_EQ(origin[y * pitch + x], in ? 0 : mark) << "row " << y << " col " << x;
        }
    }
  }
}

// Every partition's cursors start at the thread's buffers, which partitions
// P..7 do not have; the lengths count what was appended by the stream's
// entry kind, and 0 for partitions P..7.
TEST(AnalysisDriver, StreamLengthsOfEveryPartition) {
  for (const int32_t log2_partitions : {0, 1, 2, 3}) {
    const int partitions = 1 << log2_partitions;
    laid_out_analysis a(64, 128, 3, log2_partitions);
    analysis_slice_table& table = a.block->slice_table;
    for (int t = 0; t < 3; ++t)
      for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(std::to_string(partitions) + " partitions, thread " + std::to_string(t) +
                     " plane " + std::to_string(plane));
        frame_analysis_context& c = a.context(t);
        partition_cursor_set& cur = c.planes[plane].partition_cursors;
        for (int s = 0; s < max_partitions; ++s) {
          cur.param[s] = reinterpret_cast<int16_t*>(&c);  // stale from another frame
          cur.weight[s] = reinterpret_cast<uint32_t*>(&c);
          cur.mode[s] = reinterpret_cast<uint8_t*>(&c);
          for (int kind = 0; kind < 3; ++kind)
            table.stream_length[decision_stream_index(kind, plane)][s][t] = 0xABCD;
        }
        reset_partition_cursors(&c, plane);
        for (int s = 0; s < max_partitions; ++s) {
          const int kp = decision_stream_index(param_stream, plane);
          const int kw = decision_stream_index(weight_stream, plane);
          const int km = decision_stream_index(mode_stream, plane);
          EXPECT_EQ(reinterpret_cast<uint8_t*>(cur.param[s]), table.stream_buffer[kp][s][t]);
          EXPECT_EQ(reinterpret_cast<uint8_t*>(cur.weight[s]), table.stream_buffer[kw][s][t]);
          EXPECT_EQ(cur.mode[s], table.stream_buffer[km][s][t]);
          EXPECT_EQ(cur.param[s] != nullptr, s < partitions) << s;
          if (s < partitions) {
            cur.param[s] += 3 * s + t + plane;
            cur.weight[s] += 2 * s + 1;
            cur.mode[s] += 5 * s + 2 * t;
          }
        }
        record_stream_lengths(&c, plane);
        for (int s = 0; s < max_partitions; ++s) {
          const bool used = s < partitions;
          EXPECT_EQ(table.stream_length[decision_stream_index(param_stream, plane)][s][t],
                    used ? uint32_t(3 * s + t + plane) : 0u)
              << s;
          EXPECT_EQ(table.stream_length[decision_stream_index(weight_stream, plane)][s][t],
                    used ? uint32_t(2 * s + 1) : 0u)
              << s;
          EXPECT_EQ(table.stream_length[decision_stream_index(mode_stream, plane)][s][t],
                    used ? uint32_t(5 * s + 2 * t) : 0u)
              << s;
        }
      }
  }
}

// Frame state steps on their own: the reference level is taken from the
// index before the frame counts it on.
TEST(AnalysisDriver, FrameStateSteps) {
  laid_out_analysis a(64, 48, 1, 0);
  frame_analysis_context& c = a.context(0);
  c.ref_num = 5;
  c.stats_state = 0;
  c.inter_frame_index = 15;
  c.frames_since_intra = 40;
  start_frame_state(&c, analysis_inter);
  EXPECT_EQ(c.frame_ref_level, ref_level_table[4][15]);
  EXPECT_EQ(c.stats_state, 0u);
  finish_frame_state(&c, analysis_inter);
  EXPECT_EQ(c.inter_frame_index, 0u);
  EXPECT_EQ(c.frames_since_intra, 41u);
  c.inter_frame_index = 7;
  start_frame_state(&c, analysis_intra);
  EXPECT_EQ(c.frame_ref_level, 3u);
  EXPECT_EQ(c.stats_state, 2u);
  finish_frame_state(&c, analysis_intra);
  EXPECT_EQ(c.inter_frame_index, 0u);
  EXPECT_EQ(c.frames_since_intra, 0u);
  c.ref_num = 1;
  c.inter_frame_index = 3;
  start_frame_state(&c, analysis_key);
  EXPECT_EQ(c.frame_ref_level, 0u);
  EXPECT_EQ(c.stats_state, 3u);
}

// The stages pass their barriers on every thread: the frame values 11 for a
// key frame and 10 otherwise, each chroma plane 7.
TEST_F(AnalysisDriverThreads, StagesPassTheirBarriers) {
  for (const int32_t threads : {1, 3})
    for (const int32_t kind : {analysis_key, analysis_intra, analysis_inter}) {
      scene s(64, 96, threads);
      s.fill_random(5);
      const frame_planes source =
          source_record(s.source[0].origin, s.source[1].origin, s.source[2].origin);
      if (kind != analysis_key)
        s.run([&](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* b) {
          run_kind(ctx, sync, b, &source, analysis_pre);
        });
      s.run([&](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* b) {
        begin_frame_analysis(ctx, &source, kind);
        analyse_frame_values(ctx, sync, kind, b);
      });
      for (int t = 0; t < threads; ++t)
        EXPECT_EQ(s.barriers[t], kind == analysis_key ? 11u : 10u) << kind << " " << t;
      for (const int plane : {plane_cr, plane_cb}) {
        s.run([&](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block*) {
          analyse_chroma_frame_plane(ctx, plane, sync, kind);
        });
        for (int t = 0; t < threads; ++t) EXPECT_EQ(s.barriers[t], 7u) << kind << " " << t;
      }
    }
}

// The frame road's entries on every thread: thread 0 with the block, the
// workers with their own contexts.
void run_entry(frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block,
               const frame_planes* source, int32_t kind) {
  if (block) {
    run_frame_analysis(block, sync, source, kind);
  } else {
    run_frame_analysis_worker(ctx, sync, source, kind);
  }
}

// The picture's kinds in road order, with the barriers each call passes:
// a key frame, then pictures pre-analysed and decided as inter or intra.
struct call {
  int32_t kind;
  uint64_t barriers;
};
constexpr call road_calls[] = {{analysis_key, 32}, {analysis_pre, 22},   {analysis_inter, 31},
                               {analysis_pre, 22}, {analysis_intra, 31}, {analysis_key, 32}};

// Every call passes its barriers, the same on every thread, whatever the
// thread count and work mode (pictures 32 rows per thread).
TEST_F(AnalysisDriverThreads, EntriesPassTheirBarriers) {
  for (const int32_t threads : {1, 3, 8})
    for (const int32_t mode : {0, 1}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, work mode " + std::to_string(mode));
      scene s(64, 32 * 8, threads);
      s.fill_random(9);
      set_transform_mode(s.analysis.block.get(), mode);
      const frame_planes source =
          source_record(s.source[0].origin, s.source[1].origin, s.source[2].origin);
      for (const call& c : road_calls) {
        s.run([&](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* b) {
          run_entry(ctx, sync, b, &source, c.kind);
        });
        for (int t = 0; t < threads; ++t)
          EXPECT_EQ(s.barriers[t], c.barriers) << c.kind << " " << t;
      }
    }
}

// Every decided picture's streams, each partition's thread pieces in thread
// order, are what the partition coders can walk: one tree per macroblock of
// the partition, with the intra, inter and chroma rules of the frame's kind;
// partitions without buffers count nothing.
TEST_F(AnalysisDriverThreads, DecisionStreamsKeepTheGrammar) {
  for (const int32_t threads : {1, 4})
    for (const int32_t mode : {0, 1, 2}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, work mode " + std::to_string(mode));
      scene s(80, 128, threads, kernel_set::simd, 2);
      s.fill_random(17);
      frame_analysis_block* block = s.analysis.block.get();
      set_transform_mode(block, mode);
      set_visual_weight(block, 40);
      const frame_planes source =
          source_record(s.source[0].origin, s.source[1].origin, s.source[2].origin);
      const frame_analysis_context& c0 = s.ctx0();
      const int32_t mbs = 5 * 8;
      for (const call& c : road_calls) {
        SCOPED_TRACE("kind " + std::to_string(c.kind));
        s.run([&](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* b) {
          run_entry(ctx, sync, b, &source, c.kind);
        });
        if (c.kind == analysis_pre) continue;
        const analysis_slice_table& table = block->slice_table;
        for (int32_t p = 0; p < max_partitions; ++p) {
          int64_t in_partition = 0;
          for (int32_t i = 0; i < mbs; ++i) in_partition += c0.mb_partition_map[i] == p;
          if (p >= 4) {
            for (int k = 0; k < decision_stream_count; ++k)
              for (int t = 0; t < threads; ++t) EXPECT_EQ(table.stream_length[k][p][t], 0u);
            continue;
          }
          const std::vector<std::string> faults = test::check_decision_grammar(
              test::gather_decisions(table, p, threads), in_partition, c.kind == analysis_inter);
          EXPECT_TRUE(faults.empty()) << "partition " << p << ": " << faults.front();
        }
      }
    }
}

}  // namespace
}  // namespace vuk
