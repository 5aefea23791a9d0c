// Stand-in records of the encoder stages whose modules are not built yet:
// frame transform passes, prediction and the entropy coders. Each record
// holds only what the stand-in stages below need; the module that owns the
// name replaces its record and plugs its functions into the stage table
// (stage_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

struct encoder_stage_ops;

// Entropy coders (replaced by the entropy module).
struct side_info_coder {
  uint32_t motion_field[4];
};

struct partition_coder {
  const side_info_coder* side_info;
  const frame_planes* recon;
  int32_t partition;  // this coder's partition number
  int32_t partitions_per_group;
  int32_t partition_count;  // P (coder 0)
  int32_t group_count;      // G (coder 0)
  int32_t quant_scaling;
  int32_t depth_param;
  const void* plane_params;
  uint8_t output[16];  // where the stand-in's empty partitions point
  uint8_t band_plane_tables[16];
};

// The stand-in stages alone. They keep every stage's barrier count and give
// empty results: no memory, empty partitions, reference level 0, and the
// intra/inter decision of the forced-intra countdown.
const encoder_stage_ops& standin_stage_ops();

}  // namespace vuk
