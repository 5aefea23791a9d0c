#include "decoder/partition_decoders.h"

#include <algorithm>
#include <cassert>

#include "core/level_context.h"
#include "core/threads.h"
#include "entropy/partition_split.h"
#include "pattern/block_patterns.h"

namespace vuk {

namespace {

uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The decoder keeps reference planes of levels 1 and up for the prediction's
// decimation; level 0's is the picture.
constexpr bool decoder_reference_planes = true;

// Sets a record's three level contexts up on the shared planes at block
// (col, row), each reading its own plane coder and writing nodes with the
// SIMD pattern writers (the decoder runs only with SSE4.1), and points the
// plane coders at the record's range decoder and line marks.
void bind_partition_planes(partition_decoder& d, const level_plane_sets& sets, int32_t width,
                           uint32_t col, uint32_t row) {
  bind_plane_coder_levels(d.planes, sets, width, col, row, d.block_cols);
  for (int p = 0; p < 3; ++p) {
    plane_coder& pc = d.planes[p];
    pc.level_context.active_coder = &pc;
    pc.level_context.pattern_set = &simd_block_patterns;
    pc.decoder = &d.decoder;
    pc.encoder = nullptr;
    pc.reset_lines = d.reset_lines[p];
  }
}

// Partition count, groups and group size in all eight records; returns P.
int32_t set_partition_counts(partition_decoder* decoders, int32_t threads,
                             int32_t log2_partitions) {
  assert(log2_partitions >= 0 && log2_partitions <= 3);
  const int32_t p = 1 << std::clamp(log2_partitions, 0, 3);
  const int32_t m = std::min(threads, p);
  const int32_t groups = p / ((p + m - 1) / m);
  for (int32_t i = 0; i < max_partitions; ++i) {
    partition_decoder& d = decoders[i];
    d.partition_index = static_cast<uint32_t>(i);
    d.partition_count = static_cast<uint32_t>(p);
    d.group_count = static_cast<uint32_t>(groups);
    d.group_size = static_cast<uint32_t>(p / groups);
  }
  return p;
}

// Every record's run and level contexts on the planes the first record holds.
void bind_partition_runs(partition_decoder* decoders, int32_t width, int32_t height,
                         int32_t threads, int32_t partitions) {
  const int32_t cols = width / 16;
  const int32_t rows = height / 16;
  const level_plane_sets& sets = decoders[0].band_planes;
  for (int32_t i = 0; i < max_partitions; ++i) {
    partition_decoder& d = decoders[i];
    d.block_cols = static_cast<uint32_t>(cols);
    d.block_rows = static_cast<uint32_t>(rows);
    d.thread_count = static_cast<uint32_t>(threads);
    partition_range r{};
    if (i < partitions) r = partition_block_range(i, partitions, cols, rows);
    set_partition_blocks(d, r);
    bind_partition_planes(d, sets, width, r.first_col, r.first_row);
  }
}

}  // namespace

int64_t partition_decoders_mem_size(int32_t width, int32_t height, int32_t, int32_t) {
  return plan_level_planes(width, height, decoder_reference_planes).size;
}

uint8_t* layout_decoder_planes(level_plane_sets& sets, uint8_t* base, int32_t width,
                               int32_t height, zero_spans* deferred) {
  return layout_level_planes(plan_level_planes(width, height, decoder_reference_planes),
                             align64(base), sets, deferred);
}

uint8_t* init_partition_decoders(partition_decoder* decoders, uint8_t* base, int32_t width,
                                 int32_t height, int32_t threads, int32_t log2_partitions,
                                 zero_spans* deferred) {
  const int32_t t = std::clamp(threads, 1, max_threads);
  const int32_t p = set_partition_counts(decoders, t, log2_partitions);
  return split_decoder_partitions(decoders, base, width, height, t, p, deferred);
}

uint8_t* split_decoder_partitions(partition_decoder* decoders, uint8_t* base, int32_t width,
                                  int32_t height, int32_t threads, int32_t partitions,
                                  zero_spans* deferred) {
  uint8_t* const next =
      layout_decoder_planes(decoders[0].band_planes, base, width, height, deferred);
  bind_partition_runs(decoders, width, height, threads, partitions);
  return next;
}

void resplit_partition_decoders(partition_decoder* decoders, int32_t log2_partitions) {
  const partition_decoder& d = decoders[0];
  const int32_t threads = static_cast<int32_t>(d.thread_count);
  const int32_t p = set_partition_counts(decoders, threads, log2_partitions);
  bind_partition_runs(decoders, static_cast<int32_t>(d.block_cols) * 16,
                      static_cast<int32_t>(d.block_rows) * 16, threads, p);
}

void set_decoders_side_info_base(partition_decoder* decoders, side_info_decoder* side_info) {
  for (int i = 0; i < max_partitions; ++i) decoders[i].side_info = side_info;
}

const level_plane_sets& decoder_band_plane_tables(const partition_decoder* decoders) {
  return decoders[0].band_planes;
}

void set_decoders_picture_planes(partition_decoder* group_first, const frame_planes* frame) {
  for (uint32_t i = 0; i < group_first->group_size; ++i)
    point_plane_coder_refs_at_picture(group_first[i].planes, frame);
}

}  // namespace vuk
