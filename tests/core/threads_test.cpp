#include "core/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/core/watchdog.h"

namespace vuk {
namespace {

// A tiny frame pipeline: every thread passes `stages` barriers per frame and
// counts its waits; the workers loop until told to stop. In stage st a thread
// adds st to its own entry of the stage's band sums; after the barrier that
// ends the stage it checks every thread's entry, so a thread that runs ahead
// of the others' work shows as a stage seen unfinished. An entry is written
// again only in the next frame's stage, after further barriers.
struct pipeline {
  std::unique_ptr<thread_record[]> records{new thread_record[max_threads]};
  int stages = 3;
  int threads = 1;
  std::vector<std::atomic<int>> waits = std::vector<std::atomic<int>>(max_threads);
  std::vector<int> band_sum = std::vector<int>(static_cast<size_t>(stages) * max_threads);
  std::vector<int> frames = std::vector<int>(max_threads);           // own entry only
  std::vector<int> unfinished_seen = std::vector<int>(max_threads);  // own entry only
  pipeline() {
    std::memset(static_cast<void*>(records.get()), 0, sizeof(thread_record) * max_threads);
    for (int i = 0; i < max_threads; ++i) {
      records[i].handle = this;
      records[i].thread_index = static_cast<uint32_t>(i);
    }
  }
  int& sum(int stage, int t) { return band_sum[static_cast<size_t>(stage) * max_threads + t]; }
};

// Returns 1 when the worker must leave.
int run_frame(pipeline& p, thread_record* rec) {
  thread_sync* s = &rec->sync;
  const int t = static_cast<int>(rec->thread_index);
  if (barrier_sync(s)) return 1;
  p.waits[t]++;
  const int frame = ++p.frames[t];
  for (int st = 1; st < p.stages; ++st) {
    p.sum(st, t) += st;
    barrier_sync(s);
    p.waits[t]++;
    for (int i = 0; i < p.threads; ++i)
      if (p.sum(st, i) != st * frame) ++p.unfinished_seen[t];
  }
  return 0;
}

void worker_main(thread_record* rec) {
  auto& p = *static_cast<pipeline*>(rec->handle);
  while (run_frame(p, rec) == 0) {
  }
}

// Starts t threads on the pipeline's records, runs `frames` frames from
// thread 0 and stops.
void run_frames(pipeline& p, int t, int frames) {
  p.threads = t;
  init_sync_records(t, p.records.get());
  ASSERT_EQ(start_worker_threads(t, p.records.get(), worker_main), 1) << t;
  for (int f = 0; f < frames; ++f) run_frame(p, &p.records[0]);
  stop_worker_threads(p.records.get());
}

TEST(Threads, BarrierStartStopAndEqualWaits) {
  for (int t : {1, 2, 8, 32}) {
    pipeline p;
    const int frames = 5;
    run_frames(p, t, frames);
    for (int i = 0; i < t; ++i) {
      EXPECT_EQ(p.waits[i].load(), frames * p.stages) << "T=" << t << " thread " << i;
      EXPECT_EQ(p.unfinished_seen[i], 0) << "T=" << t << " thread " << i;
    }
    for (int i = t; i < max_threads; ++i) EXPECT_EQ(p.waits[i].load(), 0);
    EXPECT_EQ(p.records[0].sync.role, role_alone);
    stop_worker_threads(p.records.get());  // twice is harmless
  }
}

// The same records start workers again after a stop and run further frames:
// the stop codes that the stop left behind must not send the new workers home.
TEST(Threads, RestartOnTheSameRecordsRunsFrames) {
  pipeline p;
  run_frames(p, 4, 2);
  for (int i = 1; i < 4; ++i) ASSERT_EQ(p.records[i].sync.stop_code, stop_code_value);
  init_sync_records(4, p.records.get());
  for (int i = 1; i < 4; ++i) ASSERT_EQ(p.records[i].sync.stop_code, 0) << i;
  run_frames(p, 4, 3);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(p.waits[i].load(), 5 * p.stages) << i;
    EXPECT_EQ(p.unfinished_seen[i], 0) << i;
  }
}

TEST(Threads, SyncRecordRoles) {
  pipeline p;
  init_sync_records(1, p.records.get());
  EXPECT_EQ(p.records[0].sync.role, role_alone);
  EXPECT_EQ(p.records[0].sync.worker_count, 0);
  EXPECT_EQ(p.records[1].sync.role, 0);  // untouched
  init_sync_records(4, p.records.get());
  EXPECT_EQ(p.records[0].sync.role, role_main);
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(p.records[i].sync.role, role_worker);
    EXPECT_EQ(p.records[i].sync.worker_count, 3);
  }
  EXPECT_EQ(p.records[4].sync.role, 0);
  // A real start and stop leaves the stop code in the worker records; the
  // next set-up clears it in every slot it hands to a worker.
  ASSERT_EQ(start_worker_threads(4, p.records.get(), worker_main), 1);
  stop_worker_threads(p.records.get());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(p.records[i].sync.stop_code, stop_code_value);
  init_sync_records(3, p.records.get());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p.records[i].sync.stop_code, 0) << i;
  EXPECT_EQ(p.records[3].sync.stop_code, stop_code_value);  // not handed out: untouched
  // Alone: the barrier returns at once.
  init_sync_records(1, p.records.get());
  EXPECT_EQ(barrier_sync(&p.records[0].sync), 0);
}

