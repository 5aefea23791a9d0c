#include "decoder/partition_driver.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "decoder/side_info_decoder.h"
#include "entropy/plane_coder.h"
#include "entropy/range_decoder.h"
#include "tests/decoder/partition_rig.h"

namespace vuk {
namespace {

// ---- A stand-in walk that records its calls ---------------------------------

struct walk_entry {
  int calls = 0;
  int order = -1;
  int thread = -1;
  const uint8_t* next = nullptr;
  const uint8_t* end = nullptr;
  uint32_t value = 0, range = 0, range_hi = 0;
  uint32_t errors_seen = 0;
  bool contexts_reset = false;
};

struct walk_log {
  std::atomic<int> order{0};
  walk_entry at[max_partitions];
  int side_info_resets[max_partitions] = {};
  const side_info_decoder* side_info = nullptr;
  uint32_t consume[max_partitions] = {};  // bytes each walk reads
  uint32_t report[max_partitions] = {};   // errors each walk reports
  // The side-information pass and the residual walk of inter frames.
  walk_entry side[max_partitions];
  walk_entry residual[max_partitions];
  const range_decoder* side_decoder[max_partitions] = {};
  uint32_t side_consume[max_partitions] = {};
  uint32_t side_report[max_partitions] = {};
  uint32_t residual_consume[max_partitions] = {};
  uint32_t residual_report[max_partitions] = {};
  int swaps = 0;
};
walk_log* g_log = nullptr;
thread_local int g_thread = 0;

// The key pass's reset as the walk finds it: the coarse tables and the
// quantiser-base state reset, and no fine line marked (each is reset at its
// first use).
bool reset_state(const plane_coder& pc) {
  const adaptive_context last = pc.contexts[plane_context_count - 1];
  const bool unmarked = std::all_of(pc.reset_lines, pc.reset_lines + plane_line_mark_bytes,
                                    [](uint8_t m) { return m == 0; });
  return unmarked && last.prob == 2048 && last.count == 0 && pc.qbase_prev == 0;
}

// Records the call and the range decoder as the stage finds it, then reads
// `consume` bytes and reports `report` errors.
uint32_t record_stage(walk_entry& e, const partition_decoder& pd, range_decoder& rd,
                      uint32_t consume, uint32_t report) {
  e.calls += 1;
  e.order = g_log->order++;
  e.thread = g_thread;
  e.next = rd.next;
  e.end = rd.end;
  e.value = rd.value;
  e.range = rd.range;
  e.range_hi = rd.range_hi;
  e.errors_seen = pd.error_count;
  e.contexts_reset = std::all_of(std::begin(pd.planes), std::end(pd.planes), reset_state);
  for (uint32_t k = 0; k < consume; ++k) range_decoder_byte(rd);
  return report;
}

uint32_t recording_walk(partition_decoder* pd) {
  const uint32_t i = pd->partition_index;
  return record_stage(g_log->at[i], *pd, pd->decoder, g_log->consume[i], g_log->report[i]);
}

uint32_t recording_residual(partition_decoder* pd) {
  const uint32_t i = pd->partition_index;
  return record_stage(g_log->residual[i], *pd, pd->decoder, g_log->residual_consume[i],
                      g_log->residual_report[i]);
}

partition_decoder* g_partitions = nullptr;

uint32_t recording_side_info(side_info_decoder* d, range_decoder* rd) {
  const auto i = static_cast<uint32_t>(d - g_log->side_info);
  g_log->side_decoder[i] = rd;
  return record_stage(g_log->side[i], g_partitions[i], *rd, g_log->side_consume[i],
                      g_log->side_report[i]);
}

void recording_side_info_reset(side_info_decoder* d) {
  g_log->side_info_resets[d - g_log->side_info] += 1;
}

void recording_swap(side_info_decoder*) { g_log->swaps += 1; }

const decoder_stage_ops& recording_ops() {
  static const decoder_stage_ops ops = [] {
    decoder_stage_ops o = decoder_library_ops();
    o.reset_side_info_contexts = recording_side_info_reset;
    o.decode_partition_single_pass = recording_walk;
    o.decode_partition_side_info = recording_side_info;
    o.decode_partition_residual = recording_residual;
    o.swap_motion_fields = recording_swap;
    return o;
  }();
  return ops;
}

void dirty(plane_coder& pc) {
  pc.contexts[0] = {3000, 50};
  pc.reset_lines[0] = 1;
  pc.contexts[plane_context_count - 1] = {100, 20};
  pc.qbase_prev = 17;
}

// ---- The partitions of a 128x128 picture and one packet's data ---------------

struct driver_rig : test::partition_set {
  std::unique_ptr<uint8_t[]> data;  // the partitions back to back, exactly
  partition_sizes sizes{};
  walk_log log;

