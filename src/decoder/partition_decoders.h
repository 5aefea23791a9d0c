// The partition decoders: one record per partition of a packet, each with
// the three plane coders (luma, Cr, Cb) and the range decoder of its
// partition, the partition's run of 16x16 blocks and its place in the thread
// groups; the first record also holds the level planes that all partitions
// share and the transform reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/level_planes.h"
#include "core/stream_format.h"
#include "entropy/plane_coder.h"
#include "entropy/range_decoder.h"

namespace vuk {

struct side_info_decoder;  // the side-information decoding of one partition

struct partition_decoder {
  // By plane position: luma, Cr (frame_planes position 6), Cb (position 12).
  plane_coder planes[3];
  range_decoder decoder;  // the three plane coders decode through it
  uint32_t block_cols;    // of the picture, in 16x16 blocks
  uint32_t block_rows;
  uint32_t thread_count;         // T', 1..32
  side_info_decoder* side_info;  // the array of eight
  uint32_t partition_index;
  uint32_t partition_count;  // P
  uint32_t group_count;      // G
  uint32_t error_count;      // errors since the partition's last key frame
  // The partition's run of blocks in raster order; the end is the position
  // just past its last block.
  uint32_t block_count;
  uint32_t first_col;
  uint32_t first_row;
  uint32_t end_col;
  uint32_t end_row;
  uint32_t group_size;  // S = P / G, the partitions one thread decodes
  // First record: the shared level planes (the transform binds them).
  level_plane_sets band_planes;
  // The line marks of the three plane coders' context tables.
  uint8_t reset_lines[3][plane_line_mark_bytes];
};

// Bytes of the shared planes from a 64-byte aligned base for a coded size
// (multiples of 16). The count of partitions and threads does not change it,
// so a packet that re-splits the picture fits the same work memory.
int64_t partition_decoders_mem_size(int32_t width, int32_t height, int32_t threads,
                                    int32_t log2_partitions);

// Sets all eight records up for P = 1 << log2_partitions (0..3) partitions on
// `threads` threads: T' = min(max(T, 1), 32), G = P / ceil(P / min(T', P)),
// S = P / G; then splits the picture and lays the shared planes out from
// `base` (zeroed, or recorded in `deferred`: see core/setup_zeroing.h).
// Returns the next free address.
uint8_t* init_partition_decoders(partition_decoder* decoders, uint8_t* base, int32_t width,
                                 int32_t height, int32_t threads, int32_t log2_partitions,
                                 zero_spans* deferred = nullptr);

// A sequence header with another partition count: counts, groups, runs and
// level contexts as init_partition_decoders sets them for the size and
// thread count the records hold. The shared planes keep their place and
// what the last packet left in them, as they do for a header that keeps the
// count: no key packet depends on it.
void resplit_partition_decoders(partition_decoder* decoders, int32_t log2_partitions);

// The runs of the shared split, the shared planes from `base` and every
// record's level contexts at its first block; records from `partitions` on
// keep an empty run at block 0. Returns the next free address.
uint8_t* split_decoder_partitions(partition_decoder* decoders, uint8_t* base, int32_t width,
                                  int32_t height, int32_t threads, int32_t partitions,
                                  zero_spans* deferred = nullptr);

// Lays the shared level planes out from `base`, zeroed (or recorded in
// `deferred`), and fills the three plane-set records. Level 0's reference is
// the value plane until set_decoders_picture_planes points it at the
// picture. Returns the next free address.
uint8_t* layout_decoder_planes(level_plane_sets& sets, uint8_t* base, int32_t width,
                               int32_t height, zero_spans* deferred = nullptr);

void set_decoders_side_info_base(partition_decoder* decoders, side_info_decoder* side_info);

// The three plane-set records of the shared planes (luma, Cr, Cb).
const level_plane_sets& decoder_band_plane_tables(const partition_decoder* decoders);

// Points the level-0 reference planes of the group's S partitions at the
// picture's planes, each at the partition's first block.
void set_decoders_picture_planes(partition_decoder* group_first, const frame_planes* frame);

}  // namespace vuk
