// The stand-in of the decoder stage whose module is not built yet: the
// side-information pass. The module that owns the name plugs its function
// into the stage table (decoder_stage_table.cpp).
#pragma once

#include <cstdint>

namespace vuk {

struct range_decoder;
struct side_info_decoder;

// The stand-in stage, named by the decoder's stage table until its module
// exists: a side-information pass that refuses every predicted frame.
namespace decoder_standin {

uint32_t decode_partition_side_info(side_info_decoder* decoder, range_decoder* rd);

}  // namespace decoder_standin

}  // namespace vuk
