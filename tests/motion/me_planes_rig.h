// A frame pool laid out with the encoder's planes and a motion analysis on T
// threads whose newest reference is slot 0, and the plane drivers run on
// those threads.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/border.h"
#include "core/frame_pool.h"
#include "core/threads.h"
#include "motion/me_planes.h"
#include "tests/core/lock_step.h"
#include "tests/motion/analysis_rig.h"

namespace vuk::testing_rig {

// A frame pool with the encoder's planes and a motion analysis on T threads
// whose newest reference is slot 0.
struct plane_fixture {
  int32_t width, height, threads;
  frame_pool pool{};
  std::vector<uint8_t> memory;
  uint8_t* base;  // 64-aligned: two fixtures of one size lay their pools out alike
  size_t bytes;
  analysis_rig rig;

  plane_fixture(int32_t w, int32_t h, int32_t t)
      : width(w), height(h), threads(t), rig(w, h, t, 1) {
    bytes = frame_pool_size(&pool, w, h, 1, 1);
    memory.assign(bytes + 64, 0);
    base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) &
                                      ~uintptr_t{63});
    layout_frame_pool(&pool, base, w, h, 1, 1);
    for (int i = 0; i < t; ++i) rig[i].ref_list = &pool.list;
  }
  // Every byte of the pool's memory as `other` holds it.
  void copy_from(const plane_fixture& other) { std::memcpy(base, other.base, bytes); }
  std::vector<uint8_t> contents() const { return std::vector<uint8_t>(base, base + bytes); }
  frame_buffer& ref() { return *pool.list.ref_buffers[0]; }
  int32_t pitch(int plane) const {
    return plane == plane_luma ? rig.ctx[0].luma_pitch[0] : rig.ctx[0].chroma_pitch[0];
  }
  int32_t plane_width(int plane) const { return plane == plane_luma ? width : width / 2; }
  int32_t plane_height(int plane) const { return plane == plane_luma ? height : height / 2; }
  int32_t border(int plane) const { return plane == plane_luma ? 16 : 8; }
  int16_t& at(int plane, int y, int x) {
    return ref().planes[plane][0][static_cast<ptrdiff_t>(y) * pitch(plane) + x];
  }
  // Every interior sample of the 16-bit level-0 planes from f(plane, y, x).
  void fill(const std::function<int16_t(int, int, int)>& f) {
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < plane_height(p); ++y)
        for (int x = 0; x < plane_width(p); ++x) at(p, y, x) = f(p, y, x);
  }
  // The plain border extension of every level-0 plane, on one band.
  void pad_plain() {
    pad_plane16_luma(&at(0, 0, 0), width, height, pitch(0), band_whole);
    for (int p : {plane_cr, plane_cb})
      pad_plane16_chroma(&at(p, 0, 0), width / 2, height / 2, pitch(p), band_whole);
  }
};

enum class driver { qpel, hpel, chroma };

struct driver_run {
  plane_fixture* f;
  driver d;
  uint64_t barriers[max_threads];
};

inline void run_driver_thread(driver_run& run, thread_record* rec) {
  const uint32_t t = rec->thread_index;
  motion_analysis_context* ctx = &run.f->rig.ctx[t];
  frame_buffer& ref = run.f->ref();
  const uint64_t before = testing_hooks::barrier_calls();
  if (run.d == driver::qpel) build_me_planes_qpel(ctx, ref.planes[plane_luma], &rec->sync);
  if (run.d == driver::hpel) build_me_planes_hpel(ctx, ref.planes[plane_luma], &rec->sync);
  if (run.d == driver::chroma) build_me_chroma_planes(ctx, &ref.planes[plane_cr][0], &rec->sync);
  run.barriers[t] = testing_hooks::barrier_calls() - before;
}

// Runs a driver `frames` times on every thread of the fixture; returns each
// thread's waits in the last run.
inline std::vector<uint64_t> run_driver(plane_fixture& f, driver d, int frames = 1) {
  driver_run run{&f, d, {}};
  auto step = [&run](thread_record* rec) { run_driver_thread(run, rec); };
  if (!test::run_in_lock_step(f.threads, step, frames)) return {};
  return std::vector<uint64_t>(run.barriers, run.barriers + f.threads);
}

inline void set_mode(plane_fixture& f, int32_t me_mode) {
  for (int t = 0; t < f.threads; ++t) f.rig[t].me_mode = me_mode;
}

}  // namespace vuk::testing_rig
