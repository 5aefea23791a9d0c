// Rigs of the frame partition coding's tests: an analysis stream table with
// buffers of its own, a set of eight partition coders on their own memory
// with synthetic reference levels, the threads that drive the coding stage
// through the stage barrier, and a test-only reader that walks a coded
// partition back with the decoder's readers in the coder's order.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "core/block_select.h"
#include "core/frame_pool.h"
#include "core/geometry.h"
#include "core/threads.h"
#include "decoder/node_readers.h"
#include "tests/encoder/standin_streams.h"
#include "entropy/chroma_groups.h"
#include "entropy/frame_partitions.h"
#include "entropy/node_fills.h"
#include "entropy/node_values.h"
#include "entropy/partition_split.h"
#include "entropy/range_decoder.h"
#include "pattern/block_patterns.h"
#include "tests/core/lock_step.h"

namespace vuk::test {

// An analysis stream table whose buffers hold the per-macroblock maxima of
// every block of the picture, per stream, partition and thread; every length
// starts at `length_fill`.
struct stream_table_rig {
  analysis_slice_table table{};
  std::vector<std::vector<uint8_t>> store;
  std::vector<std::vector<uint32_t>> lengths;
  stream_table_rig(int32_t partitions, int32_t threads, int64_t blocks, uint32_t length_fill = 0) {
    const uint32_t bytes[decision_stream_count] = {
        2 * luma_mb_max_values, 2 * chroma_mb_max_values, 2 * chroma_mb_max_values,
        4 * luma_mb_max_words,  4 * chroma_mb_max_words,  4 * chroma_mb_max_words,
        luma_mb_max_codes,      chroma_mb_max_codes,      chroma_mb_max_codes};
    for (int k = 0; k < decision_stream_count; ++k) {
      for (int32_t s = 0; s < partitions; ++s) {
        lengths.emplace_back(max_threads, length_fill);
        table.stream_length[k][s] = lengths.back().data();
        for (int32_t t = 0; t < threads; ++t) {
          store.emplace_back(static_cast<size_t>(bytes[k]) * static_cast<size_t>(blocks));
          table.stream_buffer[k][s][t] = store.back().data();
        }
      }
    }
  }
  // Thread t's stream k of partition s, as written.
  std::vector<uint8_t> piece(int k, int32_t s, int32_t t) const {
    static constexpr size_t entry[3] = {2, 4, 1};
    const uint8_t* p = table.stream_buffer[k][s][t];
    return std::vector<uint8_t>(p, p + entry[k / 3] * table.stream_length[k][s][t]);
  }
};

// Fills a table with stand-in streams of a picture of cols x rows blocks,
// the blocks split over `threads` analysis runs.
inline void write_runs(stream_table_rig& rig, int32_t threads, int32_t partitions, int32_t cols,
                       int32_t rows, const standin_source& src) {
  const int64_t blocks = int64_t{cols} * rows;
  for (int32_t t = 0; t < threads; ++t) {
    const int64_t first = blocks * t / threads, end = blocks * (t + 1) / threads;
    write_standin_streams(rig.table, t, first, end - first, partitions, cols, rows, src);
  }
}

// Synthetic reference levels of every plane: bordered planes of each level,
// filled with a smooth pattern plus noise.
struct reference_levels {
  std::vector<std::vector<int16_t>> store;
  frame_planes planes{};
  reference_levels(int32_t width, int32_t height, uint32_t seed) {
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; ++p) {
      const int chroma = p == plane_luma ? 0 : 1;
      const int levels = p == plane_luma ? luma_levels : chroma_levels;
      for (int l = 0; l < levels; ++l) {
        store.emplace_back(static_cast<size_t>(level_plane_size(width, height, l, chroma)));
        for (int16_t& v : store.back()) v = static_cast<int16_t>(1024 + rng() % 2048);
        planes.planes[p][l] = store.back().data() + level_origin_offset(width, l, chroma);
      }
    }
  }
};

// Side-information calls that record what the coding asked of them (the
// coding threads call them concurrently).
struct side_info_log {
  std::mutex lock;
  std::vector<std::pair<char, uint32_t>> calls;  // ('r' reset | 'e' encode, partition)
  const void* motion_field = nullptr;
  void add(char what, uint32_t partition, const void* field) {
    const std::lock_guard<std::mutex> hold(lock);
    calls.push_back({what, partition});
    motion_field = field;
  }
};
inline side_info_log* active_side_log = nullptr;
inline void record_side_reset(side_info_coder*, uint32_t partition, const void* field) {
  if (active_side_log) active_side_log->add('r', partition, field);
}
inline void record_side_encode(side_info_coder*, uint32_t partition, const void* field,
                               range_encoder*) {
  if (active_side_log) active_side_log->add('e', partition, field);
}

