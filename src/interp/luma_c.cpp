// Portable luma members: copies and quarter-sample, 8-tap interpolation at
// every width class and case, and the shared 3- and 2-wide copies.
#include "interp/members.h"
#include "interp/portable_rows.h"

namespace vuk {

using mc::luma_member;
VUK_MC_LUMA_CLASSES(VUK_MC_DEFINE_CLASS, c)

}  // namespace vuk
