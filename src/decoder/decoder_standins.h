// Stand-ins of the decoder stages whose modules are not built yet: the
// prediction pass of predicted frames, the side-information decoding and the
// node-tree walk of key and intra frames. The stand-in record
// `side_info_decoder` holds only what its stand-in stages need; the side-
// information module replaces it and plugs its functions into the stage
// table (decoder_seams.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_maps.h"

namespace vuk {

struct decoder_stage_ops;

// One partition's side-information decoder (replaced by the side-information
// module). The two motion fields are picture-wide and shared by all eight.
struct side_info_decoder {
  block_maps_layout current_field;
  block_maps_layout previous_field;
  const uint32_t* reference_ages;  // the frame pool's ages in list order, then the count
  int32_t partition_index;
  int32_t partition_count;
};

// The stand-in stages alone: real layouts of the two motion fields (zeroed),
// the real prediction set-up and border extension, a prediction pass that
// only keeps the barrier count, a side-information pass that refuses every
// predicted frame and a node-tree walk that refuses every partition.
const decoder_stage_ops& decoder_standin_ops();

}  // namespace vuk
