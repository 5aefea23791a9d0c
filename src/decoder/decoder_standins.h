// Stand-ins of the decoder stages whose modules are not built yet: the
// prediction pass of predicted frames and the side-information pass. The
// module that owns a name plugs its function into the stage table
// (decoder_stage_table.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk {

struct pred_context;
struct range_decoder;
struct reference_list;
struct frame_planes;
struct thread_sync;
struct side_info_decoder;
struct block_maps_layout;

// The stand-in stages, named by the decoder's stage table until their
// modules exist: a prediction pass that only keeps the barrier count and a
// side-information pass that refuses every predicted frame.
namespace decoder_standin {

void predict_frame_band(pred_context* ctx, thread_sync* sync, const reference_list* refs,
                        const block_maps_layout* motion_field, frame_planes* out);
uint32_t decode_partition_side_info(side_info_decoder* decoder, range_decoder* rd);

}  // namespace decoder_standin

}  // namespace vuk
