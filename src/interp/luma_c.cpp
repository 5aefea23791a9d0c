// Portable luma members: quarter-sample, 8-tap, every width class and case.
#include "interp/members.h"

namespace vuk {

VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 16)
VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 9)
VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 8)
VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 5)
VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 4)
VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 3)
VUK_MC_FILTER_MEMBERS(VUK_MC_LUMA_MEMBER, luma, 2)

}  // namespace vuk
