// The decoder handle: the fixed-layout record in the caller's handle block
// that holds the settings copy, every module's per-thread and per-partition
// records, the packet state and the thread records. Its layout does not
// depend on the picture size; picture-sized buffers live in the work memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/output_converter.h"
#include "core/frame_pool.h"
#include "core/library_state.h"
#include "core/threads.h"
#include "decoder/decoder_seams.h"
#include "decoder/packet_reader.h"
#include "decoder/partition_decoders.h"
#include "decoder/side_info_decoder.h"
#include "predict/pred_context.h"
#include "transform/frame_transform.h"
#include "vuk1dec.h"

namespace vuk {

static_assert(sizeof(decoder_settings) == 56);
static_assert(offsetof(decoder_settings, threads) == 12);
static_assert(offsetof(decoder_settings, output_lines) == 16);
static_assert(offsetof(decoder_settings, output_pitch) == 32);
static_assert(offsetof(decoder_settings, simd_flag) == 48);
static_assert(offsetof(decoder_settings, ref_count) == 52);
static_assert(sizeof(stream_header_info) == 108);
static_assert(offsetof(stream_header_info, packet_length) == 28);
static_assert(offsetof(stream_header_info, width) == 32);
static_assert(offsetof(stream_header_info, log2_partitions) == 60);
static_assert(offsetof(stream_header_info, ref_count) == 92);
static_assert(offsetof(stream_header_info, nominal_range) == 104);
static_assert(VUK1DEC_OUTPUT_FORMATS == output_format_count);

// Modules laid out in the work memory, each given 64 bytes for its own
// alignment; one more 64 covers an unaligned caller base.
constexpr int decoder_work_modules = 4;
constexpr int64_t decoder_module_slack = 64;

struct decoder_handle {
  // Adjusted by the size query: size rounded up to 16, effective thread
  // count, SIMD flag 1, reference count at most 16.
  decoder_settings settings;
  frame_transform_context transform[max_threads];
  frame_pool pool;
  pred_context prediction[max_threads];
  partition_decoder partitions[max_partitions];
  side_info_decoder side_info[max_partitions];
  output_converter_slot output[max_output_slots];
  uint8_t thread_map[max_threads];  // entry t: the partition group thread t decodes
  uint8_t* work_block;              // as vd_init_mem_data received it
  uint32_t height_pad;
  uint32_t width_pad;
  // 0: decoding is in a good state; 1 after a size query or set-up (the
  // decoder awaits a key packet) or after a failed packet.
  uint32_t error_flag;
  void* output_buffer;  // the caller's picture buffer of the current call
  uint32_t log2_partitions;
  packet_state packet;
  sequence_header_record header;
  partition_sizes sizes;
  alignas(64) thread_record threads[max_threads];

  // Set-up's own fields.
  uint32_t state;          // handle_state
  uint32_t slots_current;  // the output slots were set up after the last size query
  int64_t work_size;       // result of the last successful size query
  const decoder_stage_ops* ops;
  zero_spans setup_zeroing;  // set-up's zero fills, shared by the threads

  // The frame loop's record for tests: per thread, the barrier waits of the
  // last packet that woke the workers (thread 0: 0 after a packet answered
  // before the first barrier) and the number of such packets.
  uint32_t packet_waits[max_threads];
  uint32_t packets_woken[max_threads];
};

// Handle block size: the record and its alignment to 64 bytes.
constexpr size_t decoder_handle_block_size = sizeof(decoder_handle) + 63;

// Work memory of the modules for the handle's (adjusted) settings, 64 bytes
// of slack per module and one more 64 for the caller's base.
int64_t decoder_work_memory_size(decoder_handle& h);

// Lays every module out from `base` when the layout ends within base +
// work_size (checked before anything is written); returns the end address,
// or null when it would not fit.
uint8_t* layout_decoder_modules(decoder_handle& h, uint8_t* base);

// Partition groups over the effective thread count (settings.threads).
void build_decoder_thread_map(decoder_handle& h, int32_t groups);

// The frame pool's reference ages in list order, followed by their count.
const uint32_t* get_reference_ages(frame_pool* pool);

// Replaces the stage table of a handle (tests run the decoder on doubles).
// Only before the size query: refused while the handle is sized or running.
void set_decoder_stage_ops(decoder_handle* h, const decoder_stage_ops* ops);

// The work of the exported functions (decoder_api.cpp passes each call on).
// A null handle or argument is refused as the public header states.
decoder_handle* init_decoder_handle(void* block, const decoder_settings* settings);
uint64_t size_decoder(decoder_handle* h, const decoder_settings* settings);
int32_t start_decoder(decoder_handle* h, void* memory);
void stop_decoder(decoder_handle* h);
int32_t change_output_format(decoder_handle* h, int32_t code);
void change_output_pitches(decoder_handle* h, const int32_t* pitches, const int32_t* line_counts,
                           int32_t count);
void read_current_settings(const decoder_handle* h, decoder_settings* out);

// Frame loop (decode_loop.cpp): thread 0's side of one packet and the
// workers' loop.
uint32_t decode_packet(decoder_handle* h, const uint8_t* packet, uint64_t size,
                       const int32_t* pitch, void* output);
void decoder_worker_main(thread_record* record);

}  // namespace vuk