  driver_rig(int32_t log2_partitions, int32_t t, const std::vector<uint32_t>& part_bytes)
      : partition_set(128, 128, t, log2_partitions) {
    size_t data_size = 0;
    for (uint32_t i = 0; i < partitions; ++i) data_size += part_bytes[i];
    data.reset(new uint8_t[std::max<size_t>(data_size, 1)]);
    std::mt19937 rng(7);
    for (size_t k = 0; k < data_size; ++k) data[k] = static_cast<uint8_t>(rng());
    size_t at = 0;
    for (uint32_t i = 0; i < partitions; ++i) {
      sizes.sizes[i] = part_bytes[i];
      sizes.starts[i] = data.get() + at;
      at += part_bytes[i];
      // By default every walk reads its partition to the last byte.
      log.consume[i] = part_bytes[i] > 3 ? part_bytes[i] - 3 : 0;
    }
    log.side_info = side_info.get();
    on_thread = [](int32_t t) { g_thread = t; };
  }

  void run(int32_t mode) {
    g_log = &log;
    g_partitions = pd.get();
    partition_set::run(sizes, mode, recording_ops());
    g_log = nullptr;
  }
};

const std::vector<uint32_t> eight_sizes = {5, 9, 4, 12, 7, 3, 8, 6};

// The key pass: every partition's contexts (three planes and side
// information) reset and its error count cleared before its walk, which finds
// the range decoder started on the partition's first three bytes and its end
// at the partition's end.
TEST(PartitionDriver, KeyPassResetsAndStartsEveryPartition) {
  driver_rig rig(3, 1, eight_sizes);
  for (uint32_t i = 0; i < 8; ++i) {
    for (plane_coder& pc : rig.pd[i].planes) dirty(pc);
    rig.pd[i].error_count = 5;
  }
  rig.log.report[2] = 1;
  rig.run(decode_pass_key);
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const walk_entry& e = rig.log.at[i];
    const uint8_t* start = rig.sizes.starts[i];
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.order, static_cast<int>(i));
    EXPECT_TRUE(e.contexts_reset);
    EXPECT_EQ(rig.log.side_info_resets[i], 1);
    EXPECT_EQ(e.errors_seen, 0u);
    EXPECT_EQ(e.next, start + 3);
    EXPECT_EQ(e.end, start + rig.sizes.sizes[i]);
    EXPECT_EQ(e.value, uint32_t{start[0]} << 16 | uint32_t{start[1]} << 8 | start[2]);
    EXPECT_EQ(e.range, 0xFFFFFFu);
    EXPECT_EQ(e.range_hi, 0xFFFFu);
    EXPECT_EQ(rig.pd[i].decoder.overrun, 0u);
  }
  for (uint32_t i = 1; i < 8; ++i) EXPECT_EQ(rig.pd[i].error_count, i == 2 ? 1u : 0u);
  EXPECT_EQ(rig.pd[0].error_count, 1u);  // the summary
  EXPECT_EQ(rig.results[0], 1u);
}

// The intra pass starts the range decoders afresh but keeps the contexts and
// adds to the error counts.
TEST(PartitionDriver, IntraPassKeepsContextsAndCounts) {
  driver_rig rig(1, 1, {6, 10});
  for (uint32_t i = 0; i < 2; ++i)
    for (plane_coder& pc : rig.pd[i].planes) dirty(pc);
  rig.pd[1].error_count = 2;
  rig.log.report[1] = 1;
  rig.run(decode_pass_intra);
  for (uint32_t i = 0; i < 2; ++i) {
    const walk_entry& e = rig.log.at[i];
    EXPECT_EQ(e.calls, 1);
    EXPECT_FALSE(e.contexts_reset);
    EXPECT_EQ(rig.log.side_info_resets[i], 0);
    EXPECT_EQ(e.next, rig.sizes.starts[i] + 3);
    EXPECT_EQ(e.end, rig.sizes.starts[i] + rig.sizes.sizes[i]);
    EXPECT_EQ(rig.pd[i].planes[2].contexts[0].prob, 3000);
  }
  EXPECT_EQ(rig.log.at[1].errors_seen, 2u);
  EXPECT_EQ(rig.pd[1].error_count, 3u);
  EXPECT_EQ(rig.pd[0].error_count, 3u);
  EXPECT_EQ(rig.results[0], 1u);
}

