// The luma edge blends in the kernel-check harness: every blend against the
// scalar model (family blend_luma_model: the SIMD blends and their portable
// twins against the SIMD arithmetic, the shared blends against the 32-bit
// rule, the ninth line of the 16x16 half blends against the 32-bit rule), and
// every SIMD blend against the portable blend of its role (blend_luma_sse4).
#include "predict/luma_blends.h"
#include "tests/predict/blend_kcheck.h"

namespace {

void register_luma_blends() {
  vuk::blendcheck::register_family("blend_luma", vuk::luma_blend_members, vuk::luma_blend_roles_c,
                                   vuk::luma_blend_roles_sse4, 1);
}

}  // namespace

VUK_KCHECK_FAMILY(register_luma_blends);