// Eight partition coders with their memory, set up as the encoder does.
struct coder_rig {
  int32_t width, height, partitions, threads;
  std::unique_ptr<partition_coder[]> coders;
  std::vector<uint8_t> memory;
  uint8_t* base = nullptr;
  partition_table table{};

  coder_rig(int32_t w, int32_t h, int32_t log2_partitions, int32_t coding_threads,
            const frame_planes& refs, const block_pattern_kernels* set = &simd_block_patterns)
      : width(w), height(h), partitions(1 << log2_partitions), threads(coding_threads) {
    coders = std::make_unique<partition_coder[]>(max_partitions);
    memory.resize(static_cast<size_t>(partition_coders_mem_size(w, h, threads, 3) + 64));
    base = memory.data();
    init_partition_coders(coders.get(), base, w, h, threads, log2_partitions);
    set_coders_side_info_base(coders.get(), nullptr, record_side_reset, record_side_encode);
    set_coders_pattern_set(coders.get(), set);
    copy_plane_params_to_coders(coders.get(), &refs);
    for (int32_t g = 0; g < groups(); ++g)
      set_coders_recon_planes(&coders[g * group_size()], &refs);
    // As after a key frame: an inter frame may then come first.
    for (int32_t i = 0; i < max_partitions; ++i) {
      coders[i].analysis_threads = 1;
      for (plane_coder& pc : coders[i].planes) reset_plane_contexts(pc);
    }
  }
  void set_analysis_threads(uint32_t t) {
    for (int32_t i = 0; i < max_partitions; ++i) coders[i].analysis_threads = t;
  }
  const level_plane_sets& planes() const { return coders[0].band_planes; }
  int32_t group_size() const { return static_cast<int32_t>(coders[0].group_size); }
  int32_t groups() const { return static_cast<int32_t>(coders[0].group_count); }
  std::vector<uint8_t> partition_bytes(int32_t i) const {
    return std::vector<uint8_t>(table.data[i], table.data[i] + table.sizes[i]);
  }
};

// The samples of one level plane (interior, width x height) and one type map.
inline std::vector<int16_t> plane_samples(const int16_t* plane, int32_t w, int32_t h,
                                          int32_t pitch) {
  std::vector<int16_t> out;
  for (int32_t y = 0; y < h; ++y) out.insert(out.end(), plane + y * pitch, plane + y * pitch + w);
  return out;
}

// What the coding writes into the shared planes `sets` of a width x height
// picture: the value planes (and with `diff` the difference planes) and the
// type maps of every level of the three planes; `planes` are the plane
// coders whose level contexts give the maps' strides.
inline std::vector<int16_t> level_plane_contents(const level_plane_sets& sets,
                                                 const plane_coder planes[3], int32_t width,
                                                 int32_t height, bool diff) {
  std::vector<int16_t> out;
  for (int p = 0; p < 3; ++p) {
    const int chroma = p == plane_luma ? 0 : 1;
    const int levels = p == plane_luma ? luma_levels : chroma_levels;
    const level_plane_set& s = sets[p];
    for (int l = 0; l < levels; ++l) {
      const int32_t w = level_width(width, l, chroma), h = level_height(height, l, chroma);
      const int32_t pitch = level_pitch(width, l, chroma);
      for (int16_t* plane : {s.value[l], s.diff[l]}) {
        if (plane == s.diff[l] && !diff) continue;
        const auto v = plane_samples(plane, w, h, pitch);
        out.insert(out.end(), v.begin(), v.end());
      }
      const int32_t stride = planes[p].level_context.entry_stride[l];
      for (int32_t y = 0; y < h / 2; ++y)
        for (int32_t x = 0; x < w / 2; ++x)
          out.push_back(static_cast<int16_t>(s.type_map[l][y * stride + x]));
    }
  }
  return out;
}

inline std::vector<int16_t> shared_plane_contents(const coder_rig& rig, bool diff) {
  return level_plane_contents(rig.planes(), rig.coders[0].planes, rig.width, rig.height, diff);
}

// The threads of one coding stage: thread t codes group map[t] of the
// rig's groups, the others pass with the idle mode; each counts its barrier
// passes.
struct stage_threads {
  coder_rig& rig;
  const analysis_slice_table* table;
  const void* motion_field;
  int32_t mode;
  uint8_t map[max_threads]{};
  uint64_t barriers[max_threads]{};
  int32_t calls;  // stages per run

  void stage(int32_t t, thread_sync* sync) {
    const uint64_t before = testing_hooks::barrier_calls();
    const int32_t group = t == 0 ? 0 : map[t];
    const bool owns = t == 0 || group != 0;
    partition_coder* first = &rig.coders[group * rig.group_size()];
    encode_frame_partitions(first, sync, table, &rig.table, motion_field,
                            owns ? mode : partitions_idle);
    barriers[t] += testing_hooks::barrier_calls() - before;
  }
};

