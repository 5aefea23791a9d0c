// Size query and set-up of the frame analysis: one layout routine serves
// both. It computes every offset as a 64-bit integer from the 64-aligned
// start and forms addresses only when it lays out real memory.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "analysis/analysis_kinds.h"
#include "analysis/analysis_layout.h"
#include "analysis/analysis_levels.h"
#include "analysis/analysis_maps.h"
#include "analysis/detail_energy.h"
#include "core/border.h"
#include "core/geometry.h"
#include "entropy/partition_split.h"
#include "transform/decimate.h"

namespace vuk {

namespace {

using plane_ctx = plane_analysis_context;

constexpr int64_t round64(int64_t v) { return (v + 63) & ~int64_t{63}; }

// The running layout position. Every buffer starts at a 64-byte boundary.
struct layout_cursor {
  uint8_t* base;  // null: size only
  int64_t at;
  const layout_log* log;

  void gap(int64_t bytes) { at += bytes; }
  int64_t take(int64_t bytes, layout_region_kind kind) {
    const int64_t start = round64(at);
    at = start + bytes;
    if (log) log->add(log->user, layout_region{start, bytes, kind});
    return start;
  }
  template <class T>
  T* address(int64_t offset) const {
    return base ? reinterpret_cast<T*>(base + offset) : nullptr;
  }
  // A level plane with `margin` bytes before and after it and the gap that
  // chroma levels 1 and up run into; the address of its first interior sample.
  int16_t* plane(int32_t width, int32_t height, uint32_t level, int chroma, int64_t margin = 0) {
    const int64_t bytes = 2 * level_plane_size(width, height, level, chroma);
    const int64_t start = take(margin + bytes + plane_gap_bytes + margin, region_plane);
    return address<int16_t>(start + margin +
                            2 * int64_t{level_origin_offset(width, level, chroma)});
  }
  template <class T>
  T* map(int64_t bytes) {
    return address<T>(take(bytes, region_map));
  }
};

// Geometry of one picture and the layout's choices.
struct analysis_geometry {
  int32_t width;
  int32_t height;
  int32_t mb_cols;
  int32_t mb_rows;
  int64_t mbs;
  int32_t threads;
  int32_t partitions;

