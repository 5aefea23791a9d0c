// The encoder's table of stage operations: every call that set-up and the
// frame driver make into the analysis, transform, motion, prediction,
// entropy and block-pattern modules goes through one of these entries. A
// handle holds a pointer to its table, so tests can run the driver on their
// own doubles; a module plugs in by one named entry of library_stage_ops()
// (stage_table.cpp).
//
// The module records are only declared here: encoder_handle.h, which embeds
// them, includes their headers. The driver reaches a module's state through
// these entries alone, with one exception: it indexes the analysis block's
// per-thread `contexts` array by thread (h.analysis.contexts[t]), because
// each worker runs its share of the analysis on its own context and the
// block is the one record that hands those contexts out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/analysis_kinds.h"
#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "core/kernel_set.h"
#include "core/setup_zeroing.h"
#include "core/threads.h"
#include "entropy/partition_table.h"
#include "transform/transform_modes.h"

namespace vuk {

// Module records (each module's own header defines its record).
struct block_pattern_kernels;
struct pred_context;
struct partition_coder;
struct side_info_coder;
struct frame_analysis_block;
struct frame_analysis_context;
struct motion_analysis_context;
struct motion_field;
struct frame_transform_context;
struct analysis_slice_table;
struct level_plane_set;
struct motion_analysis_link;
struct range_encoder;

struct encoder_stage_ops {
  // Block-pattern kernels: the constant set for a selector.
  const block_pattern_kernels* (*init_block_pattern_tables)(int32_t selector);

  // Prediction.
  void (*init_pred_context)(pred_context* ctx, int32_t width, int32_t height, int32_t threads,
                            int32_t selector);
  void (*predict_frame_band)(pred_context* ctx, thread_sync* sync, const reference_list* refs,
                             const block_maps_layout* motion_field, frame_planes* out);
  void (*pad_frame_band)(pred_context* ctx, frame_planes* picture);

  // Entropy coding.
  int64_t (*partition_coders_mem_size)(int32_t width, int32_t height, int32_t threads,
                                       int32_t log2_partitions);
  // The large zero fills go to `deferred` (see core/setup_zeroing.h).
  uint8_t* (*init_partition_coders)(partition_coder* coders, uint8_t* next, int32_t width,
                                    int32_t height, int32_t threads, int32_t log2_partitions,
                                    zero_spans* deferred);
  void (*set_coders_quant_scaling)(partition_coder* coders, int32_t value);
  void (*set_coders_depth_param)(partition_coder* coders, int32_t value);
  // Set-up hands the coders the side-information coders together with the
  // two side-information entries below.
  void (*set_coders_side_info_base)(partition_coder* coders, side_info_coder* side_info,
                                    void (*reset)(side_info_coder*, uint32_t, const void*),
                                    void (*encode)(side_info_coder*, uint32_t, const void*,
                                                   range_encoder*));
  // Stores the handle's block-pattern set in every coder's level contexts.
  void (*set_coders_pattern_set)(partition_coder* coders, const block_pattern_kernels* set);
  void (*copy_plane_params_to_coders)(partition_coder* coders, const frame_planes* params);
  // The three plane-set records of the shared level planes (luma, Cr, Cb).
  const level_plane_set* (*coder_band_plane_tables)(partition_coder* coders);
  void (*set_coders_recon_planes)(partition_coder* group_first, const frame_planes* frame);
  void (*encode_frame_partitions)(partition_coder* group_first, thread_sync* sync,
                                  const analysis_slice_table* slice_data, partition_table* table,
                                  const void* motion_field, int32_t mode);
  // Groups G and partitions per group, as init_partition_coders chose them.
  void (*get_partition_groups)(const partition_coder* coders, int32_t* groups, int32_t* per_group);
  uint8_t* (*init_side_info_coders)(side_info_coder* coders, uint8_t* next, int32_t width,
                                    int32_t height, int32_t log2_partitions);
  int64_t (*side_info_coders_extra_mem_size)(int32_t width, int32_t height);
  const block_maps_layout* (*side_info_motion_field_ref)(side_info_coder* coders);
  // The frame coding's calls into a partition's side-information coder
  // (entry `partition` of the array): the reset of a key frame (mode 0), and
  // the coding of the partition's region of an inter frame on its range
  // encoder (mode 3). motion_field is the motion-field pair the driver
  // passes to encode_frame_partitions.
  void (*reset_side_info_contexts)(side_info_coder* coders, uint32_t partition,
                                   const void* motion_field);
  void (*encode_partition_side_info)(side_info_coder* coders, uint32_t partition,
                                     const void* motion_field, range_encoder* encoder);