// Runs one coding stage on `threads` threads; returns each thread's barrier
// passes.
inline std::vector<uint64_t> run_stage(coder_rig& rig, int32_t threads,
                                       const analysis_slice_table* table, int32_t mode,
                                       const void* motion_field = nullptr) {
  stage_threads run{rig, table, motion_field, mode, {}, {}, 1};
  build_thread_map(run.map, threads, rig.groups());
  auto step = [&run](thread_record* rec) {
    run.stage(static_cast<int32_t>(rec->thread_index), &rec->sync);
  };
  if (!run_in_lock_step(threads, step)) return {};
  return std::vector<uint64_t>(run.barriers, run.barriers + threads);
}

// --- The test-only reader walk -------------------------------------------

// What the reader took from one partition: the node codes of each plane in
// walk order, the quantiser bases it read, and how its range decoder ended.
struct partition_readout {
  std::vector<uint8_t> codes[3];
  std::vector<uint32_t> bases[3];
  bool overrun = false;
  bool ended_at_last_byte = false;
};

// One value as the decoder reconstructs it, on the grid the shared fills
// prepared.
template <node_form F>
inline void read_value(mb_level_context* ctx, plane_coder& pc, uint32_t i, int32_t cell) {
  int16_t* g = ctx->node_grid + cell;
  const int16_t spatial = *g;
  const int16_t prediction =
      F == node_form::inter ? gate_prediction(spatial, ctx->value_activity) : spatial;
  *g = prediction;
  uint32_t sign = 0;
  const uint32_t m = decode_residual_value(pc, ctx->node_code, sign, g, ctx->block_quant);
  const int16_t r = reconstruct_value(prediction, m, sign != 0, ctx->block_quant);
  *g = r;
  ctx->node_params[i] = r;
  if (F == node_form::inter) {
    ctx->value_activity = update_value_activity(ctx->value_activity, r, spatial);
  }
}

template <node_form F>
inline void read_node_values(mb_level_context* ctx, plane_coder& pc, uint32_t mode) {
  auto step = [&pc](mb_level_context* c, uint32_t i, int32_t cell) {
    read_value<F>(c, pc, i, cell);
  };
  switch (mode & 7) {
    case 0:
      code_node_values<shape_rest, F>(ctx, step);
      break;
    case 1:
      code_node_values<shape_rest4x4, F>(ctx, step);
      break;
    case 2:
      code_node_values<shape_vert, F>(ctx, step);
      break;
    case 3:
      code_node_values<shape_gor, F>(ctx, step);
      break;
    case 4:
      code_node_values<shape_diag_r, F>(ctx, step);
      break;
    case 5:
      code_node_values<shape_diag_l, F>(ctx, step);
      break;
    case 6:
      code_node_values<shape_vert4, F>(ctx, step);
      break;
    default:
      code_node_values<shape_gor4, F>(ctx, step);
      break;
  }
}

// Reads the trees of one plane of a partition in the coder's order.
struct reader_walk {
  partition_coder& c;
  int32_t plane;
  bool inter;
  partition_readout& out;
  quant_window q = start_quant_window();

  bool luma() const { return plane == plane_luma; }

