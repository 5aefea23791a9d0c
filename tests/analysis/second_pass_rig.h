// A one-thread frame for the second decision pass: a laid-out analysis
// whose source and residual pyramids and energy maps hold randomized
// content by macroblock (flat, ramp, noise or stripes), and the loop that
// decides it as the driver will on one thread: the luma first pass over
// every macroblock, the level exchange, the luma second pass, then each
// chroma plane's first pass, exchange and second pass, every macroblock
// positioned with set_mb_positions and appending to the stream cursors of
// its partition. On one thread the exchange is a mirror extension of the
// thread's own planes, and the medium and slow modes' load before the
// first pass a copy of the source and residual pyramids into them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "analysis/analysis_levels.h"
#include "analysis/analysis_maps.h"
#include "analysis/second_pass.h"
#include "core/block_select.h"
#include "core/border.h"
#include "core/geometry.h"
#include "entropy/partition_split.h"
#include "tests/analysis/decision_grammar.h"
#include "tests/analysis/first_pass_fixture.h"
#include "transform/mirror.h"

namespace vuk::analysis_test {

// Busy macroblocks carry energies far above any node weight: their trees
// split down to cells, intra and inter alike.
enum class mb_content : uint32_t { flat, ramp, noise, stripes, busy };
constexpr int mb_content_kinds = 5;

struct second_pass_frame {
  weight_fixture f;
  int32_t cols, rows, partitions;
  std::vector<mb_content> content;

  second_pass_frame(int32_t width, int32_t height, int32_t log2_partitions)
      : f(width, height, 1000, 3, log2_partitions),
        cols(width / 16),
        rows(height / 16),
        partitions(1 << log2_partitions),
        content(static_cast<size_t>(cols * rows)) {}

  frame_analysis_context& context() { return f.context(); }
  plane_analysis_context& plane(int p) { return f.context().planes[p]; }

  // The macroblock a sample of `level` lies in; chroma levels are one finer.
  size_t mb_of(int plane_index, int level, int32_t x, int32_t y) const {
    const int shift = (plane_index == plane_luma ? 4 : 3) - level;
    return static_cast<size_t>((y >> shift) * cols + (x >> shift));
  }

  // New content of the given kind in every plane, pyramid and map.
  void randomize(uint32_t kind, uint32_t seed) {
    uint32_t state = seed;
    for (mb_content& c : content) c = static_cast<mb_content>(next_value(state, mb_content_kinds));
    for (int pi = 0; pi < 3; ++pi) {
      plane_analysis_context& p = plane(pi);
      const bool chroma = pi != plane_luma;
      p.plane_frame_kind = kind;
      p.quant_scaling = 64;
      p.min_quant_index = 16;
      p.residual_shift = next_value(state, 3);
      fill_samples(p, pi, state);
      fill_maps(p, chroma, state);
    }
  }

