// Full-sample copies. The 3- and 2-wide copies have no SIMD twin and stand in
// both kernel sets; they read and write exactly the block, any height >= 1.
#include "interp/members.h"

namespace vuk {

VUK_MC_LUMA_MEMBER(mc_luma16_copy_c, 16, mc_copy)
VUK_MC_LUMA_MEMBER(mc_luma9_copy_c, 9, mc_copy)
VUK_MC_LUMA_MEMBER(mc_luma8_copy_c, 8, mc_copy)
VUK_MC_LUMA_MEMBER(mc_luma5_copy_c, 5, mc_copy)
VUK_MC_LUMA_MEMBER(mc_luma4_copy_c, 4, mc_copy)
VUK_MC_LUMA_MEMBER(mc_luma3_copy, 3, mc_copy)
VUK_MC_LUMA_MEMBER(mc_luma2_copy, 2, mc_copy)

VUK_MC_CHROMA_MEMBER(mc_chroma8_copy_c, 8, mc_copy)
VUK_MC_CHROMA_MEMBER(mc_chroma5_copy_c, 5, mc_copy)
VUK_MC_CHROMA_MEMBER(mc_chroma4_copy_c, 4, mc_copy)
VUK_MC_CHROMA_MEMBER(mc_chroma3_copy, 3, mc_copy)
VUK_MC_CHROMA_MEMBER(mc_chroma2_copy, 2, mc_copy)

}  // namespace vuk
