// Stand-ins of the encoder stages whose modules are not built or not wired
// yet: the side-information pass (and through it the prediction of predicted
// frames) and the motion searches. The module that owns a name plugs its
// function into the stage table (stage_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

struct side_info_coder;
struct pred_context;
struct motion_analysis_context;
struct range_encoder;

// The stand-in stages, named by the library's stage table (stage_table.cpp)
// until their modules exist. They keep every stage's barrier count and give
// empty side information, no prediction, no motion, and the intra/inter
// decision of the forced-intra countdown.
namespace standin {

void predict_frame_band(pred_context* ctx, thread_sync* sync, reference_list* refs,
                        const void* motion_field, frame_planes* out);

const void* side_info_motion_field_ref(side_info_coder* coders);
void encode_partition_side_info(side_info_coder* coders, uint32_t partition,
                                const void* motion_field, range_encoder* encoder);

int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync,
                             uint8_t* const* planes8, reference_list* refs,
                             const int32_t* search_fields);

}  // namespace standin

}  // namespace vuk