  void block(int32_t col, int32_t row) {
    plane_coder& pc = c.planes[plane];
    mb_level_context* ctx = &pc.level_context;
    const int32_t root = luma() ? 3 : 2;
    if (luma()) {
      point_luma_mb_planes(ctx, col, row);
      if (inter) {
        point_chroma_mb_planes(&c.planes[plane_cr].level_context, col, row);
        point_chroma_mb_planes(&c.planes[plane_cb].level_context, col, row);
        link_chroma_type_maps(ctx, &c.planes[plane_cr].level_context,
                              &c.planes[plane_cb].level_context);
      }
    } else {
      point_chroma_mb_planes(ctx, col, row);
    }
    compute_mb_neighbour_flags(ctx, col, row);
    int32_t x = 0, y = 0, level = root;
    bool known = false;
    uint32_t group = 0;
    for (;;) {
      const uint32_t l = static_cast<uint32_t>(level);
      luma() ? select_luma_block_context(ctx, pc.nb_words, x, y, level)
             : select_chroma_block_context(ctx, pc.nb_words, x, y, level);
      const uint32_t split = decode_split_flag(pc, l) ? 1 : 0;
      if (level > 0 && split) {
        out.codes[plane].push_back(1);
        quant_index_of_node(q, 16 * l + 1, [](uint32_t) { return 0u; });
        --level;
        continue;
      }
      uint32_t mode;
      if (!inter) {
        mode = split ? 1 : decode_mode_tree(pc, 2 * l, 0);
      } else if (!luma()) {
        mode = decode_node_code_level1(pc, l, split, *ctx->block_type_map[level] & 8u);
      } else if (level >= 2) {
        mode = decode_node_code(pc, l, split);
      } else {
        if (!known) {
          group = decode_group_flag(pc, l);
          known = true;
        }
        mode = decode_node_code_level1(pc, l, split, group);
      }
      const uint32_t code = 16 * l + mode;
      out.codes[plane].push_back(static_cast<uint8_t>(mode));
      if (node_code_invalid_table[code]) {
        ADD_FAILURE() << "invalid code " << code;
        return;
      }
      // All three families, as the coder binds them.
      if (luma()) {
        bind_luma_mb_value_planes(ctx, x, y, level);
        bind_luma_mb_diff_planes(ctx, x, y, level);
      } else {
        bind_chroma_mb_value_planes(ctx, x, y, level);
        bind_chroma_mb_diff_planes(ctx, x, y, level);
      }
      const uint32_t index = quant_index_of_node(q, code, [&](uint32_t cls) {
        const uint32_t b = decode_quant_base(pc, cls);
        out.bases[plane].push_back(b);
        return b;
      });
      if (node_weight_table[code] > 0) {
        const bool wide = (mode & 7) >= 6;
        if (luma()) {
          wide ? set_luma_level_row_windows_wide(ctx, level)
               : set_luma_level_row_windows(ctx, level);
        } else {
          wide ? set_chroma_level_row_windows_wide(ctx, level)
               : set_chroma_level_row_windows(ctx, level);
        }
        ctx->block_quant = index;
        ctx->node_code = code;
        if (!inter) {
          read_node_values<node_form::intra>(ctx, pc, mode);
        } else if (mode < 8) {
          read_node_values<node_form::intra_pframe>(ctx, pc, mode);
        } else {
          read_node_values<node_form::inter>(ctx, pc, mode);
        }
      }
      inter ? write_block_pattern_diff(ctx, ctx->node_params, level, static_cast<int32_t>(mode))
            : write_block_pattern_value(ctx, ctx->node_params, level, static_cast<int32_t>(mode));
      if (luma() && inter) store_node_inter_flag(ctx, level, x, y, code & 8u);
      if (level == root) return;
      const walk_step& s =
          luma() ? luma_walk_steps.at[level][y][x] : chroma_walk_steps.at[level][y][x];
      luma() ? rebuild_luma_mb_upper_levels(ctx, &s, level, x, y, inter)
             : rebuild_chroma_upper_levels(ctx, &s, level, x, y, inter);
      if (luma() && inter) merge_node_inter_flags(ctx, level, x, y, s.climb);
      if (s.climb > 0 || level == 1) known = false;
      x += s.dx;
      y += s.dy;
      level += s.climb;
      if (level == root) return;
    }
  }
};

// Reads partition i (`size` bytes at `data`) with the reader rig's
// partition i, whose planes start as the coder's did. It reads no side
// information: the rig's side-information stage codes none.
inline partition_readout read_partition(coder_rig& reader, int32_t i, const uint8_t* data,
                                        size_t size, bool key, bool inter) {
  partition_readout out;
  partition_coder& c = reader.coders[i];
  range_decoder d{};
  start_range_decoder(d, data, size);
  if (inter) switch_range_to_residual(d);
  // Reset in whole at the key frame: every line counts as reset.
  std::vector<uint8_t> marks(3 * plane_line_mark_bytes, 1);
  for (int32_t plane = 0; plane < 3; ++plane) {
    plane_coder& pc = c.planes[plane];
    pc.decoder = &d;
    pc.reset_lines = marks.data() + plane * plane_line_mark_bytes;
    if (key) reset_plane_contexts(pc);
  }
  for (int32_t plane = 0; plane < 3; ++plane) {
    reader_walk w{c, plane, inter, out};
    mb_level_context* ctx = &c.planes[plane].level_context;
    ctx->active_coder = nullptr;
    ctx->value_activity = 0;
    if (plane == plane_luma && inter) reset_node_inter_flags(ctx);
    uint32_t col = c.first_col, row = c.first_row;
    for (uint32_t b = 0; b < c.block_count; ++b) {
      w.block(static_cast<int32_t>(col), static_cast<int32_t>(row));
      if (++col == c.width_blocks) {
        col = 0;
        ++row;
      }
    }
  }
  out.overrun = d.overrun != 0;
  out.ended_at_last_byte = d.next == d.end;
  for (plane_coder& pc : c.planes) {
    pc.decoder = nullptr;
    pc.reset_lines = nullptr;
  }
  return out;
}

}  // namespace vuk::test
