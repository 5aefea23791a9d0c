/*
 * Expands one macro into the seven decoding functions, which differ only in the context set they
 * hand to decode_in_set.
 */
#include "entropy/side_info_decisions.h"

#include "entropy/range_decoder.h"

namespace vuk {

#define VUK_DECODE_IN(set)                                                              \
  uint32_t decode_bit_set_##set(side_info_state& s, range_decoder& d, uint32_t index) { \
    return decode_in_set(d, s.contexts, side_info_set_##set, index);                    \
  }
VUK_SIDE_INFO_SETS(VUK_DECODE_IN)
#undef VUK_DECODE_IN

}  // namespace vuk
