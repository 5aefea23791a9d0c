// Runs one thread's share of a multi-threaded stage on T threads in lock step,
// the way the libraries drive their workers: threads 1..T-1 wait at the stage
// barrier before each frame, thread 0 is the caller.
#pragma once

#include <cstring>
#include <memory>

#include "core/threads.h"

namespace vuk::test {

// Calls step(rec) on every thread, `frames` times. Returns false (and runs
// nothing) when the workers could not be started.
template <class Step>
bool run_in_lock_step(int threads, Step& step, int frames = 1) {
  std::unique_ptr<thread_record[]> records(new thread_record[max_threads]);
  std::memset(static_cast<void*>(records.get()), 0, sizeof(thread_record) * max_threads);
  for (int i = 0; i < max_threads; ++i) {
    records[i].handle = &step;
    records[i].thread_index = static_cast<uint32_t>(i);
  }
  init_sync_records(threads, records.get());
  const worker_start_routine worker = [](thread_record* rec) {
    Step& s = *static_cast<Step*>(rec->handle);
    while (barrier_sync(&rec->sync) == 0) s(rec);
  };
  if (start_worker_threads(threads, records.get(), worker) != 1) return false;
  for (int f = 0; f < frames; ++f) {
    barrier_sync(&records[0].sync);  // lets the workers into the frame
    step(&records[0]);
  }
  stop_worker_threads(records.get());
  return true;
}

}  // namespace vuk::test
