// Stand-in records of the encoder stages whose modules are not built yet:
// frame transform passes, prediction and the side-information coders. Each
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

// The stand-in stages over the real records that exist (frame analysis,
// partition coders, transform contexts). They keep every stage's barrier
// count and give empty results: no decisions, empty partitions, reference
// level 0, and the intra/inter decision of the forced-intra countdown.
const encoder_stage_ops& standin_stage_ops();

}  // namespace vuk
