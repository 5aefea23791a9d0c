// The stand-in of the encoder stage whose module is not built yet: the
// motion searches. The module that owns the name plugs its function into
// the stage table (stage_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

struct motion_analysis_context;

// The stand-in stage, named by the library's stage table (stage_table.cpp)
// until the motion searches exist. It keeps the stage's barrier count and
// gives no motion, the frame's reference ages, and the intra/inter decision
// of the forced-intra countdown.
namespace standin {

int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync,
                             uint8_t* const* planes8, reference_list* refs,
                             const int32_t* search_fields);

}  // namespace standin

}  // namespace vuk
