// Stand-in records of the encoder stages whose modules are not built yet:
// frame analysis, frame transform passes, motion analysis, prediction and the
// entropy coders. Each record holds only what the stand-in stages below need;
// the module that owns the name replaces its record and plugs its functions
// into the stage table (stage_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

struct encoder_stage_ops;

// Frame analysis (replaced by the analysis module).
struct frame_analysis_context {
  const frame_planes* frame_buffer;  // current frame, for inter analysis
  int32_t visual_weight;
  int32_t ref_num;
  int32_t no_ref_modulation;
  int32_t color_scaling;
  int32_t quant_scaling;
  int32_t bit_depth_value;
  int32_t transform_mode;
  int32_t reserved;
};

struct frame_analysis_block {
  frame_analysis_context contexts[max_threads];
  frame_planes residual_picture;    // the analysis's reconstruction
  frame_planes prediction_picture;  // what the analysis prediction pass writes
  reference_list residual_refs;     // one entry: residual_picture
  void* motion;                     // motion analysis context 0
  int32_t ref_level;                // of the last kind 0-2 analysis
  int32_t inter_since_intra;        // p of the reference-level table
  uint32_t coder_parameters[4];
  uint32_t slice_data[4];
};

// Motion analysis (replaced by the motion module).
struct motion_analysis_context {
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
