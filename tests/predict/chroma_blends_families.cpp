// The chroma edge blends in the kernel-check harness, both planes per call:
// every blend against the scalar model (family blend_chroma_model: the SIMD
// blends and their portable twins against the SIMD arithmetic, the 2x2 ones
// against its fixed sequence, the shared blends against the 32-bit rule),
// and every SIMD blend against the portable blend of its role
// (blend_chroma_sse4).
#include "predict/chroma_blends.h"
#include "tests/predict/blend_kcheck.h"

namespace {

void register_chroma_blends() {
  vuk::blendcheck::register_family("blend_chroma", vuk::chroma_blend_members,
                                   vuk::chroma_blend_roles_c, vuk::chroma_blend_roles_sse4, 2);
}

}  // namespace

VUK_KCHECK_FAMILY(register_chroma_blends);