  // Each plane has its own levels, so that a plane's values name it.
  void fill_samples(plane_analysis_context& p, int plane_index, uint32_t& state) {
    const bool chroma = plane_index != plane_luma;
    const int levels = chroma ? 4 : 5;
    for (int l = 0; l < levels; ++l) {
      const int g = chroma ? l + 1 : l;
      const int32_t w = static_cast<int32_t>(p.level_width[g]);
      const int32_t h = static_cast<int32_t>(p.level_height[g]);
      const ptrdiff_t pitch = chroma ? p.chroma_pitch[l] : p.level_pitch_of[l];
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const size_t mb = mb_of(chroma ? 1 : 0, l, x, y);
          const int32_t x0 = x << g, y0 = y << g;  // in luma level-0 units
          const int32_t base = 1024 + static_cast<int32_t>((mb * 97 + 333 * plane_index) % 2048);
          int32_t s = base, r = 0;
          switch (content[mb]) {
            case mb_content::flat:
              break;
            case mb_content::ramp:
              s = base + 6 * x0 - 3 * y0;
              r = 2 * x0 - 40;
              break;
            case mb_content::noise:
            case mb_content::busy:
              s = static_cast<int32_t>(next_value(state, 4080));
              r = static_cast<int32_t>(next_value(state, 1600)) - 800;
              break;
            case mb_content::stripes:
              s = base + ((x0 >> 2) & 1 ? 500 : -500);
              r = (y0 >> 2) & 1 ? 300 : -300;
              break;
          }
          p.source_pyramid[l][y * pitch + x] = static_cast<int16_t>(s);
          p.residual_pyramid[l][y * pitch + x] = static_cast<int16_t>(r);
        }
      }
    }
  }

  // Energies by the macroblock's content: flat nearly none, noise plenty.
  void fill_maps(plane_analysis_context& p, bool chroma, uint32_t& state) {
    const int32_t w = f.w;
    for (const energy_map_entry& e : energy_maps) {
      const int grid = chroma ? e.chroma_grid : e.luma_grid;
      if (grid == 0) continue;
      const int32_t gw = w >> grid, gh = f.h >> grid;
      for (int32_t y = 0; y < gh; ++y) {
        for (int32_t x = 0; x < gw; ++x) {
          const size_t mb = static_cast<size_t>((y >> (4 - grid)) * cols + (x >> (4 - grid)));
          static constexpr uint32_t limit[mb_content_kinds] = {4, 3000, 400000, 40000, 1u << 26};
          const uint32_t lim = limit[static_cast<int>(content[mb])];
          (p.*e.source)[y * gw + x] = next_value(state, lim);
          // Residual energies on the same scale: inter frames then mix
          // intra and inter nodes inside macroblocks.
          if (e.residual) (p.*e.residual)[y * gw + x] = next_value(state, lim);
        }
      }
    }
  }

  void position(int plane_index, int32_t col, int32_t row) {
    set_mb_positions(&context(), plane_index, static_cast<uint32_t>(col),
                     static_cast<uint32_t>(row));
    compute_mb_neighbour_flags(&plane(plane_index).level_context, col, row);
  }

  // Every macroblock of one plane through `pass`; with `streams` the
  // macroblock appends to its partition's cursors.
  template <typename Pass>
  void each_mb(int plane_index, Pass pass, bool streams) {
    plane_analysis_context& p = plane(plane_index);
    for (int32_t row = 0; row < rows; ++row) {
      for (int32_t col = 0; col < cols; ++col) {
        position(plane_index, col, row);
        const int s = context().mb_partition_map[row * cols + col];
        partition_cursor_set& cur = p.partition_cursors;
        if (streams) p.active_streams = {cur.param[s], cur.weight[s], cur.mode[s]};
        pass(&p);
        if (streams) {
          cur.param[s] = p.active_streams.param;
          cur.weight[s] = p.active_streams.weight;
          cur.mode[s] = p.active_streams.mode;
        }
      }
    }
  }

  // Cursors back at their buffers' starts.
  void rewind_streams() {
    analysis_slice_table& t = *context().slice_table;
    for (int pi = 0; pi < 3; ++pi) {
      partition_cursor_set& cur = plane(pi).partition_cursors;
      for (int s = 0; s < partitions; ++s) {
        cur.param[s] = reinterpret_cast<int16_t*>(
            t.stream_buffer[decision_stream_index(param_stream, pi)][s][0]);
        cur.weight[s] = reinterpret_cast<uint32_t*>(
            t.stream_buffer[decision_stream_index(weight_stream, pi)][s][0]);
        cur.mode[s] = t.stream_buffer[decision_stream_index(mode_stream, pi)][s][0];
      }
    }
  }

  // The stream lengths of thread 0, from how far the cursors moved.
  void count_streams() {
    analysis_slice_table& t = *context().slice_table;
    for (int pi = 0; pi < 3; ++pi) {
      const partition_cursor_set& cur = plane(pi).partition_cursors;
      for (int s = 0; s < partitions; ++s) {
        const auto start = [&](int kind) {
          return t.stream_buffer[decision_stream_index(kind, pi)][s][0];
        };
        t.stream_length[decision_stream_index(param_stream, pi)][s][0] =
            static_cast<uint32_t>(cur.param[s] - reinterpret_cast<int16_t*>(start(param_stream)));
        t.stream_length[decision_stream_index(weight_stream, pi)][s][0] = static_cast<uint32_t>(
            cur.weight[s] - reinterpret_cast<uint32_t*>(start(weight_stream)));
        t.stream_length[decision_stream_index(mode_stream, pi)][s][0] =
            static_cast<uint32_t>(cur.mode[s] - start(mode_stream));
      }
    }
  }

  // Each own value and difference plane of levels 0..3 (chroma 0..2),
  // with `load` first copied from the source and residual pyramids, then
  // mirror-extended over the whole picture.
  void exchange_levels(int plane_index, bool load) {
    plane_analysis_context& p = plane(plane_index);
    const bool chroma = plane_index != plane_luma;
    for (int l = 0; l < (chroma ? 3 : 4); ++l) {
      const int g = chroma ? l + 1 : l;
      const int32_t w = static_cast<int32_t>(p.level_width[g]);
      const int32_t h = static_cast<int32_t>(p.level_height[g]);
      const ptrdiff_t pitch = chroma ? p.chroma_pitch[l] : p.level_pitch_of[l];
      if (load) {
        for (int32_t y = 0; y < h; ++y) {
          std::copy_n(p.source_pyramid[l] + y * pitch, w, p.own_value[l] + y * pitch);
          std::copy_n(p.residual_pyramid[l] + y * pitch, w, p.own_diff[l] + y * pitch);
        }
      }
      mirror_extend_plane16(p.own_value[l], w, h, pitch, band_whole);
      mirror_extend_plane16(p.own_diff[l], w, h, pitch, band_whole);
    }
  }

  // First pass (the form `tr_mode` selects), level exchange and second
  // pass of one plane.
  template <typename Second>
  void decide_plane(int plane_index, int32_t tr_mode, Second second) {
    if (tr_mode != 0) exchange_levels(plane_index, true);
    each_mb(plane_index, select_first_pass(tr_mode, plane_index), false);
    exchange_levels(plane_index, false);
    each_mb(plane_index, second, true);
  }

  // Decides the frame: luma, then plane_cr and plane_cb.
  void decide(int32_t tr_mode) {
    rewind_streams();
    decide_plane(plane_luma, tr_mode, decide_block_luma);
    for (int pi : {plane_cr, plane_cb}) decide_plane(pi, tr_mode, decide_block_chroma);
    count_streams();
  }

  int64_t partition_mbs(int32_t s) const {
    const partition_range r = partition_block_range(s, partitions, cols, rows);
    return r.end - r.first;
  }
};

}  // namespace vuk::analysis_test
