// Test support for the frame prediction pass: a picture's block maps filled
// through the landed writers with random partitions, references and output
// planes that are each an allocation of exactly the clamp box, and a run of
// predict_frame_band on T threads of their own.
#pragma once

#include <pthread.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "core/geometry.h"
#include "core/threads.h"
#include "pred_test_util.h"
#include "predict/frame_pass.h"
#include "predict/pred_context.h"

namespace vuk::predtest {

// A block in samples: the writers' rectangle.
struct block_rect {
  int32_t x, y, w, h;
};

// The vector word and reference of a block.
struct block_motion {
  uint32_t vector;
  uint8_t ref;
};
using motion_fn = std::function<block_motion(const block_rect&)>;

// Random partition trees over every superblock: each 32x32 whole or split,
// each 16x16 whole, in halves or split, each 8x8 whole, in halves or in
// 4x4s. `split` (0..1) is the chance of going a level down.
inline void fill_random_maps(const block_maps_layout& layout, int32_t width, int32_t height,
                             std::mt19937& rng, double split, const motion_fn& motion) {
  clear_block_maps(layout, width, height);
  const block_map_geometry g = get_block_map_geometry(width, height);
  block_maps bm{};
  init_block_maps_offsets(&bm, width, height);
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> pick(0, 2);
  for (int32_t sy = 0; sy * 16 < g.units_h; ++sy)
    for (int32_t sx = 0; sx * 16 < g.units_w; ++sx) {
      point_block_maps(&bm, layout, width, height, sx, sy);
      const int32_t wu = std::min(16, g.units_w - sx * 16), hu = std::min(16, g.units_h - sy * 16);
      clear_superblock_maps_clipped(bm.outline_map4, bm.outline_map8, bm.outline_map16, g.stride,
                                    wu, hu);
      auto put = [&](void (*store)(block_maps*, int32_t, int32_t, const uint32_t*, uint8_t),
                     int32_t x, int32_t y, int32_t w, int32_t h) {
        const block_motion m = motion({(sx * 16 + x) * 4, (sy * 16 + y) * 4, w * 4, h * 4});
        store(&bm, x, y, &m.vector, m.ref);
      };
      for (int32_t y32 = 0; y32 < hu; y32 += 8)
        for (int32_t x32 = 0; x32 < wu; x32 += 8) {
          if (u(rng) >= split) {
            const block_motion m = motion({(sx * 16 + x32) * 4, (sy * 16 + y32) * 4, 32, 32});
            store_block_32x32(&bm, x32, y32, &m.vector, wu, hu, m.ref);
            continue;
          }
          for (int32_t y16 = y32; y16 < std::min(y32 + 8, hu); y16 += 4)
            for (int32_t x16 = x32; x16 < std::min(x32 + 8, wu); x16 += 4) {
              if (u(rng) >= split) {
                switch (pick(rng)) {
                  case 0:
                    put(store_block_16x16, x16, y16, 4, 4);
                    break;
                  case 1:
                    put(store_block_16x8, x16, y16, 4, 2);
                    put(store_block_16x8, x16, y16 + 2, 4, 2);
                    break;
                  default:
                    put(store_block_8x16, x16, y16, 2, 4);
                    put(store_block_8x16, x16 + 2, y16, 2, 4);
                }
                continue;
              }
              for (int32_t y8 = y16; y8 < y16 + 4; y8 += 2)
                for (int32_t x8 = x16; x8 < x16 + 4; x8 += 2) {
                  if (u(rng) >= split) {
                    switch (pick(rng)) {
                      case 0:
                        put(store_block_8x8, x8, y8, 2, 2);
                        break;
                      case 1:
                        put(store_block_8x4, x8, y8, 2, 1);
                        put(store_block_8x4, x8, y8 + 1, 2, 1);
                        break;
                      default:
                        put(store_block_4x8, x8, y8, 1, 2);
                        put(store_block_4x8, x8 + 1, y8, 1, 2);
                    }
                    continue;
                  }
                  for (int32_t y4 = y8; y4 < y8 + 2; ++y4)
                    for (int32_t x4 = x8; x4 < x8 + 2; ++x4) put(store_block_4x4, x4, y4, 1, 1);
                }
            }
        }
    }
}

// Random vectors within +-range quarter samples and references below count.
inline motion_fn random_motion(std::mt19937& rng, int32_t range, int32_t ref_count) {
  return [&rng, range, ref_count](const block_rect&) {
    std::uniform_int_distribution<int32_t> v(-range, range);
    std::uniform_int_distribution<int32_t> r(0, ref_count - 1);
    const int32_t x = v(rng), y = v(rng);
    return block_motion{pack_mv(x, y), static_cast<uint8_t>(r(rng))};
  };
}

// --- A kernel set that counts the output writes ---------------------------

// The output planes of a counting run. A kernel or blend adds the thread's
// tag to every output sample it writes; kernels writing scratch leave 1
// there, so a copy out of scratch counts as one write of thread 0.
inline std::array<const box_plane*, 3>& counted_planes() {
  static std::array<const box_plane*, 3> p{};
  return p;
}
inline bool in_output(const int16_t* q) {
  for (const box_plane* p : counted_planes())
    if (p && p->holds(q)) return true;
  return false;
}
// What a write adds: each thread of a run its own power of four, so that a
// sample's count tells how many writes it took and whether they came from
// one thread.
inline int16_t& count_tag() {
  static thread_local int16_t tag = 1;
  return tag;
}
inline void count_rect(int16_t* dst, int32_t stride, int32_t width, int32_t rows, bool scratch) {
  const bool out = in_output(dst);
  if (!out && !scratch) return;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t i = 0; i < width; ++i) {
      int16_t& s = dst[static_cast<ptrdiff_t>(r) * stride + i];
      s = out ? static_cast<int16_t>(s + count_tag()) : int16_t{1};
    }
}

