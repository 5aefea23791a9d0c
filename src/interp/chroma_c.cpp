// Portable chroma members: copies and eighth-sample, 4-tap interpolation,
// both chroma planes per call, and the shared 3- and 2-wide copies.
#include "interp/members.h"
#include "interp/portable_rows.h"

namespace vuk {

using mc::chroma_member;
VUK_MC_CHROMA_CLASSES(VUK_MC_DEFINE_CLASS, c)

}  // namespace vuk
