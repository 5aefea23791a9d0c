// The decoder's table of the stages that other modules provide: the
// prediction, the side-information decoding and the node-tree walks.
// Set-up, the partition driver and the frame loop call them only through a
// handle's table, so tests can run the decoder on doubles; a module plugs in
// by one named entry of decoder_library_ops() (decoder_stage_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

struct pred_context;
struct side_info_decoder;
struct range_decoder;
struct partition_decoder;

struct decoder_stage_ops {
  // Prediction: the thread bands of the contexts, the prediction of a
  // thread's band from the motion field, and the border extension of the
  // band of a finished picture.
  void (*init_pred_context)(pred_context* ctx, int32_t width, int32_t height, int32_t threads,
                            int32_t selector);
  void (*predict_frame_band)(pred_context* ctx, thread_sync* sync, const reference_list* refs,
                             const block_maps_layout* motion_field, frame_planes* out);
  void (*pad_frame_band)(pred_context* ctx, frame_planes* picture);

  // Side information: eight decoders sharing one pair of picture-wide motion
  // fields.
  int64_t (*side_info_decoders_mem_size)(int32_t width, int32_t height);
  uint8_t* (*init_side_info_decoders)(side_info_decoder* decoders, uint8_t* next, int32_t width,
                                      int32_t height, int32_t log2_partitions);
  void (*split_side_info_decoder_regions)(side_info_decoder* decoders, int32_t partitions);
  // The frame pool's reference ages in list order, then their count.
  void (*set_reference_ages_source)(side_info_decoder* decoders, const uint32_t* ages);
  // The key-frame reset of one partition's decoder.
  void (*reset_side_info_contexts)(side_info_decoder* decoder);
  const block_maps_layout* (*current_motion_field)(side_info_decoder* decoder);
  // Thread 0, once per inter packet (all eight decoders): after the
  // residual pass the field pair is exchanged; before the first barrier the
  // pool's ages and count are copied into the current field.
  void (*swap_motion_fields)(side_info_decoder* decoders);
  void (*load_reference_ages)(side_info_decoder* decoders);
  // 0, or non-zero when the partition's side information is invalid.
  uint32_t (*decode_partition_side_info)(side_info_decoder* decoder, range_decoder* rd);

  // Key and intra frames: the node trees of one partition's run (luma, then
  // both chroma bands) from its started range decoder; 0, or non-zero when
  // the partition's data are invalid.
  uint32_t (*decode_partition_single_pass)(partition_decoder* pd);
  // Inter frames: the node trees of one partition's run from the range
  // decoder that read its side information; 0, or non-zero when the
  // partition's data are invalid.
  uint32_t (*decode_partition_residual)(partition_decoder* pd);
};

// The table a new handle uses: the library's stages.
const decoder_stage_ops& decoder_library_ops();

}  // namespace vuk