template <int Cls, int Case>
void count_luma(const int16_t*, int16_t* dst, int32_t, int32_t ds, int32_t, int32_t, int32_t rows) {
  count_rect(dst, ds, mc_luma_width[Cls], rows, true);
}
template <int Cls, int Case>
void count_chroma(const int16_t*, int16_t* d0, const int16_t*, int16_t* d1, int32_t, int32_t ds,
                  int32_t, int32_t, int32_t rows) {
  const int w = Cls == mc_chroma_class_count ? 1 : mc_chroma_width[Cls % mc_chroma_class_count];
  count_rect(d0, ds, w, rows, true);
  count_rect(d1, ds, w, rows, true);
}
inline void count_col1(const int16_t* s0, int16_t* d0, const int16_t* s1, int16_t* d1, int32_t ss,
                       int32_t ds, int32_t mx, int32_t my, int32_t rows) {
  count_chroma<mc_chroma_class_count, 0>(s0, d0, s1, d1, ss, ds, mx, my, rows);
}

// A blend of reach R across a horizontal edge writes rows 0..2R-1 of its
// lines (columns); across a vertical edge columns 0..2R-1 of its rows.
// Blends into scratch count nothing.
inline void count_blend(int16_t* dst, int32_t ds, int reach, int lines, bool horizontal) {
  if (horizontal)
    count_rect(dst, ds, lines, 2 * reach, false);
  else
    count_rect(dst, ds, 2 * reach, lines, false);
}
// Role index r (bit 1 << r): 0..2 horizontal full, half, right; 3..5
// vertical full, half, bottom.
constexpr int role_lines(int r, int n) { return r % 3 == 0 ? n : r % 3 == 1 ? n / 2 + 1 : n / 2; }

