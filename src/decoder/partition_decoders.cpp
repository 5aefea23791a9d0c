#include "decoder/partition_decoders.h"

#include <algorithm>
#include <cassert>

#include "core/level_context.h"
#include "core/threads.h"
#include "entropy/partition_split.h"

namespace vuk {

namespace {

uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The decoder keeps reference planes of levels 1 and up for the prediction's
// decimation; level 0's is the picture.
constexpr bool decoder_reference_planes = true;

// Sets a record's three level contexts up on the shared planes at block
// (col, row) and points its plane coders at its range decoder.
void bind_partition_planes(partition_decoder& d, const level_plane_sets& sets, int32_t width,
                           uint32_t col, uint32_t row) {
  for (int p = 0; p < 3; ++p) {
    const level_plane_set& s = sets[p];
    mb_level_context* ctx = &d.planes[p].level_context;
    if (p == plane_luma)
      init_luma_level_context(ctx, s.diff, width, s.value, s.ref, s.type_map, col, row,
                              d.block_cols);
    else
      init_chroma_level_context(ctx, s.diff, width, s.value, s.ref, s.type_map, col, row,
                                d.block_cols);
    d.planes[p].decoder = &d.decoder;
    d.planes[p].encoder = nullptr;
  }
}

}  // namespace

int64_t partition_decoders_mem_size(int32_t width, int32_t height, int32_t, int32_t) {
  return plan_level_planes(width, height, decoder_reference_planes).size;
}

uint8_t* layout_decoder_planes(level_plane_sets& sets, uint8_t* base, int32_t width,
                               int32_t height) {
  return layout_level_planes(plan_level_planes(width, height, decoder_reference_planes),
                             align64(base), sets);
}

uint8_t* init_partition_decoders(partition_decoder* decoders, uint8_t* base, int32_t width,
                                 int32_t height, int32_t threads, int32_t log2_partitions) {
  assert(log2_partitions >= 0 && log2_partitions <= 3);
  const int32_t t = std::clamp(threads, 1, max_threads);
  const int32_t p = 1 << std::clamp(log2_partitions, 0, 3);
  const int32_t m = std::min(t, p);
  const int32_t groups = p / ((p + m - 1) / m);
  for (int32_t i = 0; i < max_partitions; ++i) {
    partition_decoder& d = decoders[i];
    d.partition_index = static_cast<uint32_t>(i);
    d.partition_count = static_cast<uint32_t>(p);
    d.group_count = static_cast<uint32_t>(groups);
    d.group_size = static_cast<uint32_t>(p / groups);
  }
  return split_decoder_partitions(decoders, base, width, height, t, p);
}

uint8_t* split_decoder_partitions(partition_decoder* decoders, uint8_t* base, int32_t width,
                                  int32_t height, int32_t threads, int32_t partitions) {
  const int32_t cols = width / 16;
  const int32_t rows = height / 16;
  level_plane_sets& sets = decoders[0].band_planes;
  uint8_t* const next = layout_decoder_planes(sets, base, width, height);
  for (int32_t i = 0; i < max_partitions; ++i) {
    partition_decoder& d = decoders[i];
    d.block_cols = static_cast<uint32_t>(cols);
    d.block_rows = static_cast<uint32_t>(rows);
    d.thread_count = static_cast<uint32_t>(threads);
    partition_range r{};
    if (i < partitions) r = partition_block_range(i, partitions, cols, rows);
    d.block_count = r.block_count;
    d.first_col = r.first_col;
    d.first_row = r.first_row;
    d.end_col = r.end_col;
    d.end_row = r.end_row;
    bind_partition_planes(d, sets, width, r.first_col, r.first_row);
  }
  return next;
}

void set_decoders_side_info_base(partition_decoder* decoders, side_info_decoder* side_info) {
  for (int i = 0; i < max_partitions; ++i) decoders[i].side_info = side_info;
}

const level_plane_sets& decoder_band_plane_tables(const partition_decoder* decoders) {
  return decoders[0].band_planes;
}

void set_decoders_picture_planes(partition_decoder* group_first, const frame_planes* frame) {
  for (uint32_t i = 0; i < group_first->group_size; ++i) {
    plane_coder* planes = group_first[i].planes;
    int16_t* const luma[4] = {frame->planes[plane_luma][0], nullptr, nullptr, nullptr};
    repoint_luma_reference_planes(&planes[plane_luma].level_context, luma);
    for (int p : {plane_cr, plane_cb}) {
      int16_t* const chroma[3] = {frame->planes[p][0], nullptr, nullptr};
      repoint_chroma_reference_planes(&planes[p].level_context, chroma);
    }
  }
}

}  // namespace vuk
