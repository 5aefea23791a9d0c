// Worker threads, the stage barrier, thread counts and the CPU probe.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vuk {

constexpr int max_threads = 32;
constexpr int32_t stop_code_value = 600;

enum thread_role : int32_t { role_alone = 0, role_main = 1, role_worker = 2 };

// Set-up gate: workers wait here before their first frame, so a creation
// failure half way can still send the ones already running home cleanly.
struct start_gate {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  int32_t state;  // 0 closed, 1 go, 2 stop
  int32_t initialised;
};

struct thread_record;
using worker_start_routine = void (*)(thread_record*);

// The barrier part of a thread record. Only slot 0's barrier, ids and gate are
// ever used.
struct thread_sync {
  pthread_barrier_t barrier;
  pthread_barrier_t* barrier_ptr;
  thread_sync* main_sync;  // slot 0's sync part, written with barrier_ptr
  pthread_t worker_ids[max_threads];
  int32_t role;
  int32_t worker_count;
  int32_t stop_code;
  int32_t barrier_live;  // slot 0: the barrier is initialised
  start_gate gate;
  worker_start_routine routine;
};

struct thread_record {
  void* handle;
  uint32_t thread_index;
  thread_sync sync;
};

static_assert(offsetof(thread_record, sync) == 16);
static_assert(sizeof(thread_record) % 8 == 0);

// Sets role, worker count and stop code of slots 0..count-1 (slot 0 only when
// count < 2).
void init_sync_records(int count, thread_record* records);

// Creates workers 1..count-1, each running `routine` on its own record once
// every creation has succeeded. Returns 1 on success (or count < 2), 0 when a
// barrier or thread could not be created; then nothing is left running and
// the records are back to "alone".
int start_worker_threads(int count, thread_record* records, worker_start_routine routine);

// The stage barrier. Returns 1 when the calling worker has been told to stop
// (it must then return from its thread function), else 0. With role alone it
// returns at once.
int barrier_sync(thread_sync* sync);

// Tells the workers to stop, releases them from their first barrier, joins
// them and destroys the barrier. Safe to call twice, or after a refused start.
void stop_worker_threads(thread_record* records);

int default_thread_count(int width, int height);

// Partition groups over threads, one byte per thread slot: the caller
// (thread 0) takes group 0 and byte 0 is 1; with k = T / G >= 2 group g goes
// to thread g * k, else to thread g; 0 marks a thread that only keeps the
// barrier count.
void build_thread_map(uint8_t map[max_threads], int32_t threads, int32_t groups);
int limit_thread_count(int width, int height, int count);

// 1 when the processor has SSE4.1 (and the test hook does not hide it).
int probe_simd_support();

// Copies ceil(count / 32) whole 32-byte units; reads and writes up to 31
// bytes past `count`. count >= 1. The C library's copy is as fast as a loop
// of vector moves or faster on every size.
inline void copy_blocks32(void* dst, const void* src, size_t count) {
  std::memcpy(dst, src, (count + 31) / 32 * 32);
}

namespace testing_hooks {
// Makes the probe report "no SSE4.1" while set.
void force_simd_absent(bool absent);
// Makes creation of worker `index` fail (0 = barrier creation fails; -1 = off).
void fail_thread_creation_at(int index);
// Overrides the configured processor count (0 = off).
void set_processor_count(int count);
// barrier_sync calls the calling thread has made, alone or not.
uint64_t barrier_calls();
}  // namespace testing_hooks

}  // namespace vuk