template <int Level, int Role>
void count_luma_blend(const int16_t*, const int16_t*, int16_t* dst, int32_t, int32_t, int32_t ds) {
  constexpr int n = 16 >> Level;
  count_blend(dst, ds, n / 2, role_lines(Role, n), Role < 3);
}
template <int Level, int Role>
void count_chroma_blend(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int16_t* d0,
                        int16_t* d1, int32_t, int32_t, int32_t ds) {
  constexpr int n = 8 >> Level;
  count_blend(d0, ds, n / 2, role_lines(Role, n), Role < 3);
  count_blend(d1, ds, n / 2, role_lines(Role, n), Role < 3);
}
// The strip blends: reach and lines by pair_strip kind.
template <int Kind>
void count_luma_strip(const int16_t*, const int16_t*, int16_t* dst, int32_t, int32_t, int32_t ds) {
  constexpr int reach[4] = {8, 4, 4, 2}, lines[4] = {4, 4, 2, 2};
  count_blend(dst, ds, reach[Kind], lines[Kind], Kind == 1 || Kind == 3);
}
template <int Kind>
void count_chroma_strip(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int16_t* d0,
                        int16_t* d1, int32_t, int32_t, int32_t ds) {
  constexpr int reach[4] = {4, 2, 2, 1}, lines[4] = {2, 2, 1, 1};
  count_blend(d0, ds, reach[Kind], lines[Kind], Kind == 1 || Kind == 3);
  count_blend(d1, ds, reach[Kind], lines[Kind], Kind == 1 || Kind == 3);
}

template <size_t... I>
constexpr mc_luma_catalogue counting_luma_catalogue(std::index_sequence<I...>) {
  mc_luma_catalogue cat{};
  ((cat.kernel[I / mc_case_count][I % mc_case_count] =
        &count_luma<int(I / mc_case_count), int(I % mc_case_count)>),
   ...);
  return cat;
}
template <size_t... I>
constexpr mc_chroma_catalogue counting_chroma_catalogue(std::index_sequence<I...>) {
  mc_chroma_catalogue cat{};
  ((cat.kernel[I / mc_case_count][I % mc_case_count] =
        &count_chroma<int(I / mc_case_count), int(I % mc_case_count)>),
   ...);
  return cat;
}
template <size_t... I>
constexpr luma_blend_table counting_luma_blends(std::index_sequence<I...>) {
  luma_blend_table t{};
  ((t.blend[I / blend_role_count][I % blend_role_count] =
        &count_luma_blend<int(I / blend_role_count), int(I % blend_role_count)>),
   ...);
  return t;
}
template <size_t... I>
constexpr chroma_blend_table counting_chroma_blends(std::index_sequence<I...>) {
  chroma_blend_table t{};
  ((t.blend[I / blend_role_count][I % blend_role_count] =
        &count_chroma_blend<int(I / blend_role_count), int(I % blend_role_count)>),
   ...);
  return t;
}
inline constexpr mc_luma_catalogue counting_luma =
    counting_luma_catalogue(std::make_index_sequence<mc_luma_class_count * mc_case_count>());
inline constexpr mc_chroma_catalogue counting_chroma =
    counting_chroma_catalogue(std::make_index_sequence<mc_chroma_class_count * mc_case_count>());
inline constexpr luma_blend_table counting_luma_roles =
    counting_luma_blends(std::make_index_sequence<blend_window_levels * blend_role_count>());
inline constexpr chroma_blend_table counting_chroma_roles =
    counting_chroma_blends(std::make_index_sequence<blend_window_levels * blend_role_count>());

// The portable predictors over counting kernels and blends.
inline const pred_kernel_set* counting_set() {
  static const pred_kernel_set set = [] {
    pred_kernel_set s = pred_kernels_c;
    s.luma = &counting_luma;
    s.chroma = &counting_chroma;
    s.chroma_col1 = &count_col1;
    s.luma_blends = &counting_luma_roles;
    s.chroma_blends = &counting_chroma_roles;
    s.luma_strip_blends[0] = count_luma_strip<0>;
    s.luma_strip_blends[1] = count_luma_strip<1>;
    s.luma_strip_blends[2] = count_luma_strip<2>;
    s.luma_strip_blends[3] = count_luma_strip<3>;
    s.chroma_strip_blends[0] = count_chroma_strip<0>;
    s.chroma_strip_blends[1] = count_chroma_strip<1>;
    s.chroma_strip_blends[2] = count_chroma_strip<2>;
    s.chroma_strip_blends[3] = count_chroma_strip<3>;
    return s;
  }();
  return &set;
}

// Three planes of one frame, each its own allocation of exactly its box.
struct rig_frame {
  std::vector<box_plane> plane;  // luma, first chroma (position 6), second chroma
  frame_planes record{};
};