  // Entries of a grid as wide as luma level `level`.
  int64_t grid_cols(int level) const { return width >> level; }
  int64_t grid_rows(int level) const { return height >> level; }
  int64_t grid(int level, int extra_rows) const {
    return grid_cols(level) * (grid_rows(level) + extra_rows);
  }
  int32_t pitch0() const { return level_pitch(width, 0, 0); }
};

void lay_out_energy_maps(layout_cursor& cur, const analysis_geometry& g, plane_ctx& p, int chroma,
                         bool residual) {
  for (const energy_map_entry& e : energy_maps) {
    const int grid = chroma ? e.chroma_grid : e.luma_grid;
    const plane_map_field field = residual ? e.residual : e.source;
    if (grid == 0 || field == nullptr) continue;
    p.*field = cur.map<uint32_t>(4 * g.grid(grid, e.extra_rows) + e.slack);
  }
}

void set_plane_geometry(plane_ctx& p, const analysis_geometry& g, int chroma) {
  const int32_t w = g.width;
  const int32_t h = g.height;
  for (uint32_t k = 0; k < analysis_luma_levels; ++k) {
    p.level_width[k] = static_cast<uint32_t>(level_width(w, k, 0));
    p.level_height[k] = static_cast<uint32_t>(level_height(h, k, 0));
    p.level_pitch_of[k] = static_cast<uint32_t>(level_pitch(w, k, 0));
    p.level_bordered_height[k] = static_cast<uint32_t>(level_padded_height(h, k, 0));
  }
  if (chroma) {
    for (uint32_t k = 0; k < analysis_chroma_levels; ++k) {
      p.chroma_pitch[k] = static_cast<uint32_t>(level_pitch(w, k, 1));
      p.chroma_bordered_height[k] = static_cast<uint32_t>(level_padded_height(h, k, 1));
    }
  }
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t pitch = static_cast<uint32_t>(level_pitch(w, k, chroma));
    for (uint32_t r = 0; r < 16; ++r) p.row_offset[k][r] = r * pitch;
  }
  const auto map_stride = [&](int level) {
    return static_cast<uint32_t>(w >> (level + 1 + chroma));
  };
  for (uint32_t r = 0; r < 8; ++r) p.map_row_offset_l0[r] = r * map_stride(0);
  for (uint32_t r = 0; r < 4; ++r) p.map_row_offset_l1[r] = r * map_stride(1);
  for (uint32_t r = 0; r < 2; ++r) p.map_row_offset_l2[r] = r * map_stride(2);
}

// The picture-sized buffers of one plane context, shared by all threads.
void lay_out_plane(layout_cursor& cur, const analysis_geometry& g, plane_ctx& p, int chroma) {
  const int32_t w = g.width;
  const int32_t h = g.height;
  const uint32_t coarsest = chroma ? analysis_chroma_levels - 1 : analysis_luma_levels - 1;
  set_plane_geometry(p, g, chroma);
  cur.gap(plane_gap_bytes);
  for (uint32_t k = 1; k <= coarsest; ++k) p.source_pyramid[k] = cur.plane(w, h, k, chroma);
  lay_out_energy_maps(cur, g, p, chroma, false);
  for (uint32_t k = 1; k <= coarsest; ++k) p.prediction_pyramid[k] = cur.plane(w, h, k, chroma);
  for (uint32_t k = 1; k <= coarsest; ++k) p.residual_pyramid[k] = cur.plane(w, h, k, chroma);
  lay_out_energy_maps(cur, g, p, chroma, true);
  cur.gap(320);
  // Node-type maps, one u16 per 2x2 cell, with a spare row above the first.
  for (uint32_t k = 0; k < coarsest; ++k) {
    const int64_t cols = w >> (k + 1 + chroma);
    const int64_t rows = h >> (k + 1 + chroma);
    uint16_t* map = cur.map<uint16_t>(2 * cols * (rows + 1) + 64);
    p.type_map[k] = map ? map + cols : nullptr;
  }
  cur.gap(192);
  // The prediction reads the residual picture as a reference: give both
  // level-0 planes the frame pool's zeroed read box around their borders.
  const int64_t margin = pool_plane_margin(level_pitch(w, 0, chroma), 2, chroma);
  p.residual_pyramid[0] = cur.plane(w, h, 0, chroma, margin);
  p.analysis_prediction_plane = cur.plane(w, h, 0, chroma, margin);
  for (const weight_map_entry& e : residual_weight_maps) {
    const int grid = chroma ? e.chroma_grid : e.luma_grid;
    if (grid != 0) p.*e.field = cur.map<uint32_t>(4 * g.grid(grid, 0) + 64);
  }
}

// A thread's own scratch: the decimation work area and the upsampling ring.
void lay_out_scratch(layout_cursor& cur, const analysis_geometry& g, frame_analysis_context& c) {
  const int64_t two_rows = 4 * int64_t{g.pitch0()};
  const int64_t work = std::max<int64_t>(two_rows + 256, decimate_work_bytes(g.width));
  c.decimation_work = cur.address<uint8_t>(cur.take(work, region_scratch));
  for (int i = 0; i < 3; ++i) {
    c.upsample_ring[i] = cur.address<int16_t>(cur.take(two_rows, region_scratch));
    c.upsample_ring_order[i] = static_cast<uint32_t>(i);
  }
}

// A thread's own difference and value planes of one plane, rows enough for
// its run: the run's rows plus one, and one spare.
void lay_out_own_planes(layout_cursor& cur, const analysis_geometry& g, plane_ctx& p, int chroma,
                        uint32_t run_rows) {
  const int32_t rows = static_cast<int32_t>(16 * run_rows + 32);
  const uint32_t levels = chroma ? chroma_levels : luma_levels;
  for (uint32_t k = 0; k < levels; ++k) p.own_diff[k] = cur.plane(g.width, rows, k, chroma);
  cur.gap(plane_gap_bytes);
  for (uint32_t k = 0; k < levels; ++k) p.own_value[k] = cur.plane(g.width, rows, k, chroma);
}

// Macroblocks that run `run` and partition range `part` have in common.
int64_t common_mbs(const even_share& run, const partition_range& part) {
  const int64_t first = std::max(run.first, part.first);
  const int64_t end = std::min(run.first + run.count, part.end);
  return std::max<int64_t>(end - first, 0);
}

void set_starting_values(frame_analysis_block* block, frame_analysis_context& c0, int32_t threads,
                         kernel_set kernels) {
  c0.frame_kind = analysis_key;
  c0.thread_index = 0;
  c0.slice_table = &block->slice_table;
  c0.thread_count = static_cast<uint32_t>(threads);
  c0.kernel_choice = kernels;
  c0.energy_kernels = detail_energy_kernels_for(kernels);
  c0.frames_since_intra = 200;
  c0.stats_state = 3;
  for (plane_ctx& p : c0.planes) {
    p.quant_scaling = 64;
    p.min_quant_index = 16;
  }
  frame_motion_cost_words& costs = block->frame_motion_costs;
  costs = frame_motion_cost_words{100, 100, 100, 100};
  c0.motion_cost_slots[0] = &costs.inter_cost_avg;
  c0.motion_cost_slots[1] = &costs.inter_cost;
  c0.motion_cost_slots[2] = &costs.intra_cost_avg;
  c0.motion_cost_slots[3] = &costs.intra_cost;
}

// Band, run, neighbours and stream cursors of context t.
void set_thread_share(frame_analysis_block* block, const analysis_geometry& g, int32_t t) {
  frame_analysis_context& c = block->contexts[t];
  const int32_t n = g.threads;
  const even_share band = share_of(g.mb_rows, n, t);
  const even_share run = share_of(g.mbs, n, t);
  const int64_t end = run.first + run.count;
  c.thread_index = static_cast<uint32_t>(t);
  c.band_start_row = static_cast<uint32_t>(band.first);
  c.band_rows = static_cast<uint32_t>(band.count);
  c.run_start_col = static_cast<uint32_t>(run.first % g.mb_cols);
  c.run_start_row = static_cast<uint32_t>(run.first / g.mb_cols);
  c.run_end_col = static_cast<uint32_t>(end % g.mb_cols);
  c.run_end_row = static_cast<uint32_t>(end / g.mb_cols);
  c.run_mb_count = static_cast<uint32_t>(run.count);
  c.prev_context = t > 0 ? &block->contexts[t - 1] : nullptr;
  c.next_context = t + 1 < n ? &block->contexts[t + 1] : nullptr;
  if (n == 1) {
    c.band_position = band_whole;
  } else {
    c.band_position = t == 0 ? band_top : t == n - 1 ? band_bottom : band_middle;
  }
  for (int plane = 0; plane < 3; ++plane) {
    plane_ctx& p = c.planes[plane];
    for (int s = 0; s < max_partitions; ++s) {
      uint8_t* const* buffers[3];
      for (int kind = 0; kind < decision_stream_kinds; ++kind) {
        buffers[kind] = block->slice_table.stream_buffer[decision_stream_index(kind, plane)][s];
      }
      p.partition_cursors.param[s] = reinterpret_cast<int16_t*>(buffers[param_stream][t]);
      p.partition_cursors.weight[s] = reinterpret_cast<uint32_t*>(buffers[weight_stream][t]);
      p.partition_cursors.mode[s] = buffers[mode_stream][t];
    }
  }
}

// Where appends to each of context t's buffers must stop.
void set_stream_ends(frame_analysis_block* block, const analysis_geometry& g, int32_t t) {
  const even_share run = share_of(g.mbs, g.threads, t);
  for (int s = 0; s < g.partitions; ++s) {
    const int64_t n = common_mbs(run, partition_block_range(s, g.partitions, g.mb_cols, g.mb_rows));
    for (int plane = 0; plane < 3; ++plane) {
      partition_cursor_set& cur = block->contexts[t].planes[plane].partition_cursors;
      partition_cursor_set& end = block->contexts[t].planes[plane].partition_ends;
      if (!cur.param[s]) continue;
      const auto limit = [&](int kind) {
        return decision_stream_bytes(kind, plane, n) - stream_copy_slack;
      };
      end.param[s] = reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(cur.param[s]) +
                                                limit(param_stream));
      end.weight[s] = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(cur.weight[s]) +
                                                  limit(weight_stream));
      end.mode[s] = cur.mode[s] + limit(mode_stream);
    }
  }
}

