// Stand-in records of the encoder stages whose modules are not built yet:
// frame transform passes, motion analysis, prediction and the entropy
// coders. Each record holds only what the stand-in stages below need; the
// module that owns the name replaces its record and plugs its functions into
// the stage table (stage_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/motion_link.h"
#include "core/threads.h"

namespace vuk {

struct encoder_stage_ops;

// Motion analysis (replaced by the motion module). Its set-up lays out the
// current picture's pyramid planes of levels 1-3, which the analysis's
// pre-analysis writes through `link`.
struct motion_analysis_context {
  motion_analysis_link link;
  void* prediction;  // this thread's prediction context
  int32_t quant_scaling;
  int32_t forced_intra_countdown;  // context 0: 0 = the frame is intra
  int32_t ref_index_resets;
  int32_t field_swaps;
  int32_t thread_count;
  int32_t index;
  uint32_t motion_fields[2][4];
};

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