// Each index runs under a watchdog: a start that leaves a worker behind or
// joins one it never created fails the test within the bound.
TEST(Threads, CreationFailureAtEveryIndexRefusesWithoutHanging) {
  const int t = 6;
  for (int fail = 0; fail < t; ++fail) {
    SCOPED_TRACE(fail);
    test::expect_bounded(30, [&] {
      pipeline p;
      init_sync_records(t, p.records.get());
      p.threads = t;
      testing_hooks::fail_thread_creation_at(fail);
      EXPECT_EQ(start_worker_threads(t, p.records.get(), worker_main), 0);
      testing_hooks::fail_thread_creation_at(-1);
      EXPECT_EQ(p.records[0].sync.role, role_alone);
      for (int i = 0; i < t; ++i) EXPECT_EQ(p.waits[i].load(), 0);
      stop_worker_threads(p.records.get());  // after a refused start: harmless
      // The same records start cleanly afterwards.
      init_sync_records(t, p.records.get());
      ASSERT_EQ(start_worker_threads(t, p.records.get(), worker_main), 1);
      run_frame(p, &p.records[0]);
      stop_worker_threads(p.records.get());
      for (int i = 0; i < t; ++i) EXPECT_EQ(p.waits[i].load(), p.stages);
    });
  }
}

TEST(Threads, ThreadCountRules) {
  struct row {
    int w, h, procs, requested, want_default, want_limited;
  };
  const row rows[] = {
      {16, 16, 16, 4, 1, 1},        {16, 48, 16, 4, 1, 1},     {64, 64, 16, 4, 2, 2},
      {1920, 1088, 16, 64, 16, 32}, {1920, 1088, 8, 0, 8, 1},  {1920, 1088, 64, 33, 32, 32},
      {4096, 96, 64, 10, 3, 3},     {1920, 1088, 4, -5, 4, 1}, {320, 4096, 100, 12, 10, 10},
  };
  for (const row& r : rows) {
    testing_hooks::set_processor_count(r.procs);
    EXPECT_EQ(default_thread_count(r.w, r.h), r.want_default) << r.w << "x" << r.h;
    EXPECT_EQ(limit_thread_count(r.w, r.h, r.requested), r.want_limited) << r.w << "x" << r.h;
  }
  testing_hooks::set_processor_count(0);
  EXPECT_GE(default_thread_count(1920, 1088), 1);
}

TEST(Threads, SimdProbeCanBeHidden) {
  const int real = probe_simd_support();
  testing_hooks::force_simd_absent(true);
  EXPECT_EQ(probe_simd_support(), 0);
  testing_hooks::force_simd_absent(false);
  EXPECT_EQ(probe_simd_support(), real);
}

TEST(Threads, CopyBlocks32CopiesWholeUnitsOnly) {
  for (size_t count : {1u, 32u, 33u}) {
    const size_t span = (count + 31) / 32 * 32;
    std::vector<uint8_t> src(span + 64), dst(span + 64, 0xEE);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
    copy_blocks32(dst.data(), src.data(), count);
    for (size_t i = 0; i < span; ++i) ASSERT_EQ(dst[i], src[i]) << count;
    for (size_t i = span; i < dst.size(); ++i)
      ASSERT_EQ(dst[i], 0xEE) << "count " << count << " byte " << i;
  }
}

// Partition groups over threads, shared by the encoder and the decoder.
TEST(Threads, ThreadMapExamples) {
  struct row {
    int32_t threads, groups;
    std::vector<uint8_t> head;  // then zeros
  };
  const row rows[] = {
      {8, 2, {1, 0, 0, 0, 1}},
      {8, 4, {1, 0, 1, 0, 2, 0, 3, 0}},
      {8, 8, {1, 1, 2, 3, 4, 5, 6, 7}},
      {5, 2, {1, 0, 1}},
      {3, 2, {1, 1}},
      {12, 8, {1, 1, 2, 3, 4, 5, 6, 7}},
      {7, 2, {1, 0, 0, 1}},
      {1, 8, {1}},
      {1, 1, {1}},
      {32, 1, {1}},
      {32, 8, {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0,
               0, 4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.threads * 100 + r.groups);
    uint8_t map[max_threads];
    std::memset(map, 0xEE, sizeof(map));
    build_thread_map(map, r.threads, r.groups);
    for (int t = 0; t < max_threads; ++t) {
      const uint8_t want = t < int(r.head.size()) ? r.head[t] : 0;
      EXPECT_EQ(map[t], want) << "entry " << t;
    }
  }
}

}  // namespace
}  // namespace vuk
