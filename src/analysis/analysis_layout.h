// The steps of the frame analysis's set-up that its tests look at on their
// own: the split of the picture over the threads, the partition map, the
// sizes of the decision-stream buffers and of the length area, and the
// layout with a record of every buffer it places.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Share `index` of `total` items over `parts` parts in order: each part has
// total / parts items and the last total % parts parts one more. Runs of
// macroblocks and bands of macroblock rows are split this way.
struct even_share {
  int64_t first;
  int64_t count;
};
even_share share_of(int64_t total, int32_t parts, int32_t index);

// Macroblock i (raster order, cols x rows) gets the number of the partition
// whose block range holds it.
void fill_partition_map(uint8_t* map, int32_t cols, int32_t rows, int32_t partitions);

// Bytes of one decision-stream buffer of a kind for a plane position that
// holds `mbs` macroblocks: room for the largest content of every macroblock
// plus a fixed part that keeps at least 32 bytes free for the coder's
// 32-byte copies.
int64_t decision_stream_bytes(int kind, int plane, int64_t mbs);
constexpr int64_t stream_copy_slack = 32;

// The length area: one 32-count array per stream and partition, all eight
// partitions, inside length_area_bytes(T).
constexpr int64_t length_area_bytes(int32_t threads) { return int64_t{10240} * threads; }
constexpr int64_t stream_length_offset(int stream, int partition, int32_t threads) {
  return int64_t{1280} * (int64_t{partition} * threads + threads - 1) + 128 * stream;
}

// What the layout places, for the tests: each buffer as an offset from the
// 64-aligned start and its bytes (margins and trailing gaps included).
enum layout_region_kind : int32_t {
  region_plane,
  region_map,
  region_scratch,
  region_stream,
  region_lengths,
};
struct layout_region {
  int64_t offset;
  int64_t bytes;
  layout_region_kind kind;
};
struct layout_log {
  void (*add)(void* user, const layout_region& region);
  void* user;
};

// frame_analysis_init with a record of every buffer (log may be null).
uint8_t* lay_out_frame_analysis(frame_analysis_block* block, uint8_t* next, int32_t width,
                                int32_t height, int32_t threads, int32_t log2_partitions,
                                int32_t size_only, kernel_set kernels, const layout_log* log,
                                zero_spans* deferred = nullptr);

}  // namespace vuk