// A picture: its maps, up to 16 references, the output, and the contexts.
struct frame_rig {
  int32_t width, height;
  int32_t selector;
  std::unique_ptr<pred_context[]> ctx{new pred_context[max_threads]};
  std::vector<uint8_t> map_mem;
  block_maps_layout maps{};
  std::vector<std::unique_ptr<rig_frame>> refs;
  rig_frame out;
  reference_list list{};
  std::vector<uint64_t> waits;  // barrier calls of each thread in the last run

  frame_rig(int32_t w, int32_t h, int32_t sel, int32_t ref_count)
      : width(w), height(h), selector(sel) {
    init_pred_context(ctx.get(), w, h, 1, sel);
    const uint8_t* end = layout_block_maps(&maps, w, h, nullptr);
    map_mem.resize(reinterpret_cast<uintptr_t>(end) + 64);
    layout_block_maps(&maps, w, h, map_mem.data());
    clear_block_maps(maps, w, h);
    for (int32_t i = 0; i < ref_count; ++i) {
      refs.push_back(std::make_unique<rig_frame>());
      make_frame(*refs.back());
      list.refs[i] = &refs.back()->record;
    }
    list.count = ref_count;
    make_frame(out);
  }

  void make_frame(rig_frame& f) {
    const pred_context& c = ctx[0];
    const pred_box boxes[3] = {c.luma_box, c.chroma_box, c.chroma_box};
    const int32_t pitches[3] = {static_cast<int32_t>(c.luma_pitch),
                                static_cast<int32_t>(c.chroma_pitch),
                                static_cast<int32_t>(c.chroma_pitch)};
    for (int k = 0; k < 3; ++k) f.plane.emplace_back(boxes[k], pitches[k]);
    f.record.planes[plane_luma][0] = f.plane[0].origin;
    f.record.planes[plane_cr][0] = f.plane[1].origin;
    f.record.planes[plane_cb][0] = f.plane[2].origin;
  }

  void fill_refs(std::mt19937& rng, int lo, int hi) {
    for (auto& f : refs)
      for (box_plane& p : f->plane) p.fill(rng, lo, hi);
  }
  void fill_out(int16_t v) {
    for (box_plane& p : out.plane) p.fill_value(v);
  }

  // Runs the pass on T threads (set up for T), each with its own record, on
  // the selector's kernel set or on `set`.
  void run(int32_t threads, const pred_kernel_set* set = nullptr) {
    init_pred_context(ctx.get(), width, height, threads, selector);
    if (set)
      for (int32_t i = 0; i < max_threads; ++i) ctx[i].kernels = set;
    const int32_t t = std::clamp(threads, 1, max_threads);
    waits.assign(static_cast<size_t>(t), 0);
    std::vector<thread_sync> sync(static_cast<size_t>(t));
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(t));
    for (thread_sync& s : sync) {
      s.role = t < 2 ? role_alone : role_main;
      s.barrier_ptr = &barrier;
    }
    auto band = [&](int32_t i) {
      count_tag() = static_cast<int16_t>(1 << (2 * (i % 7)));
      const uint64_t before = testing_hooks::barrier_calls();
      predict_frame_band(&ctx[i], &sync[static_cast<size_t>(i)], &list, &maps, &out.record);
      waits[static_cast<size_t>(i)] = testing_hooks::barrier_calls() - before;
    };
    std::vector<std::thread> workers;
    for (int32_t i = 1; i < t; ++i) workers.emplace_back(band, i);
    band(0);
    for (std::thread& w : workers) w.join();
    pthread_barrier_destroy(&barrier);
  }

  // The picture area of one output plane, row by row.
  std::vector<int16_t> picture(int k) {
    const int32_t w = k == 0 ? width : width / 2, h = k == 0 ? height : height / 2;
    std::vector<int16_t> v;
    v.reserve(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) v.push_back(out.plane[static_cast<size_t>(k)].at(r, c));
    return v;
  }
  std::array<std::vector<int16_t>, 3> pictures() { return {picture(0), picture(1), picture(2)}; }
};

}  // namespace vuk::predtest
