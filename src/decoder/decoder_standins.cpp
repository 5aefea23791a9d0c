#include "decoder/decoder_standins.h"

#include <algorithm>
#include <utility>

#include "core/stream_format.h"
#include "core/threads.h"

namespace vuk {

namespace {

uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The encoder's stand-in prediction passes as many barriers.
constexpr int prediction_barriers = 3;

int64_t field_bytes(int32_t width, int32_t height) {
  block_maps_layout unused;
  return static_cast<int64_t>(
      reinterpret_cast<uintptr_t>(layout_block_maps(&unused, width, height, nullptr)));
}

}  // namespace

namespace decoder_standin {

// --- Prediction -------------------------------------------------------------

void predict_frame_band(pred_context*, thread_sync* sync, reference_list*, const void*,
                        frame_planes*) {
  for (int i = 0; i < prediction_barriers; ++i) barrier_sync(sync);
}

// --- Side information -------------------------------------------------------

// The two fields one after the other, each from a 64-byte boundary.
int64_t side_info_decoders_mem_size(int32_t width, int32_t height) {
  const int64_t one = field_bytes(width, height);
  return ((one + 63) & ~int64_t{63}) + one;
}

uint8_t* init_side_info_decoders(side_info_decoder* decoders, uint8_t* next, int32_t width,
                                 int32_t height, int32_t log2_partitions) {
  side_info_decoder first{};
  uint8_t* end = layout_block_maps(&first.current_field, width, height, align64(next));
  end = layout_block_maps(&first.previous_field, width, height, align64(end));
  clear_block_maps(first.current_field, width, height);
  clear_block_maps(first.previous_field, width, height);
  for (int i = 0; i < max_partitions; ++i) {
    decoders[i] = first;
    decoders[i].partition_index = i;
    decoders[i].partition_count = 1 << std::clamp(log2_partitions, 0, 3);
  }
  return end;
}

void split_side_info_decoder_regions(side_info_decoder* decoders, int32_t partitions) {
  for (int i = 0; i < max_partitions; ++i) decoders[i].partition_count = partitions;
}

void set_reference_ages_source(side_info_decoder* decoders, const uint32_t* ages) {
  for (int i = 0; i < max_partitions; ++i) decoders[i].reference_ages = ages;
}

// The stand-in has no contexts.
void reset_side_info_contexts(side_info_decoder*) {}

const block_maps_layout* current_motion_field(side_info_decoder* decoder) {
  return &decoder->current_field;
}

void swap_motion_fields(side_info_decoder* decoder) {
  std::swap(decoder->current_field, decoder->previous_field);
}

// Predicted frames are refused until the side information can be decoded.
uint32_t decode_partition_side_info(side_info_decoder*, range_decoder*) { return 1; }

}  // namespace decoder_standin

}  // namespace vuk