// A walk that wants a byte past its partition's end costs one error, in both
// node-data passes; an empty partition (the container allows an empty last
// one) overruns at once.
TEST(PartitionDriver, OverrunAddsOne) {
  struct overrun_case {
    const char* what;
    std::vector<uint32_t> sizes;
    uint32_t consume_last;
    uint32_t report_last;
    uint32_t expect_last;
  };
  const overrun_case cases[] = {
      {"read to the last byte", {8, 8}, 5, 0, 0},
      {"one byte past the end", {8, 8}, 6, 0, 1},
      {"far past the end", {8, 8}, 100, 0, 1},
      {"past the end and an invalid code", {8, 8}, 6, 1, 2},
      {"three bytes", {8, 3}, 0, 0, 0},
      {"two bytes", {8, 2}, 0, 0, 1},
      {"empty last partition", {8, 0}, 0, 0, 1},
  };
  for (int32_t mode : {decode_pass_key, decode_pass_intra}) {
    for (const overrun_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " mode " << mode);
      driver_rig rig(1, 1, c.sizes);
      rig.log.consume[1] = c.consume_last;
      rig.log.report[1] = c.report_last;
      rig.run(mode);
      EXPECT_EQ(rig.pd[1].error_count, c.expect_last);
      EXPECT_EQ(rig.pd[0].error_count, c.expect_last);  // partition 0 reads exactly
      EXPECT_LE(rig.pd[1].decoder.next, rig.sizes.starts[1] + rig.sizes.sizes[1]);
    }
  }
}

