// The encoder's partition coders: one record per partition, each with the
// three plane coders (luma, Cr, Cb) and the range encoder of its partition,
// its run of 16x16 blocks, its buffers for the gathered decision streams and
// its output buffer, and its place in the thread groups. The first record
// also holds the level planes that all partitions share and the transform
// binds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/level_planes.h"
#include "core/stream_format.h"
#include "entropy/decision_streams.h"
#include "entropy/plane_coder.h"
#include "entropy/range_encoder.h"

namespace vuk {

struct side_info_coder;  // the side-information coding of one partition
struct block_pattern_kernels;

// The side-information calls of the frame coding, which set-up hands over
// with the side-information coders: the reset of a key frame, and the
// coding of a partition's region of an inter frame on its range encoder.
// They take the array of eight and the partition's index (the record's
// type is the side-information coding's own); motion_field is the pair of
// motion-field pointers the driver passes on.
using reset_side_info_fn = void (*)(side_info_coder* coders, uint32_t partition,
                                    const void* motion_field);
using encode_side_info_fn = void (*)(side_info_coder* coders, uint32_t partition,
                                     const void* motion_field, range_encoder* encoder);

// Where the walks read a frame's decision streams, by plane position: the
// partition's own buffers after a gather, or straight the buffers of the
// one analysis thread.
struct partition_stream_view {
  const int16_t* values[3];
  const uint32_t* words[3];
  const uint8_t* codes[3];
};

struct partition_coder {
  // By plane position: luma, Cr (frame_planes position 6), Cb (position 12).
  plane_coder planes[3];
  range_encoder coder;  // the three plane coders code through it
  uint32_t width_blocks;
  uint32_t height_blocks;
  // The partition's copies of the analysis's decision streams, by plane
  // position: target values, activity words, node codes; with the counts of
  // values and words.
  int16_t* value_streams[3];
  uint32_t* word_streams[3];
  uint8_t* code_streams[3];
  uint32_t value_counts[3];
  uint32_t word_counts[3];
  uint32_t code_counts[3];
  int64_t stream_capacity[decision_stream_count];  // bytes of each buffer, in layout order
  partition_stream_view read;                      // this frame's streams, with the counts above
  const analysis_slice_table* analysis_streams;
  uint8_t* out_buffer;
  int64_t out_capacity;  // bytes of out_buffer; the range encoder's hard end
  uint32_t analysis_threads;
  int32_t quant_scaling;
  int32_t depth_value;
  side_info_coder* side_info_coders;  // the array of eight
  reset_side_info_fn reset_side_info;
  encode_side_info_fn encode_side_info;
  uint32_t partition_index;
  uint32_t partition_count;  // P
  uint32_t group_count;      // G
  // The partition's run of blocks in raster order; the end is the position
  // just past its last block.
  uint32_t block_count;
  uint32_t first_col;
  uint32_t first_row;
  uint32_t end_col;
  uint32_t end_row;
  uint32_t group_size;  // P / G: the partitions one thread codes per call
  // First record: the shared level planes, which the transform binds.
  level_plane_sets band_planes;
};

// The decision-stream buffers of one partition, in layout order: the luma,
// Cr and Cb value streams, word streams and node-code streams.
constexpr int coder_stream_buffers = 9;

// Where everything of the coders lies, as byte offsets from a 64-byte
// aligned start (no address is formed): the shared level planes, then per
// partition its nine stream buffers and its output buffer (-1 and 0 bytes
// for partitions past the count).
struct partition_coders_plan {
  level_planes_plan planes;
  int64_t streams[max_partitions][coder_stream_buffers];
  int64_t stream_bytes[max_partitions][coder_stream_buffers];
  int64_t output[max_partitions];
  int64_t output_bytes[max_partitions];
  int64_t size;
};

// The plan for a coded size (multiples of 16) split into `partitions`
// (1, 2, 4 or 8). Eight partitions need the most room.
partition_coders_plan plan_partition_coders(int32_t width, int32_t height, int32_t partitions);

// Bytes of everything the coders lay out, from a 64-byte aligned start, for
// eight partitions whatever log2_partitions is (the encoder keeps room for
// the largest split). The thread count is not used.
int64_t partition_coders_mem_size(int32_t width, int32_t height, int32_t threads,
                                  int32_t log2_partitions);

// Sets the eight records up for P = 1 << log2_partitions (0..3) partitions
// on `threads` threads: T' = min(max(threads, 1), 32), m = min(P, T'),
// G = P / ceil(P / m), group size P / G; quant_scaling 64, depth_value 16.
// Then splits the picture and lays everything out from `base` (aligned up to
// 64 bytes; the level planes zeroed, or their region recorded in `deferred`).
// Returns the aligned base plus the eight-partition size.
uint8_t* init_partition_coders(partition_coder* coders, uint8_t* base, int32_t width,
                               int32_t height, int32_t threads, int32_t log2_partitions,
                               zero_spans* deferred = nullptr);

// Lays the shared level planes out from `base` (64-byte aligned), zeroed
// (or recorded in `deferred`), and fills the three plane-set records. Every reference plane is the value
// plane of its level until copy_plane_params_to_coders and
// set_coders_recon_planes point them. Returns the next free address.
uint8_t* layout_coder_planes(level_plane_sets& sets, uint8_t* base, int32_t width, int32_t height,
                             zero_spans* deferred = nullptr);

// Lays the shared planes and every partition's buffers out from `base`
// (64-byte aligned), gives every record its run of the shared split, sets
// its level contexts up at its first block and its range encoder into the
// plane coders. Records from `partitions` on get an empty run at block 0 and
// no buffers. Returns the next free address of this split.
uint8_t* split_coder_partitions(partition_coder* coders, uint8_t* base, int32_t width,
                                int32_t height, int32_t threads, int32_t partitions,
                                zero_spans* deferred = nullptr);

void get_partition_groups(const partition_coder* coders, int32_t* groups, int32_t* per_group);

// Write one field into all eight records.
void set_coders_quant_scaling(partition_coder* coders, int32_t value);
void set_coders_depth_param(partition_coder* coders, int32_t value);
// The side-information coders and the two calls the frame coding makes
// into them.
void set_coders_side_info_base(partition_coder* coders, side_info_coder* side_info,
                               reset_side_info_fn reset, encode_side_info_fn encode);
// The block-pattern writers' set, into the three level contexts of every
// record.
void set_coders_pattern_set(partition_coder* coders, const block_pattern_kernels* set);

// Points the reference planes of every record's level contexts, and those of
// the shared plane-set records, at params->planes[plane][level] (luma levels
// 0-3, chroma 0-2), each context at its own first block. A null pointer
// keeps that level's planes (level 0 is bound per frame).
void copy_plane_params_to_coders(partition_coder* coders, const frame_planes* params);

// The three plane-set records of the shared planes (luma, Cr, Cb).
const level_plane_set* coder_band_plane_tables(partition_coder* coders);

// Points the level-0 reference planes of the group's records at the
// picture's planes (frame positions 0, 6 and 12), each at its first block.
void set_coders_recon_planes(partition_coder* group_first, const frame_planes* frame);

}  // namespace vuk