void set_output_records(frame_analysis_block* block, const analysis_geometry& g) {
  frame_analysis_context& c0 = block->contexts[0];
  for (int plane = 0; plane < 3; ++plane) {
    const plane_ctx& p = c0.planes[plane];
    block->residual_picture.planes[plane][0] = p.residual_pyramid[0];
    block->prediction_picture.planes[plane][0] = p.analysis_prediction_plane;
    for (int k = 1; k < 4; ++k) c0.coder_planes.planes[plane][k] = p.prediction_pyramid[k];
  }
  reference_list& list = block->residual_ref_list;
  list.refs[0] = &block->residual_picture;
  list.count = 1;
  list.capacity = 1;
  list.slot_count = 1;
  list.luma_pitch = static_cast<uint32_t>(level_pitch(g.width, 0, 0));
  list.chroma_pitch = static_cast<uint32_t>(level_pitch(g.width, 0, 1));
  list.width = static_cast<uint32_t>(g.width);
  list.chroma_width = static_cast<uint32_t>(g.width / 2);
  list.height = static_cast<uint32_t>(g.height);
  list.chroma_height = static_cast<uint32_t>(g.height / 2);
}

}  // namespace

even_share share_of(int64_t total, int32_t parts, int32_t index) {
  const int64_t q = total / parts;
  const int64_t r = total % parts;
  const int64_t longer_from = parts - r;  // the last r parts take one more
  return even_share{index * q + std::max<int64_t>(index - longer_from, 0),
                    q + (index >= longer_from ? 1 : 0)};
}