// The summary of thread 0: with P = 1 the count itself, with more
// partitions partition 0's count becomes the sum and the result a flag.
TEST(PartitionDriver, Summary) {
  struct summary_case {
    int32_t log2_partitions;
    std::vector<uint32_t> errors;
    uint32_t result, count0;
  };
  const summary_case cases[] = {
      {0, {0}, 0, 0},
      {0, {3}, 3, 3},
      {1, {0, 0}, 0, 0},
      {1, {0, 1}, 1, 1},
      {1, {2, 0}, 1, 2},
      {3, {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {3, {0, 0, 0, 1, 0, 0, 0, 2}, 1, 3},
      {3, {1, 1, 1, 1, 1, 1, 1, 1}, 1, 8},
  };
  for (const summary_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "P " << (1 << c.log2_partitions) << " errors in 0: " << c.errors[0]);
    driver_rig rig(c.log2_partitions, 1, eight_sizes);
    for (size_t i = 0; i < c.errors.size(); ++i) rig.log.report[i] = c.errors[i];
    rig.run(decode_pass_key);
    EXPECT_EQ(rig.results[0], c.result);
    EXPECT_EQ(rig.pd[0].error_count, c.count0);
    for (size_t i = 1; i < c.errors.size(); ++i) EXPECT_EQ(rig.pd[i].error_count, c.errors[i]);
  }
}

// Groups as the thread map gives them, on real threads: every partition is
// walked once, by the thread of its group, a group's partitions in order;
// threads without a group only pass the barrier; every thread passes it
// once; the workers' results are their first partitions' counts.
TEST(PartitionDriver, GroupsFollowTheThreadMap) {
  struct group_case {
    int32_t log2_partitions, threads;
    std::vector<int> thread_of;  // by partition
  };
  const group_case cases[] = {
      {3, 4, {0, 0, 1, 1, 2, 2, 3, 3}},  // G = 4, S = 2
      {3, 8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {2, 8, {0, 2, 4, 6}},              // G = 4, S = 1 on every other thread
      {3, 3, {0, 0, 0, 0, 1, 1, 1, 1}},  // G = 2, S = 4
      {1, 1, {0, 0}},
      {0, 4, {0}},
  };
  for (const group_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "P " << (1 << c.log2_partitions) << " T " << c.threads);
    const uint32_t p = 1u << c.log2_partitions;
    driver_rig rig(c.log2_partitions, c.threads, eight_sizes);
    for (uint32_t i = 0; i < p; ++i) rig.log.report[i] = i % 3 == 2 ? 1 : 0;
    for (int32_t mode : {decode_pass_key, decode_pass_intra}) {
      rig.log.order = 0;
      for (walk_entry& e : rig.log.at) e = walk_entry{};
      rig.run(mode);
      for (uint32_t i = 0; i < p; ++i) {
        EXPECT_EQ(rig.log.at[i].calls, 1) << i;
        EXPECT_EQ(rig.log.at[i].thread, c.thread_of[i]) << i;
        if (i > 0 && c.thread_of[i] == c.thread_of[i - 1]) {
          EXPECT_GT(rig.log.at[i].order, rig.log.at[i - 1].order) << i;
        }
      }
      for (int32_t t = 0; t < c.threads; ++t) EXPECT_EQ(rig.waits[static_cast<size_t>(t)], 1u) << t;
      for (int32_t t = 1; t < c.threads; ++t) {
        const uint32_t group = rig.map[t];
        const uint32_t expect = group ? rig.pd[group * rig.pd[0].group_size].error_count : 0;
        EXPECT_EQ(rig.results[static_cast<size_t>(t)], expect) << t;
      }
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < p; ++i) sum += rig.log.report[i];
    EXPECT_EQ(rig.results[0], p == 1 ? rig.pd[0].error_count : (sum != 0 ? 1u : 0u));
  }
}

// The two passes of an inter frame on one range decoder per partition: the
// side-information pass starts it on the partition and hands it to the
// partition's side-information decoder, then switches the scaled range to
// range >> 12; the residual walk finds it there and reads on.
TEST(PartitionDriver, InterPassesShareOneRangeDecoder) {
  driver_rig rig(3, 4, eight_sizes);
  for (uint32_t i = 0; i < 8; ++i) {
    rig.log.side_consume[i] = rig.sizes.sizes[i] > 3 ? 1 : 0;
    rig.log.residual_consume[i] = rig.sizes.sizes[i] - 3 - rig.log.side_consume[i];
  }
  rig.run(decode_pass_side_info);
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const walk_entry& e = rig.log.side[i];
    const uint8_t* start = rig.sizes.starts[i];
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(rig.log.side_decoder[i], &rig.pd[i].decoder);
    EXPECT_EQ(e.next, start + 3);
    EXPECT_EQ(e.end, start + rig.sizes.sizes[i]);
    EXPECT_EQ(e.value, uint32_t{start[0]} << 16 | uint32_t{start[1]} << 8 | start[2]);
    EXPECT_EQ(e.range_hi, 0xFFFFu);
    EXPECT_EQ(rig.pd[i].decoder.range_hi, rig.pd[i].decoder.range >> 12);
    EXPECT_EQ(rig.log.at[i].calls + rig.log.residual[i].calls, 0);
  }
  std::vector<range_decoder> kept(8);
  for (uint32_t i = 0; i < 8; ++i) kept[i] = rig.pd[i].decoder;
  rig.run(decode_pass_residual);
  for (uint32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const walk_entry& e = rig.log.residual[i];
    EXPECT_EQ(e.calls, 1);
    EXPECT_EQ(e.next, kept[i].next);
    EXPECT_EQ(e.value, kept[i].value);
    EXPECT_EQ(e.range, kept[i].range);
    EXPECT_EQ(e.range_hi, kept[i].range >> 12);
    EXPECT_EQ(rig.log.side[i].calls, 1);
    EXPECT_EQ(rig.pd[i].decoder.next, rig.sizes.starts[i] + rig.sizes.sizes[i]);
    EXPECT_EQ(rig.pd[i].error_count, 0u);  // partition 0's: the summary
  }
  EXPECT_EQ(rig.results[0], 0u);
}

