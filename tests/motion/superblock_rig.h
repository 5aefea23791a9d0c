// The pyramid stages of the motion analysis on a small picture: the motion
// analysis laid out in test memory, R references with their 16-bit luma
// levels 1-3 (bordered, in the pool's geometry), the 16x16 weight and scale
// maps of the frame analysis and its four cost words, all linked into every
// thread's context as the encoder's set-up and the frame's start link them.
//
// A recording kernel table stands in for the real one where a test needs to
// see the searches: every slot logs which table and slot costed which level
// vector for which superblock and reference, and takes its distortion from a
// landscape of the test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "tests/motion/analysis_rig.h"

namespace vuk::testing_rig {

struct pyramid_fixture {
  int32_t width, height, threads, refs;
  analysis_rig rig;
  std::vector<std::vector<int16_t>> ref_planes;  // [3 ref + level - 1], bordered
  std::vector<frame_buffer> buffers;
  reference_list list{};
  std::vector<uint16_t> weight16;
  std::vector<uint32_t> scale16;
  uint32_t cost_words[4] = {};

  pyramid_fixture(int32_t w, int32_t h, int32_t t, int32_t r)
      : width(w),
        height(h),
        threads(t),
        refs(r),
        rig(w, h, t, r, 0, 0),
        buffers(static_cast<size_t>(r)) {
    motion_analysis_context& c0 = rig[0];
    const size_t blocks16 = static_cast<size_t>(c0.grid_cols[grid16]) * c0.grid_rows[grid16];
    weight16.assign(blocks16, 256);
    scale16.assign(blocks16, 16);
    for (int32_t k = 0; k < r; ++k) {
      buffers[k] = frame_buffer{};
      for (uint32_t level = 1; level <= 3; ++level) {
        std::vector<int16_t>& plane = ref_planes.emplace_back(
            static_cast<size_t>(level_plane_size(w, h, level, 0)), int16_t{0});
        buffers[k].planes[plane_luma][level] = plane.data() + level_origin_offset(w, level, 0);
      }
      list.refs[k] = nullptr;
      list.ref_buffers[k] = &buffers[k];
    }
    list.count = r;
    c0.link.weight16_map = weight16.data();
    for (int i = 0; i < 4; ++i) c0.link.motion_cost_slots[i] = &cost_words[i];
    c0.link.analysis_maps[linked_mb_weight_map] = scale16.data();
    replicate_motion_settings(&c0);
    for (int32_t k = 0; k < t; ++k) {
      motion_analysis_context& c = rig[k];
      c.ref_list = &list;
      c.block_search.ref_count = r;
      c.scale16_map = c.link.analysis_maps[linked_mb_weight_map];
    }
    set_me_mode(4);
  }

  motion_analysis_context& operator[](int t) { return rig[t]; }
  motion_field& field() { return rig.field(); }
  int32_t pitch(uint32_t level) const { return rig.ctx[0].luma_pitch[level]; }
  int32_t cols(int grid) const { return rig.ctx[0].grid_cols[grid]; }
  int32_t rows(int grid) const { return rig.ctx[0].grid_rows[grid]; }
  int32_t superblocks() const { return cols(grid64) * rows(grid64); }

  void set_me_mode(int32_t me_mode) {
    for (int32_t k = 0; k < threads; ++k) rig[k].me_mode = me_mode;
  }
  void set_kernels(const motion_kernel_tables* tables) {
    for (int32_t k = 0; k < threads; ++k) rig[k].kernels = tables;
  }

  motion_entry& entry(int32_t ref, int grid, int32_t index) {
    return field().ref_entries[ref][grid][index];
  }
  block_ref_list& ref_list(int grid, int32_t index) { return field().ref_lists[grid][index]; }

  // Every sample of a bordered level plane (interior origin `origin`) from
  // f(x, y), x and y counted from the origin.
  void fill_plane(int16_t* origin, uint32_t level, const std::function<int16_t(int, int)>& f) {
    const int32_t p = pitch(level);
    const int32_t rows_in = level_padded_height(height, level, 0);
    const int32_t left = level_border, top = level_border;
    for (int32_t y = -top; y < rows_in - top; ++y)
      for (int32_t x = -left; x < p - left; ++x)
        origin[static_cast<ptrdiff_t>(y) * p + x] = f(x, y);
  }

  // Picture content g(X, Y) in full-resolution samples: the source pyramid
  // samples it at every 2^L-th sample, and reference k shows the same picture
  // moved by (dx, dy) samples, so that the vector (dx, dy) matches it.
  void fill_source(const std::function<int16_t(int, int)>& g) {
    for (uint32_t level = 1; level <= 3; ++level)
      fill_plane(rig[0].source_levels[level], level,
                 [&](int x, int y) { return g(x << level, y << level); });
  }
  void fill_reference(int32_t k, int32_t dx, int32_t dy,
                      const std::function<int16_t(int, int)>& g) {
    for (uint32_t level = 1; level <= 3; ++level)
      fill_plane(buffers[k].planes[plane_luma][level], level,
                 [&](int x, int y) { return g((x << level) - dx, (y << level) - dy); });
  }