void fill_partition_map(uint8_t* map, int32_t cols, int32_t rows, int32_t partitions) {
  for (int32_t s = 0; s < partitions; ++s) {
    const partition_range r = partition_block_range(s, partitions, cols, rows);
    std::memset(map + r.first, s, static_cast<size_t>(r.end - r.first));
  }
}

int64_t decision_stream_bytes(int kind, int plane, int64_t mbs) {
  // Largest content of a macroblock: 256 values, 64 weights and 85 node codes
  // in luma; 64, 16 and 21 in each chroma plane.
  constexpr int64_t per_mb[3][2] = {{512, 128}, {256, 64}, {128, 64}};
  constexpr int64_t fixed[3] = {192, 256, 128};
  return per_mb[kind][plane == plane_luma ? 0 : 1] * mbs + fixed[kind];
}

uint8_t* lay_out_frame_analysis(frame_analysis_block* block, uint8_t* next, int32_t width,
                                int32_t height, int32_t threads, int32_t log2_partitions,
                                int32_t size_only, kernel_set kernels, const layout_log* log,
                                zero_spans* deferred) {
  assert(coded_size_in_limits(width, height));
  const uintptr_t start_address = (reinterpret_cast<uintptr_t>(next) + 63) & ~uintptr_t{63};
  analysis_geometry g{};
  g.width = width;
  g.height = height;
  g.mb_cols = width / 16;
  g.mb_rows = height / 16;
  g.mbs = int64_t{g.mb_cols} * g.mb_rows;
  g.threads = std::clamp(threads, 1, max_threads);
  g.partitions = 1 << std::clamp(log2_partitions, 0, 3);
  // Every band holds at least two macroblock rows (the handle limits T to
  // height / 32); the band-wise passes rely on it.
  assert(g.threads == 1 || g.threads <= g.mb_rows / 2);

  std::memset(static_cast<void*>(block), 0, sizeof(*block));
  uint8_t* base = size_only || !next ? nullptr : reinterpret_cast<uint8_t*>(start_address);
  layout_cursor cur{base, 0, log};
  frame_analysis_context& c0 = block->contexts[0];

  for (int plane = 0; plane < 3; ++plane)
    lay_out_plane(cur, g, c0.planes[plane], plane != plane_luma);

  // Context 0's shared maps: brightness weights of levels 2, 3, 4 and their
  // inverses, its scratch, the partition map.
  for (int k = 0; k < 3; ++k) {
    const int64_t bytes = 2 * g.grid(k + 2, 0) + 64;
    c0.brightness_weight[k] = cur.map<uint16_t>(bytes);
    c0.brightness_weight_inv[k] = cur.map<uint16_t>(bytes);
  }
  cur.gap(320);
  lay_out_scratch(cur, g, c0);
  cur.gap(64);
  c0.mb_partition_map = cur.map<uint8_t>(g.mbs);

  // Decision streams: each (partition, thread) buffer holds room for the
  // macroblocks of the thread's run that the partition codes.
  cur.gap(64);
  analysis_slice_table& table = block->slice_table;
  for (int s = 0; s < g.partitions; ++s) {
    const partition_range part = partition_block_range(s, g.partitions, g.mb_cols, g.mb_rows);
    for (int t = 0; t < g.threads; ++t) {
      const int64_t n = common_mbs(share_of(g.mbs, g.threads, t), part);
      for (int k = 0; k < decision_stream_count; ++k) {
        const int64_t bytes = decision_stream_bytes(k / 3, k % 3, n);
        table.stream_buffer[k][s][t] = cur.address<uint8_t>(cur.take(bytes, region_stream));
      }
    }
  }
  const int64_t lengths = cur.take(length_area_bytes(g.threads), region_lengths);
  for (int s = 0; s < max_partitions; ++s) {
    for (int k = 0; k < decision_stream_count; ++k) {
      table.stream_length[k][s] =
          cur.address<uint32_t>(lengths + stream_length_offset(k, s, g.threads));
    }
  }

  set_starting_values(block, c0, g.threads, kernels);
  for (int t = 1; t < g.threads; ++t) {
    block->contexts[t] = c0;
    cur.gap(256);
    lay_out_scratch(cur, g, block->contexts[t]);
  }
  for (int t = 0; t < g.threads; ++t) set_thread_share(block, g, t);
  for (int t = 0; t < g.threads; ++t) {
    frame_analysis_context& c = block->contexts[t];
    const uint32_t run_rows = c.run_end_row - c.run_start_row;
    for (int plane = 0; plane < 3; ++plane) {
      cur.gap(plane_gap_bytes);
      lay_out_own_planes(cur, g, c.planes[plane], plane != plane_luma, run_rows);
    }
    if (base) {
      set_stream_ends(block, g, t);
      init_analysis_level_contexts(&c);
    }
  }
  set_output_records(block, g);

  const int64_t used = round64(cur.at);
  if (base) {
    // Nothing the first pictures read may depend on what the caller's
    // memory held: borders, margins, maps, own planes, counts.
    // The partition map is written here, so its bytes stay out of the
    // deferred fill.
    uint8_t* const map = c0.mb_partition_map;
    uint8_t* const map_end = map + g.mbs;
    zero_or_defer(deferred, base, map - base);
    zero_or_defer(deferred, map_end, base + used - map_end);
    std::memset(map, 0, static_cast<size_t>(g.mbs));
    fill_partition_map(map, g.mb_cols, g.mb_rows, g.partitions);
  }
  return reinterpret_cast<uint8_t*>(start_address + static_cast<uintptr_t>(used));
}

int64_t frame_analysis_mem_size(frame_analysis_block* block, int32_t width, int32_t height,
                                int32_t threads, int32_t log2_partitions, kernel_set kernels) {
  const uint8_t* end = lay_out_frame_analysis(block, nullptr, width, height, threads,
                                              log2_partitions, 1, kernels, nullptr, nullptr);
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(end));
}

uint8_t* frame_analysis_init(frame_analysis_block* block, uint8_t* next, int32_t width,
                             int32_t height, int32_t threads, int32_t log2_partitions,
                             int32_t size_only, kernel_set kernels, zero_spans* deferred) {
  return lay_out_frame_analysis(block, next, width, height, threads, log2_partitions, size_only,
                                kernels, nullptr, deferred);
}

}  // namespace vuk