// The passes of an inter frame, one table: what each partition's count
// becomes, which stages ran, in both passes; every thread passes one barrier
// per pass, and no pass exchanges the motion fields.
TEST(PartitionDriver, InterPassErrors) {
  struct inter_case {
    const char* what;
    uint32_t count_before;
    uint32_t side_consume, side_report;
    uint32_t residual_consume, residual_report;
    uint32_t after_side, after_residual;
    bool side_runs, residual_runs;
  };
  // Partition 3 has 12 bytes: 9 past the three the start reads.
  const inter_case cases[] = {
      {"clean", 0, 2, 0, 7, 0, 0, 0, true, true},
      {"errors since the key frame: +1 per pass, nothing read", 2, 2, 0, 7, 0, 3, 4, false, false},
      {"side information invalid: the residual adds 1", 0, 2, 1, 7, 0, 1, 2, true, false},
      {"side information ran past the end", 0, 10, 0, 0, 0, 1, 2, true, false},
      {"invalid and past the end", 0, 10, 1, 0, 0, 2, 3, true, false},
      {"residual ran past the end", 0, 2, 0, 8, 0, 0, 1, true, true},
      {"residual invalid (a luma or chroma failure)", 0, 2, 0, 7, 1, 0, 1, true, true},
      {"residual invalid and past the end", 0, 2, 0, 30, 1, 0, 2, true, true},
  };
  for (const inter_case& c : cases) {
    SCOPED_TRACE(c.what);
    driver_rig rig(3, 4, eight_sizes);
    const uint32_t side_current = rig.side_info[0].fields->current;
    rig.pd[3].error_count = c.count_before;
    rig.log.side_consume[3] = c.side_consume;
    rig.log.side_report[3] = c.side_report;
    rig.log.residual_consume[3] = c.residual_consume;
    rig.log.residual_report[3] = c.residual_report;
    rig.run(decode_pass_side_info);
    EXPECT_EQ(rig.pd[3].error_count, c.after_side);
    EXPECT_EQ(rig.log.side[3].calls, c.side_runs ? 1 : 0);
    // Counted or not, the residual's first decision uses range >> 12.
    EXPECT_EQ(rig.pd[3].decoder.range_hi, rig.pd[3].decoder.range >> 12);
    for (uint64_t w : rig.waits) EXPECT_EQ(w, 1u);
    const range_decoder before_residual = rig.pd[3].decoder;
    rig.run(decode_pass_residual);
    EXPECT_EQ(rig.pd[3].error_count, c.after_residual);
    EXPECT_EQ(rig.log.residual[3].calls, c.residual_runs ? 1 : 0);
    if (!c.residual_runs) {
      EXPECT_EQ(rig.pd[3].decoder.next, before_residual.next);
    }
    EXPECT_LE(rig.pd[3].decoder.next, rig.sizes.starts[3] + rig.sizes.sizes[3]);
    for (uint32_t i = 1; i < 8; ++i) {
      if (i != 3) {
        EXPECT_EQ(rig.pd[i].error_count, 0u) << i;
        EXPECT_EQ(rig.log.residual[i].calls, 1) << i;
      }
    }
    EXPECT_EQ(rig.results[0], c.after_residual != 0 ? 1u : 0u);
    for (uint64_t w : rig.waits) EXPECT_EQ(w, 1u);
    EXPECT_EQ(rig.log.swaps, 0);
    EXPECT_EQ(rig.side_info[0].fields->current, side_current);
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(rig.log.at[i].calls, 0) << i;
  }
}

// Mode 128 and unknown modes change nothing, every thread passes the barrier
// once; a thread without a group reads no record at all.
TEST(PartitionDriver, IdleAndUnknownModesDecodeNothing) {
  for (int32_t mode : {decode_pass_idle, 7}) {
    SCOPED_TRACE(mode);
    driver_rig rig(3, 4, eight_sizes);
    rig.pd[5].error_count = 2;
    rig.run(mode);
    for (uint32_t i = 1; i < 8; ++i) {
      EXPECT_EQ(rig.log.at[i].calls + rig.log.side[i].calls + rig.log.residual[i].calls, 0) << i;
      EXPECT_EQ(rig.pd[i].error_count, i == 5 ? 2u : 0u) << i;
    }
    EXPECT_EQ(rig.results[0], mode == decode_pass_idle ? 0u : 1u);
    EXPECT_EQ(rig.pd[0].error_count, mode == decode_pass_idle ? 0u : 2u);
    for (uint64_t w : rig.waits) EXPECT_EQ(w, 1u);
  }
  thread_sync alone{};
  alone.role = role_alone;
  const partition_sizes none{};
  EXPECT_EQ(decode_frame_partitions(nullptr, &alone, none, decode_pass_idle, 3, recording_ops()),
            0u);
}

}  // namespace
}  // namespace vuk
