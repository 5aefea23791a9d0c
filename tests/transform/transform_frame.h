// A coded picture's level planes for the frame-transform tests and benchmark:
// every sample plane and type map in an allocation of its own, exactly as big
// as the layout rules make it, so that AddressSanitizer sees any access past
// a plane; the threads that run the transform over it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/geometry.h"
#include "core/level_planes.h"
#include "core/threads.h"
#include "tests/core/lock_step.h"
#include "transform/frame_transform.h"

namespace vuk::testing_transform {

struct transform_frame {
  int32_t width, height;  // coded
  std::vector<std::vector<int16_t>> samples;
  std::vector<std::vector<uint16_t>> maps;
  level_plane_sets sets{};
  frame_planes picture{};

  // Planes of component c (0 luma, 1 Cr, 2 Cb): value, ref, diff per level;
  // the picture plane of each component is its level-0 reference plane.
  transform_frame(int32_t w, int32_t h) : width(w), height(h) {
    for (int c = 0; c < 3; ++c) {
      const int chroma = c != 0;
      const int levels = chroma ? 3 : 4;
      for (int l = 0; l < levels; ++l) {
        level_plane_set& s = sets[c];
        s.value[l] = add_plane(l, chroma);
        s.ref[l] = add_plane(l, chroma);
        s.diff[l] = add_plane(l, chroma);
        const int32_t shift = l + 1 + chroma;
        maps.emplace_back(static_cast<size_t>(w >> shift) * (h >> shift));
        s.type_map[l] = maps.back().data();
      }
      picture.planes[c][0] = sets[c].ref[0];
    }
  }

  // The planes point into this frame's own storage: copy contents, never frames.
  transform_frame(const transform_frame&) = delete;
  transform_frame& operator=(const transform_frame&) = delete;
  void copy_from(const transform_frame& o) {
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = o.samples[i];
    for (size_t i = 0; i < maps.size(); ++i) maps[i] = o.maps[i];
  }

  // Allocations of component c: its sample planes (value, ref, diff per
  // level, in that order) and its type maps.
  static size_t first_plane(int c) { return c == 0 ? 0 : c == 1 ? 12 : 21; }
  static size_t first_map(int c) { return c == 0 ? 0 : c == 1 ? 4 : 7; }
  // Gives chroma component `to` the contents of chroma component `from`.
  void copy_chroma(int from, int to) {
    for (size_t i = 0; i < 9; ++i) samples[first_plane(to) + i] = samples[first_plane(from) + i];
    for (size_t i = 0; i < 3; ++i) maps[first_map(to) + i] = maps[first_map(from) + i];
  }
  bool chroma_equal(const transform_frame& o, int c) const {
    for (size_t i = 0; i < 9; ++i)
      if (samples[first_plane(c) + i] != o.samples[first_plane(c) + i]) return false;
    for (size_t i = 0; i < 3; ++i)
      if (maps[first_map(c) + i] != o.maps[first_map(c) + i]) return false;
    return true;
  }

  int16_t* add_plane(int level, int chroma) {
    // Chroma levels from 1 on start further right and run into the gap that
    // every layout leaves after a plane.
    const size_t size =
        static_cast<size_t>(level_plane_size(width, height, level, chroma)) + plane_gap_bytes / 2;
    samples.emplace_back(size);
    return samples.back().data() + level_origin_offset(width, level, chroma);
  }

  static int32_t levels(int c) { return c ? 3 : 4; }
  int32_t plane_width(int c, int l) const { return width >> (l + (c ? 1 : 0)); }
  int32_t plane_height(int c, int l) const { return height >> (l + (c ? 1 : 0)); }
  int32_t pitch(int c, int l) const { return level_pitch(width, l, c ? 1 : 0); }

  // Every sample and entry, borders and gaps included, from `seed`.
  void fill_everything(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto& p : samples)
      for (auto& v : p) v = static_cast<int16_t>(rng());
    for (auto& m : maps)
      for (auto& e : m) e = static_cast<uint16_t>(rng());
  }

  // The interiors a coded frame provides: values and differences of every
  // level, the reference levels 1-3 and the picture, all in -4000..4000;
  // type maps that the node writers could leave (cell types below
  // `type_count`, random size and finer-level bits).
  void fill_coded(uint32_t seed, int type_count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(-4000, 4000), type(0, type_count - 1), bits(0, 7);
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < levels(c); ++l) {
        for (int16_t* plane : {sets[c].value[l], sets[c].ref[l], sets[c].diff[l]})
          for (int32_t y = 0; y < plane_height(c, l); ++y)
            for (int32_t x = 0; x < plane_width(c, l); ++x)
              plane[static_cast<ptrdiff_t>(y) * pitch(c, l) + x] = static_cast<int16_t>(value(rng));
        const int32_t entries = plane_width(c, l) / 2 * (plane_height(c, l) / 2);
        for (int32_t i = 0; i < entries; ++i)
          sets[c].type_map[l][i] =
              static_cast<uint16_t>(type(rng) | bits(rng) << 6 | (rng() & 3u) << 14);
      }
  }

  // Sets every difference sample (borders included) to 0.
  void clear_differences() {
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < levels(c); ++l) {
        int16_t* origin = sets[c].diff[l];
        for (auto& p : samples)
          if (origin >= p.data() && origin < p.data() + p.size()) std::fill(p.begin(), p.end(), 0);
      }
  }
};

// Runs the transform over level planes and a picture on `threads` threads
// (contexts laid out for `threads`, each thread with its own), with
// `kernels` in every context.
struct transform_run {
  frame_planes* picture;
  int32_t mode;
  frame_transform_context* contexts;
  uint64_t barriers[max_threads];
};

inline void transform_thread(transform_run& run, thread_record* rec) {
  const uint32_t t = rec->thread_index;
  const uint64_t before = testing_hooks::barrier_calls();
  run_frame_transform(&run.contexts[t], &rec->sync, run.picture, run.mode);
  run.barriers[t] = testing_hooks::barrier_calls() - before;
}

// Returns the barrier passes of each thread.
inline std::vector<uint64_t> run_transform(const level_plane_set* sets, frame_planes* picture,
                                           int32_t width, int32_t height, int32_t threads,
                                           int32_t mode, const cell_kernel_set* kernels = nullptr) {
  std::unique_ptr<frame_transform_context[]> contexts(new frame_transform_context[max_threads]);
  const int64_t bytes = frame_transform_size(contexts.get(), width, height, threads);
  std::vector<uint8_t> work(static_cast<size_t>(bytes) + 64);
  uint8_t* base = work.data() + (64 - reinterpret_cast<uintptr_t>(work.data()) % 64) % 64;
  init_frame_transform(contexts.get(), base, width, height, threads);
  bind_frame_transform_planes(contexts.get(), sets);
  if (kernels)
    for (int t = 0; t < max_threads; ++t) contexts[t].kernels = kernels;

  transform_run run{picture, mode, contexts.get(), {}};
  auto step = [&run](thread_record* rec) { transform_thread(run, rec); };
  if (!test::run_in_lock_step(threads, step)) return {};
  return std::vector<uint64_t>(run.barriers, run.barriers + threads);
}

inline std::vector<uint64_t> run_transform(transform_frame& frame, int32_t threads, int32_t mode,
                                           const cell_kernel_set* kernels = nullptr) {
  return run_transform(frame.sets, &frame.picture, frame.width, frame.height, threads, mode,
                       kernels);
}

}  // namespace vuk::testing_transform