  // Every byte of the analysis's work memory, to restore a run's start.
  std::vector<uint8_t> snapshot() const { return rig.memory; }
  void restore(const std::vector<uint8_t>& s) { std::copy(s.begin(), s.end(), rig.memory.begin()); }
};

// A textured picture at the 8-bit scale with no two nearby shifts alike.
inline int16_t textured_picture(int x, int y) {
  const double v = 128 + 45 * std::sin(x / 6.1 + y / 15.3) + 35 * std::cos(x / 17.9 - y / 7.7) +
                   25 * std::sin((x + 2 * y) / 11.3) + 15 * std::cos((3 * x - y) / 23.1);
  return static_cast<int16_t>(std::lround(v));
}

// --- The recording kernel table ---------------------------------------------

struct kernel_call {
  int table;  // 0 sse16_small .. 7 pyr_cand_small_win, in the record's order
  int slot;
  int32_t ref;       // loaded_ref
  int32_t col, row;  // walk_col, walk_row
  int32_t x, y;      // the level vector costed
  // The search record as the kernel found it.
  int32_t lvl_min_x, lvl_max_x, lvl_min_y, lvl_max_y;
  uint32_t lambda, shift, cost_shift;
  int32_t shift_bias, pitch;
  const int16_t* src;
  const int16_t* ref_block;
};

struct search_recorder {
  motion_analysis_context* ctx;
  std::function<uint32_t(const kernel_call&)> cost;
  std::vector<kernel_call> calls;

  search_recorder(motion_analysis_context* c, std::function<uint32_t(const kernel_call&)> f)
      : ctx(c), cost(std::move(f)) {
    current() = this;
  }
  ~search_recorder() { current() = nullptr; }
  search_recorder(const search_recorder&) = delete;
  search_recorder& operator=(const search_recorder&) = delete;

  static search_recorder*& current() {
    static thread_local search_recorder* r = nullptr;
    return r;
  }

  // The calls for one superblock and reference, in order.
  std::vector<kernel_call> of(int32_t col, int32_t row, int32_t ref) const {
    std::vector<kernel_call> out;
    for (const kernel_call& k : calls)
      if (k.col == col && k.row == row && k.ref == ref) out.push_back(k);
    return out;
  }
  static std::vector<std::pair<int, int>> points(const std::vector<kernel_call>& calls) {
    std::vector<std::pair<int, int>> out;
    for (const kernel_call& k : calls) out.push_back({k.x, k.y});
    return out;
  }
};

template <int Table, int Slot>
void recording_kernel(pyramid_search_context* c) {
  search_recorder& r = *search_recorder::current();
  const ptrdiff_t at = c->cand - c->ref;
  const ptrdiff_t p = c->pitch;
  const ptrdiff_t y = (at + p / 2 + 64 * p) / p - 64;  // the row, rounded towards the nearest
  const kernel_call k{Table,
                      Slot,
                      r.ctx->loaded_ref,
                      r.ctx->walk_col,
                      r.ctx->walk_row,
                      static_cast<int32_t>(at - y * p),
                      static_cast<int32_t>(y),
                      c->lvl_min_x,
                      c->lvl_max_x,
                      c->lvl_min_y,
                      c->lvl_max_y,
                      c->lambda,
                      c->shift,
                      c->cost_shift,
                      c->shift_bias,
                      c->pitch,
                      c->src,
                      c->ref};
  r.calls.push_back(k);
  c->dist = r.cost(k);
}

template <int Table, size_t N, size_t... Slot>
constexpr void fill_recording(pyramid_kernel (&slots)[N], std::index_sequence<Slot...>) {
  ((slots[Slot] = recording_kernel<Table, static_cast<int>(Slot)>), ...);
}

constexpr motion_kernel_tables make_recording_tables() {
  motion_kernel_tables t{};
  fill_recording<0>(t.sse16_small_table, std::make_index_sequence<4>());
  fill_recording<1>(t.sse16_mid_table, std::make_index_sequence<4>());
  fill_recording<2>(t.sse16_by4_table, std::make_index_sequence<16>());
  fill_recording<3>(t.sse16_by8_table, std::make_index_sequence<16>());
  fill_recording<4>(t.pyr_cand_table, std::make_index_sequence<16>());
  fill_recording<5>(t.pyr_cand_win_table, std::make_index_sequence<16>());
  fill_recording<6>(t.pyr_cand_small_table, std::make_index_sequence<4>());
  fill_recording<7>(t.pyr_cand_small_win_table, std::make_index_sequence<4>());
  return t;
}

inline constexpr motion_kernel_tables recording_tables = make_recording_tables();

}  // namespace vuk::testing_rig
