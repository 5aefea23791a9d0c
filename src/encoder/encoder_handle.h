// The encoder handle: the fixed-layout record in the caller's handle block
// that holds the settings copy, every module's per-thread records, the frame
// fields of the driver and the thread records. Its layout does not depend on
// the picture size; picture-sized buffers live in the work memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "analysis/frame_analysis.h"
#include "convert/input_stage.h"
#include "convert/output_converter.h"
#include "core/frame_pool.h"
#include "core/library_state.h"
#include "core/setup_zeroing.h"
#include "core/threads.h"
#include "encoder/metrics.h"
#include "encoder/packet.h"
#include "encoder/rate_control.h"
#include "encoder/settings.h"
#include "encoder/stage_seams.h"
#include "entropy/partition_coder.h"
#include "motion/motion_analysis.h"
#include "motion/side_info_coder.h"
#include "pattern/block_patterns.h"
#include "predict/pred_context.h"
#include "transform/frame_transform.h"

namespace vuk {

// Modules laid out in the work memory, each given 64 bytes for its own
// alignment; one more 64 covers an unaligned caller base.
constexpr int work_memory_modules = 9;
constexpr int64_t work_module_slack = 64;

struct encoder_handle {
  encoder_settings settings;  // adjusted by set-up: coded size, clamps, T, P
  frame_analysis_block analysis;
  frame_transform_context transform[max_threads];
  frame_pool pool;
  motion_analysis_context motion[max_threads];
  pred_context prediction[max_threads];
  partition_coder coders[max_partitions];
  side_info_coder side_info[max_partitions];
  input_stage_context input[max_threads];
  uint8_t thread_map[max_threads];  // entry t: the partition group thread t codes
  metrics_accumulator metrics;
  rate_control_state rc;
  uint32_t width_pad;
  uint32_t height_pad;
  uint32_t frames_since_key;
  uint32_t frame_counter;
  const void* current_picture;
  uint32_t packet_length;
  uint8_t* recon_copy;
  uint32_t frame_ref_level;
  uint32_t key_frame;
  uint32_t intra_frame;
  partition_table partitions;
  uint32_t orig_width;
  uint32_t orig_height;
  alignas(64) thread_record threads[max_threads];
  output_converter_slot recon_slot;

  // Set-up's own fields.
  uint32_t state;                                // handle_state
  int32_t thread_count;                          // T, as stored in the settings
  int64_t work_size;                             // result of the last successful size query
  const encoder_stage_ops* ops;                  // stage table of this handle
  const block_pattern_kernels* pattern_kernels;  // chosen by this handle's selector
  int32_t partitions_per_group;                  // coders of one partition group
  uint32_t stage_waits[max_threads];             // the driver's own barrier passes per thread
  zero_spans setup_zeroing;                      // set-up's zero fills, shared by the threads
};

// Handle block size: the record and its alignment to 64 bytes.
constexpr size_t encoder_handle_block_size = sizeof(encoder_handle) + 63;

// Work memory of the modules for the handle's (already adjusted) settings,
// 64 bytes of slack per module and one more 64 for the caller's base.
int64_t encoder_work_memory_size(encoder_handle& h);

// Lays every module out from `base`; returns the end address, which never
// passes base + work_size.
uint8_t* layout_encoder_modules(encoder_handle& h, uint8_t* base);

// Applies the adjusted settings the modules keep (the pushes of set-up and
// of a settings change).
void push_quality_settings(encoder_handle& h);

// Thread t's share of set-up's zero fills: the recorded spans and the frame
// pool's 16-bit planes (its motion-search planes wait for the first
// predicted picture).
void zero_setup_share(encoder_handle& h, int32_t t);

// Replaces the stage table of a handle (tests run the driver on doubles).
// Call it after ve_init_s_handle and before the size query.
void set_encoder_stage_ops(encoder_handle* h, const encoder_stage_ops* ops);

// The work of the exported functions (encoder_api.cpp passes each call on).
// A null handle or argument is refused as the public header states.
encoder_handle* init_encoder_handle(void* block, const encoder_settings* settings);
int64_t size_encoder_pass(encoder_handle* h, const encoder_settings* settings);
int32_t start_encoder_pass(encoder_handle* h, void* memory);
uint32_t stop_encoder(encoder_handle* h);
int32_t plan_next_pass(encoder_handle* h, const encoder_settings* settings);
int32_t quality_level_of(const encoder_handle* h);
// Settings changes of a running encoder (running_settings.cpp).
void change_running_settings(encoder_handle* h, const encoder_settings* settings);
void change_input_format(encoder_handle* h, int32_t code);
void change_input_pitches(encoder_handle* h, const int32_t* pitches, int32_t count);
// One picture through every stage; thread 0's side (frame_driver.cpp).
uint32_t encode_frame(encoder_handle* h, const void* picture, int32_t* key_frame, uint8_t* packet);

// Per-frame driver (frame_driver.cpp).
void encoder_worker_main(thread_record* record);
// One worker's share of one frame; false when the worker was told to stop.
bool encode_frame_worker(thread_record* record);

}  // namespace vuk