  // Frame analysis.
  // The last argument is the set the handle's selector chose.
  uint8_t* (*frame_analysis_init)(frame_analysis_block* block, uint8_t* next, int32_t width,
                                  int32_t height, int32_t threads, int32_t log2_partitions,
                                  int32_t size_only, kernel_set kernels, zero_spans* deferred);
  int64_t (*frame_analysis_mem_size)(frame_analysis_block* block, int32_t width, int32_t height,
                                     int32_t threads, int32_t log2_partitions, kernel_set kernels);
  void (*run_frame_analysis)(frame_analysis_block* block, thread_sync* sync,
                             const frame_planes* source, int32_t kind);
  void (*run_frame_analysis_worker)(frame_analysis_context* ctx, thread_sync* sync,
                                    const frame_planes* source, int32_t kind);
  int32_t (*get_frame_ref_level)(frame_analysis_block* block);
  void (*set_visual_weight)(frame_analysis_block* block, int32_t quality);
  void (*set_ref_num)(frame_analysis_block* block, int32_t value);
  void (*set_no_ref_modulation)(frame_analysis_block* block, int32_t flag);
  void (*set_color_scaling)(frame_analysis_block* block, int32_t value);
  void (*set_quant_scaling)(frame_analysis_block* block, int32_t value);
  void (*set_bit_depth_value)(frame_analysis_block* block, int32_t value);
  void (*set_transform_mode)(frame_analysis_block* block, int32_t mode);
  // Fills motion-analysis context 0's link record.
  void (*link_motion_analysis)(frame_analysis_block* block, motion_analysis_link* link);
  const frame_planes* (*get_coder_parameters)(frame_analysis_block* block);
  const analysis_slice_table* (*get_analysis_slice_data)(frame_analysis_block* block);
  void (*set_frame_buffer_planes)(frame_analysis_context* ctx, const frame_planes* frame);
  frame_planes* (*get_residual_picture)(frame_analysis_block* block);
  reference_list* (*get_residual_ref_list)(frame_analysis_block* block);
  frame_planes* (*get_prediction_picture)(frame_analysis_block* block);

  // Motion analysis.
  int64_t (*motion_analysis_mem_size)(motion_analysis_context* ctx, int32_t width, int32_t height,
                                      int32_t threads, int32_t ref_num);
  uint8_t* (*motion_analysis_init)(motion_analysis_context* ctx, uint8_t* next, int32_t width,
                                   int32_t height, int32_t threads, int32_t ref_num,
                                   zero_spans* deferred);
  void (*replicate_motion_settings)(motion_analysis_context* ctx0);
  void (*set_motion_quant_scaling)(motion_analysis_context* ctx0, int32_t value);
  void (*link_prediction_contexts)(motion_analysis_context* ctx0, pred_context* pred0);
  void (*reset_ref_index_contexts)(motion_analysis_context* ctx);
  // Thread 0 returns 0 for intra and non-zero for inter, and leaves the same
  // value in context 0 (read_intra_countdown); the workers return 0.
  int32_t (*analyse_frame_motion)(motion_analysis_context* ctx, thread_sync* sync,
                                  uint8_t* const* planes8, reference_list* refs,
                                  const int32_t* search_fields);
  int32_t (*read_intra_countdown)(const motion_analysis_context* ctx0);
  void (*set_keyint_countdown)(motion_analysis_context* ctx0, int32_t keyint);
  void (*write_block_maps)(motion_analysis_context* ctx, thread_sync* sync);
  const block_maps_layout* (*get_prediction_motion_field)(motion_analysis_context* ctx);
  motion_field* const* (*get_coding_motion_field)(motion_analysis_context* ctx);
  void (*swap_analysis_motion_fields)(motion_analysis_context* ctx);

  // Frame transform.
  int64_t (*frame_transform_size)(frame_transform_context* ctx, int32_t width, int32_t height,
                                  int32_t threads);
  uint8_t* (*init_frame_transform)(frame_transform_context* ctx, uint8_t* next, int32_t width,
                                   int32_t height, int32_t threads);
  void (*bind_frame_transform_planes)(frame_transform_context* ctx,
                                      const level_plane_set* band_tables);
  void (*run_frame_transform)(frame_transform_context* ctx, thread_sync* sync, frame_planes* frame,
                              int32_t mode);
};

// The table a new handle uses: the library's stages.
const encoder_stage_ops& library_stage_ops();

}  // namespace vuk
