#include "decoder/decoder_standins.h"

namespace vuk {

namespace decoder_standin {

// Predicted frames are refused until the side information can be decoded.
uint32_t decode_partition_side_info(side_info_decoder*, range_decoder*) { return 1; }

}  // namespace decoder_standin

}  // namespace vuk
