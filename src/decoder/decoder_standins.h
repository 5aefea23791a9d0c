// Stand-ins of the decoder stages whose modules are not built yet: the
// prediction pass of predicted frames and the side-information decoding. The
// stand-in record `side_info_decoder` holds only what its stand-in stages
// need; the side-information module replaces it and plugs its functions into
// the stage table (decoder_stage_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_maps.h"

namespace vuk {

struct pred_context;
struct range_decoder;
struct reference_list;
struct frame_planes;
struct thread_sync;

// One partition's side-information decoder (replaced by the side-information
// module). The two motion fields are picture-wide and shared by all eight.
struct side_info_decoder {
  block_maps_layout current_field;
  block_maps_layout previous_field;
  const uint32_t* reference_ages;  // the frame pool's ages in list order, then the count
  int32_t partition_index;
  int32_t partition_count;
};

// The stand-in stages, named by the decoder's stage table until their
// modules exist: real layouts of the two motion fields (zeroed), a
// prediction pass that only keeps the barrier count and a side-information
// pass that refuses every predicted frame.
namespace decoder_standin {

void predict_frame_band(pred_context* ctx, thread_sync* sync, reference_list* refs,
                        const void* motion_field, frame_planes* out);

int64_t side_info_decoders_mem_size(int32_t width, int32_t height);
uint8_t* init_side_info_decoders(side_info_decoder* decoders, uint8_t* next, int32_t width,
                                 int32_t height, int32_t log2_partitions);
void split_side_info_decoder_regions(side_info_decoder* decoders, int32_t partitions);
void set_reference_ages_source(side_info_decoder* decoders, const uint32_t* ages);
void reset_side_info_contexts(side_info_decoder* decoder);
const block_maps_layout* current_motion_field(side_info_decoder* decoder);
void swap_motion_fields(side_info_decoder* decoder);
uint32_t decode_partition_side_info(side_info_decoder* decoder, range_decoder* rd);

}  // namespace decoder_standin

}  // namespace vuk
