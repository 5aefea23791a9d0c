/*
 * Starts, synchronises and stops a group of worker threads, and settles how many to use. New
 * workers wait at a gate in record 0 until all of them exist, then run the routine and meet the
 * main thread at record 0's barrier through barrier_sync. stop_worker_threads sets the stop codes
 * and joins that barrier one last time, so each worker has to reach a barrier_sync call for the
 * shutdown to finish.
 */
#include "core/threads.h"

#include <cpuid.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vuk {

namespace {

// Overrides set through testing_hooks. The initial values have no effect: -1 matches no creation
// index and 0 is not taken as a processor count.
std::atomic<bool> simd_hidden{false};
std::atomic<int> failing_creation{-1};
std::atomic<int> processor_override{0};

constexpr int32_t gate_closed = 0;
constexpr int32_t gate_go = 1;
constexpr int32_t gate_stop = 2;

// The state changes under the mutex, so a worker cannot see the gate closed and then miss the
// broadcast before it starts to wait.
void open_gate(start_gate& g, int32_t state) {
  pthread_mutex_lock(&g.mutex);
  g.state = state;
  pthread_cond_broadcast(&g.cond);
  pthread_mutex_unlock(&g.mutex);
}

void* worker_trampoline(void* arg) {
  auto* rec = static_cast<thread_record*>(arg);
  thread_sync* main = rec->sync.main_sync;
  pthread_mutex_lock(&main->gate.mutex);
  while (main->gate.state == gate_closed) pthread_cond_wait(&main->gate.cond, &main->gate.mutex);
  const bool go = main->gate.state == gate_go;
  pthread_mutex_unlock(&main->gate.mutex);
  // On a stop the worker leaves without running the routine and so never enters the barrier, whose
  // full count could not be reached after a failed creation.
  if (go) main->routine(rec);
  return nullptr;
}

void reset_to_alone(thread_record* records) {
  records[0].sync.role = role_alone;
  records[0].sync.worker_count = 0;
  records[0].sync.stop_code = 0;
}

void destroy_gate(start_gate& g) {
  if (g.initialised) {
    pthread_cond_destroy(&g.cond);
    pthread_mutex_destroy(&g.mutex);
    g.initialised = 0;
  }
}

}  // namespace

void init_sync_records(int count, thread_record* records) {
  if (count < 2) {
    reset_to_alone(records);
    return;
  }
  for (int i = 0; i < count; ++i) {
    records[i].sync.role = i == 0 ? role_main : role_worker;
    records[i].sync.worker_count = count - 1;
    records[i].sync.stop_code = 0;
  }
}

int start_worker_threads(int count, thread_record* records, worker_start_routine routine) {
  if (count < 2) return 1;
  thread_sync& s0 = records[0].sync;
  // Cleared before anything can fail, so that stop_worker_threads after a refused start does not
  // wait on a barrier that does not exist.
  s0.barrier_live = 0;
  s0.gate.initialised = 0;
  if (failing_creation.load() == 0 ||
      pthread_barrier_init(&s0.barrier, nullptr, static_cast<unsigned>(count)) != 0) {
    reset_to_alone(records);
    return 0;
  }
  s0.barrier_live = 1;
  if (pthread_mutex_init(&s0.gate.mutex, nullptr) != 0) {
    pthread_barrier_destroy(&s0.barrier);
    s0.barrier_live = 0;
    reset_to_alone(records);
    return 0;
  }
  if (pthread_cond_init(&s0.gate.cond, nullptr) != 0) {
    pthread_mutex_destroy(&s0.gate.mutex);
    pthread_barrier_destroy(&s0.barrier);
    s0.barrier_live = 0;
    reset_to_alone(records);
    return 0;
  }
  s0.gate.initialised = 1;
  s0.gate.state = gate_closed;
  // These fields are written before the first pthread_create, which makes them visible to the new
  // threads.
  s0.routine = routine;
  s0.barrier_ptr = &s0.barrier;
  s0.main_sync = &s0;

  int created = 0;
  bool ok = true;
  for (int i = 1; i < count; ++i) {
    records[i].sync.barrier_ptr = &s0.barrier;
    records[i].sync.main_sync = &s0;
    if (failing_creation.load() == i ||
        pthread_create(&s0.worker_ids[i - 1], nullptr, worker_trampoline, &records[i]) != 0) {
      ok = false;
      break;
    }
    ++created;
  }
  if (ok) {
    open_gate(s0.gate, gate_go);
    return 1;
  }
  open_gate(s0.gate, gate_stop);
  // The workers already created still use the gate's mutex and condition on their way out, so they
  // are joined before either is destroyed.
  for (int i = 0; i < created; ++i) pthread_join(s0.worker_ids[i], nullptr);
  destroy_gate(s0.gate);
  pthread_barrier_destroy(&s0.barrier);
  s0.barrier_live = 0;
  reset_to_alone(records);
  return 0;
}

