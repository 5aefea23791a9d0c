// Portable chroma members: eighth-sample, 4-tap, both chroma planes per call.
#include "interp/members.h"

namespace vuk {

VUK_MC_FILTER_MEMBERS(VUK_MC_CHROMA_MEMBER, chroma, 8)
VUK_MC_FILTER_MEMBERS(VUK_MC_CHROMA_MEMBER, chroma, 5)
VUK_MC_FILTER_MEMBERS(VUK_MC_CHROMA_MEMBER, chroma, 4)
VUK_MC_FILTER_MEMBERS(VUK_MC_CHROMA_MEMBER, chroma, 3)
VUK_MC_FILTER_MEMBERS(VUK_MC_CHROMA_MEMBER, chroma, 2)

}  // namespace vuk
