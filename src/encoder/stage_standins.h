// Stand-in records of the encoder stages whose modules are not built or not
// wired yet: the side-information coders (and through them the prediction of
// predicted frames) and the motion searches. Each
// record holds only what the stand-in stages below need; the module that owns
// the name replaces its record and plugs its functions into the stage table
// (stage_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

struct encoder_stage_ops;

// Side-information coders (replaced by the side-information coding).
struct side_info_coder {
  uint32_t motion_field[4];
};

// The library's stage table with the stand-in stages in place of the real
// ones everywhere a stand-in exists: they keep every stage's barrier count and
// give empty side information, no motion, no prediction, and the intra/inter
// decision of the forced-intra countdown.
const encoder_stage_ops& standin_stage_ops();

}  // namespace vuk