namespace {
thread_local uint64_t barrier_calls_here = 0;
}  // namespace

// The main thread gets 0 in every case; only a worker can be told to stop, and it looks at its
// code after the wait, not before.
int barrier_sync(thread_sync* sync) {
  ++barrier_calls_here;
  if (sync->role == role_alone) return 0;
  pthread_barrier_wait(sync->barrier_ptr);
  // Thread 0 may write the stop code right after the barrier that this read
  // follows (after a frame's last stage), hence the atomic access.
  return sync->role == role_worker &&
                 __atomic_load_n(&sync->stop_code, __ATOMIC_RELAXED) == stop_code_value
             ? 1
             : 0;
}

void stop_worker_threads(thread_record* records) {
  thread_sync& s0 = records[0].sync;
  const int workers = s0.worker_count;
  // A second call ends here, because the first one reset the worker count to 0.
  if (workers <= 0 || !s0.barrier_live) {
    reset_to_alone(records);
    return;
  }
  // The codes are stored before the wait, so workers released by this barrier find them. Relaxed
  // order is enough because the barrier itself orders memory between the threads.
  for (int i = 1; i <= workers; ++i)
    __atomic_store_n(&records[i].sync.stop_code, stop_code_value, __ATOMIC_RELAXED);
  pthread_barrier_wait(&s0.barrier);
  // A join returns only once the worker's routine has returned, so a routine that ignores a 1 from
  // barrier_sync would block here.
  for (int i = 0; i < workers; ++i) pthread_join(s0.worker_ids[i], nullptr);
  destroy_gate(s0.gate);
  pthread_barrier_destroy(&s0.barrier);
  s0.barrier_live = 0;
  reset_to_alone(records);
}

namespace {
int configured_processors() {
  const int forced = processor_override.load();
  if (forced > 0) return forced;
  const long n = sysconf(_SC_NPROCESSORS_CONF);
  // sysconf returns -1 on failure, which counts as one processor. The cap is applied before the
  // value is narrowed to int.
  return n < 1 ? 1 : (n > 1024 ? 1024 : static_cast<int>(n));
}

int min_int(int a, int b) { return a < b ? a : b; }
}  // namespace

void build_thread_map(uint8_t map[max_threads], int32_t threads, int32_t groups) {
  std::memset(map, 0, max_threads);
  map[0] = 1;
  if (groups <= 1 || threads <= 1) return;
  const int32_t k = threads / groups;
  for (int32_t g = 1; g < groups; ++g) {
    // With 8 threads and 4 groups, k is 2 and groups 1, 2 and 3 go to threads 2, 4 and 6. With 6
    // threads, k is 1 and they go to threads 1, 2 and 3.
    const int32_t t = k <= 1 ? g : g * k;
    if (t < max_threads) map[t] = static_cast<uint8_t>(g);
  }
}

// Allows one thread per 32 samples of the shorter side, capped by max_threads and the processor
// count: 640x360 gives min(20, 11) = 11 if there are that many processors.
int default_thread_count(int width, int height) {
  int n = min_int(min_int(width >> 5, height >> 5), min_int(max_threads, configured_processors()));
  return n < 1 ? 1 : n;
}

// Unlike the default, a requested count may exceed the number of processors; only the picture size
// and max_threads limit it.
int limit_thread_count(int width, int height, int count) {
  if (count < 1) return 1;
  const int limit = min_int(min_int(width >> 5, height >> 5), max_threads);
  const int n = min_int(count, limit);
  return n < 1 ? 1 : n;
}

int probe_simd_support() {
  // The processor is queried once, on the first call, while the hook is read on each call and can
  // therefore be switched at run time.
  static const int present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
    return (c & bit_SSE4_1) != 0 ? 1 : 0;
  }();
  return simd_hidden.load() ? 0 : present;
}

namespace testing_hooks {
void force_simd_absent(bool absent) { simd_hidden.store(absent); }
void fail_thread_creation_at(int index) { failing_creation.store(index); }
void set_processor_count(int count) { processor_override.store(count); }
uint64_t barrier_calls() { return barrier_calls_here; }
}  // namespace testing_hooks

}  // namespace vuk
