#include "entropy/frame_partitions.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "tests/entropy/partition_rig.h"
#include "tests/transform/transform_frame.h"

namespace vuk {
namespace {

using test::coder_rig;
using test::reference_levels;
using test::run_stage;
using test::stream_table_rig;

// One frame of stand-in streams for a picture, written by `threads`
// analysis runs.
struct frame_streams {
  std::unique_ptr<stream_table_rig> rig;
  bool inter;
};

frame_streams random_frame(int32_t width, int32_t height, int32_t partitions, int32_t threads,
                           bool inter, uint32_t seed) {
  std::mt19937 rng(seed);
  const int32_t cols = width / 16, rows = height / 16;
  frame_streams f{std::make_unique<stream_table_rig>(partitions, threads, int64_t{cols} * rows),
                  inter};
  const standin_source src{standin_form::random, inter, &rng, {}, 0};
  test::write_runs(*f.rig, threads, partitions, cols, rows, src);
  return f;
}

// Codes one frame on the rig: key, intra or inter (the side information,
// then the residual), on `threads` threads; every thread must pass one
// barrier per call.
void code_frame(coder_rig& rig, int32_t threads, const frame_streams& f, int32_t mode) {
  std::vector<int32_t> modes{mode};
  if (mode == partitions_residual) modes = {partitions_side_info, partitions_residual};
  for (int32_t m : modes) {
    const auto waits =
        run_stage(rig, threads, m == partitions_side_info ? nullptr : &f.rig->table, m);
    ASSERT_EQ(waits.size(), static_cast<size_t>(threads));
    for (uint64_t w : waits) EXPECT_EQ(w, 1u) << "mode " << m;
  }
}

// The analysis's stream of one plane and kind for partition s, the
// threads' pieces in order.
std::vector<uint8_t> partition_stream(const stream_table_rig& rig, int kind, int plane, int32_t s,
                                      int32_t threads) {
  std::vector<uint8_t> out;
  for (int32_t t = 0; t < threads; ++t) {
    const auto p = rig.piece(decision_stream_index(kind, plane), s, t);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// Reads every partition of the frame just coded back with the reader rig:
// the node codes are the analysis's, each partition ends at its last byte.
void read_back(coder_rig& reader, const coder_rig& coded, const frame_streams& f,
               int32_t analysis_threads, bool key) {
  for (int32_t s = 0; s < coded.partitions; ++s) {
    SCOPED_TRACE(::testing::Message() << "partition " << s);
    const test::partition_readout r =
        test::read_partition(reader, s, coded.table.data[s], coded.table.sizes[s], key, f.inter);
    EXPECT_FALSE(r.overrun);
    EXPECT_TRUE(r.ended_at_last_byte);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(r.codes[p], partition_stream(*f.rig, mode_stream, p, s, analysis_threads))
          << "plane " << p;
    }
  }
}

struct picture_case {
  int32_t width, height, log2_partitions;
};

// The level-0 samples of the three planes of a picture.
std::vector<int16_t> picture_samples(const frame_planes& pic, int32_t width, int32_t height) {
  std::vector<int16_t> out;
  for (int p = 0; p < 3; ++p) {
    const int chroma = p == plane_luma ? 0 : 1;
    const auto v =
        test::plane_samples(pic.planes[p][0], level_width(width, 0, chroma),
                            level_height(height, 0, chroma), level_pitch(width, 0, chroma));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// The coding stage gives the same partitions, level planes and type maps on
// one thread and on eight, for key, intra and inter frames, and the
// transform after each frame (over the reference picture the coders read,
// on as many threads as the library allows the picture) the same pictures.
// A reader walk with planes and references of its own takes every node
// back, ends exactly at each partition's end and, transformed alike, comes
// out with the coder's planes and pictures.
TEST(FramePartitions, ThreadCountChangesNothingAndReadsBack) {
  const picture_case cases[] = {{176, 144, 3}, {64, 80, 2}};
  for (const picture_case& pc : cases) {
    SCOPED_TRACE(::testing::Message() << pc.width << "x" << pc.height);
    const int32_t partitions = 1 << pc.log2_partitions, analysis_threads = 3;
    const frame_streams frames[] = {
        random_frame(pc.width, pc.height, partitions, analysis_threads, false, 1),
        random_frame(pc.width, pc.height, partitions, analysis_threads, false, 2),
        random_frame(pc.width, pc.height, partitions, analysis_threads, true, 3),
        random_frame(pc.width, pc.height, partitions, analysis_threads, true, 4)};
    const int32_t modes[] = {partitions_key, partitions_intra, partitions_residual,
                             partitions_residual};
    std::vector<std::vector<uint8_t>> bytes[2];
    std::vector<std::vector<int16_t>> planes[2], pictures[2];
    // The references of each run and of the reader start alike; the
    // transform writes the picture, the level-0 reference the coders read.
    reference_levels reader_refs(pc.width, pc.height, 5);
    coder_rig reader(pc.width, pc.height, pc.log2_partitions, 1, reader_refs.planes);
    for (int run = 0; run < 2; ++run) {
      const int32_t threads = run == 0 ? 1 : 8;
      const int32_t transform_threads = limit_thread_count(pc.width, pc.height, threads);
      reference_levels refs(pc.width, pc.height, 5);
      coder_rig rig(pc.width, pc.height, pc.log2_partitions, threads, refs.planes);
      rig.set_analysis_threads(analysis_threads);
      for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(::testing::Message() << "T " << threads << " frame " << k);
        code_frame(rig, threads, frames[k], modes[k]);
        for (int32_t s = 0; s < partitions; ++s) {
          EXPECT_EQ(rig.table.overflow[s], 0u);
          EXPECT_GT(rig.table.sizes[s], 0u);
          bytes[run].push_back(rig.partition_bytes(s));
        }
        planes[run].push_back(test::shared_plane_contents(rig, true));
        const int32_t transform_mode = frames[k].inter ? transform_inter : transform_intra;
        const auto waits = testing_transform::run_transform(
            rig.planes(), &refs.planes, pc.width, pc.height, transform_threads, transform_mode);
        ASSERT_EQ(waits.size(), static_cast<size_t>(transform_threads));
        pictures[run].push_back(picture_samples(refs.planes, pc.width, pc.height));
        if (run == 0) {
          read_back(reader, rig, frames[k], analysis_threads, modes[k] == partitions_key);
          EXPECT_TRUE(test::shared_plane_contents(reader, true) == planes[run].back());
          testing_transform::run_transform(reader.planes(), &reader_refs.planes, pc.width,
                                           pc.height, 1, transform_mode);
          EXPECT_TRUE(picture_samples(reader_refs.planes, pc.width, pc.height) ==
                      pictures[run].back());
        }
      }
    }
    EXPECT_TRUE(bytes[0] == bytes[1]);
    EXPECT_TRUE(planes[0] == planes[1]);
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    for (size_t k = 0; k < pictures[0].size(); ++k) {
      EXPECT_TRUE(pictures[0][k] == pictures[1][k]) << "frame " << k;
      // Each frame's transform rewrote the picture.
      if (k > 0) {
        EXPECT_FALSE(pictures[0][k] == pictures[0][k - 1]) << "frame " << k;
      }
    }
  }
}

// A key frame codes the same bytes and in-picture planes from fresh coders
// and after three frames of other content: every context and base state
// restarts.
TEST(FramePartitions, KeyFrameForgetsEarlierFrames) {
  const int32_t width = 64, height = 48, log2p = 1, partitions = 2;
  const reference_levels refs(width, height, 9);
  const frame_streams key = random_frame(width, height, partitions, 1, false, 40);
  const frame_streams other[] = {random_frame(width, height, partitions, 1, false, 41),
                                 random_frame(width, height, partitions, 1, false, 42),
                                 random_frame(width, height, partitions, 1, true, 43)};
  coder_rig fresh(width, height, log2p, 2, refs.planes);
  code_frame(fresh, 2, key, partitions_key);
  coder_rig used(width, height, log2p, 2, refs.planes);
  code_frame(used, 2, other[0], partitions_key);
  code_frame(used, 2, other[1], partitions_intra);
  code_frame(used, 2, other[2], partitions_residual);
  code_frame(used, 2, key, partitions_key);
  for (int32_t s = 0; s < partitions; ++s)
    EXPECT_EQ(fresh.partition_bytes(s), used.partition_bytes(s));
  EXPECT_TRUE(test::shared_plane_contents(fresh, false) ==
              test::shared_plane_contents(used, false));
}

// The analysis threads' pieces, each moved into an allocation of exactly its
// size, gather into the same partitions as one thread's streams (under
// AddressSanitizer a read past a piece would stop the test).
TEST(FramePartitions, GatheredPiecesCodeAsOneThreadsStreams) {
  const int32_t width = 96, height = 64, log2p = 2, partitions = 4;
  const int32_t cols = width / 16, rows = height / 16;
  const reference_levels refs(width, height, 3);
  for (bool inter : {false, true}) {
    SCOPED_TRACE(inter ? "inter" : "key");
    std::mt19937 rng_one(77), rng_many(77);
    stream_table_rig one(partitions, 1, int64_t{cols} * rows);
    stream_table_rig many(partitions, 5, int64_t{cols} * rows);
    test::write_runs(one, 1, partitions, cols, rows,
                     standin_source{standin_form::random, inter, &rng_one, {}, 0});
    test::write_runs(many, 5, partitions, cols, rows,
                     standin_source{standin_form::random, inter, &rng_many, {}, 0});
    // Exact-size pieces; empty ones keep no buffer at all.
    std::vector<std::unique_ptr<uint8_t[]>> exact;
    for (int k = 0; k < decision_stream_count; ++k)
      for (int32_t s = 0; s < partitions; ++s)
        for (int32_t t = 0; t < 5; ++t) {
          const auto piece = many.piece(k, s, t);
          exact.emplace_back(piece.empty() ? nullptr : new uint8_t[piece.size()]);
          if (!piece.empty()) std::memcpy(exact.back().get(), piece.data(), piece.size());
          many.table.stream_buffer[k][s][t] = exact.back().get();
        }
    frame_streams f1{std::make_unique<stream_table_rig>(std::move(one)), inter};
    frame_streams f5{std::make_unique<stream_table_rig>(std::move(many)), inter};
    coder_rig a(width, height, log2p, 1, refs.planes), b(width, height, log2p, 1, refs.planes);
    a.set_analysis_threads(1);
    b.set_analysis_threads(5);
    const int32_t mode = inter ? partitions_residual : partitions_key;
    code_frame(a, 1, f1, mode);
    code_frame(b, 1, f5, mode);
    for (int32_t s = 0; s < partitions; ++s) {
      EXPECT_EQ(a.partition_bytes(s), b.partition_bytes(s)) << s;
      for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(b.coders[s].code_counts[p],
                  partition_stream(*f1.rig, mode_stream, p, s, 1).size());
        EXPECT_EQ(2 * b.coders[s].value_counts[p],
                  partition_stream(*f1.rig, param_stream, p, s, 1).size());
        EXPECT_EQ(4 * b.coders[s].word_counts[p],
                  partition_stream(*f1.rig, weight_stream, p, s, 1).size());
      }
    }
  }
}

// Partitions coded into buffers cut down after set-up store nothing past
// the cut (guard bytes stay), keep their sizes within it, and the table
// marks exactly them.
TEST(FramePartitions, OverflowMarksExactlyTheCutPartitions) {
  const int32_t width = 128, height = 64, log2p = 2, partitions = 4;
  const reference_levels refs(width, height, 6);
  const frame_streams f = random_frame(width, height, partitions, 2, false, 12);
  coder_rig rig(width, height, log2p, 4, refs.planes);
  rig.set_analysis_threads(2);
  const bool cut[partitions] = {false, true, false, true};
  constexpr int64_t guard = 64, small = 40;
  for (int32_t s = 0; s < partitions; ++s) {
    if (!cut[s]) continue;
    rig.coders[s].out_capacity = small;
    std::memset(rig.coders[s].out_buffer + small, 0xA5, guard);
  }
  code_frame(rig, 4, f, partitions_key);
  for (int32_t s = 0; s < partitions; ++s) {
    EXPECT_EQ(rig.table.overflow[s], cut[s] ? 1u : 0u) << s;
    if (!cut[s]) continue;
    EXPECT_EQ(rig.table.sizes[s], static_cast<uint32_t>(small));
    EXPECT_EQ(rig.table.data[s], rig.coders[s].out_buffer);
    for (int64_t i = small; i < small + guard; ++i)
      EXPECT_EQ(rig.coders[s].out_buffer[i], 0xA5) << s << " at " << i;
  }
}

// The side-information calls: a key frame resets each partition's side
// information once, in order, after its plane contexts; the side-information
// mode codes each once and the residual follows on the same encoder with
// the interval scaled by range >> 12 (the reader, which scales the same way,
// reads the residual to its last byte). Idle threads touch nothing.
coder_rig* checked_rig = nullptr;
bool contexts_reset_before_side_info = true;
void reset_after_contexts(side_info_coder*, uint32_t partition, const void*) {
  for (const plane_coder& pc : checked_rig->coders[partition].planes)
    contexts_reset_before_side_info &= pc.qbase_run == 0 && pc.contexts[0].prob == 2048;
}

TEST(FramePartitions, SideInformationSeam) {
  const int32_t width = 64, height = 64, log2p = 3, partitions = 8;
  const reference_levels refs(width, height, 8);
  const int32_t motion_pair = 0;
  const frame_streams key = random_frame(width, height, partitions, 1, false, 50);
  const frame_streams inter = random_frame(width, height, partitions, 1, true, 51);
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(::testing::Message() << "T " << threads);
    coder_rig rig(width, height, log2p, threads, refs.planes);
    test::side_info_log log;
    test::active_side_log = &log;
    for (int32_t s = 0; s < partitions; ++s)
      for (plane_coder& pc : rig.coders[s].planes) pc.qbase_run = 7;
    auto waits = run_stage(rig, threads, &key.rig->table, partitions_key, &motion_pair);
    for (uint64_t w : waits) EXPECT_EQ(w, 1u);
    ASSERT_EQ(log.calls.size(), static_cast<size_t>(partitions));
    if (threads == 1) {
      for (int32_t s = 0; s < partitions; ++s)
        EXPECT_EQ(log.calls[s], std::make_pair('r', uint32_t(s)));
    }
    EXPECT_EQ(log.motion_field, &motion_pair);
    log.calls.clear();
    run_stage(rig, threads, &key.rig->table, partitions_intra, &motion_pair);
    EXPECT_TRUE(log.calls.empty());
    waits = run_stage(rig, threads, nullptr, partitions_side_info, &motion_pair);
    for (uint64_t w : waits) EXPECT_EQ(w, 1u);
    EXPECT_EQ(log.calls.size(), static_cast<size_t>(partitions));
    for (const auto& c : log.calls) EXPECT_EQ(c.first, 'e');
    for (int32_t s = 0; s < partitions; ++s)
      EXPECT_EQ(rig.coders[s].coder.range_hi, rig.coders[s].coder.range >> 12);
    log.calls.clear();
    run_stage(rig, threads, &inter.rig->table, partitions_residual, &motion_pair);
    run_stage(rig, threads, nullptr, partitions_idle, &motion_pair);
    EXPECT_TRUE(log.calls.empty());
    test::active_side_log = nullptr;
  }
  // The reset comes after the three plane contexts'.
  coder_rig rig(width, height, log2p, 1, refs.planes);
  checked_rig = &rig;
  set_coders_side_info_base(rig.coders.get(), nullptr, reset_after_contexts,
                            test::record_side_encode);
  for (int32_t s = 0; s < partitions; ++s)
    for (plane_coder& pc : rig.coders[s].planes) pc.qbase_run = 7;
  run_stage(rig, 1, &key.rig->table, partitions_key);
  EXPECT_TRUE(contexts_reset_before_side_info);
  checked_rig = nullptr;
}

// Eight partitions on one thread code one after another in one call: each
// gets its stream, its bytes and its slot; the flat trees of the stand-in
// analysis code too.
TEST(FramePartitions, OneThreadCodesAllEightPartitions) {
  const int32_t width = 64, height = 64, log2p = 3, partitions = 8;
  const reference_levels refs(width, height, 2);
  const int32_t cols = width / 16, rows = height / 16;
  std::vector<int16_t> values(static_cast<size_t>(cols * rows));
  for (size_t b = 0; b < values.size(); ++b) values[b] = static_cast<int16_t>(300 * b);
  for (bool inter : {false, true}) {
    frame_streams f{std::make_unique<stream_table_rig>(partitions, 1, int64_t{cols} * rows), inter};
    test::write_runs(*f.rig, 1, partitions, cols, rows,
                     standin_source{standin_form::flat,
                                    inter,
                                    nullptr,
                                    {values.data(), values.data(), values.data()},
                                    1000});
    coder_rig rig(width, height, log2p, 1, refs.planes);
    coder_rig reader(width, height, log2p, 1, refs.planes);
    ASSERT_EQ(rig.group_size(), partitions);
    const frame_streams key = random_frame(width, height, partitions, 1, false, 60);
    code_frame(rig, 1, key, partitions_key);
    read_back(reader, rig, key, 1, true);
    code_frame(rig, 1, f, inter ? partitions_residual : partitions_intra);
    for (int32_t s = 0; s < partitions; ++s) {
      EXPECT_EQ(rig.table.data[s], rig.coders[s].out_buffer);
      EXPECT_GT(rig.table.sizes[s], 0u);
    }
    read_back(reader, rig, f, 1, false);
  }
}

}  // namespace
}  // namespace vuk
