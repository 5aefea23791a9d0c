// Portable and shared luma blends: the rule of edge_blend_rule.h over the
// lines of each blend, the portable twins in the SIMD blends' arithmetic.
#include "predict/luma_blends.h"

#include "predict/edge_blend_rule.h"

namespace vuk {

#define VUK_LUMA_BLEND_portable(name, kind, size, edge, lines)                                    \
  void name(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride, int32_t q_stride, \
            int32_t dst_stride) {                                                                 \
    blend_plane<size, edge_dir::edge, lines, saturating_lines(blend_kind::kind, size, lines)>(    \
        p, q, dst, p_stride, q_stride, dst_stride);                                               \
  }
#define VUK_LUMA_BLEND_shared VUK_LUMA_BLEND_portable
#define VUK_LUMA_BLEND_simd(...)
#define VUK_LUMA_BLEND(name, kind, size, edge, lines, roles) \
  VUK_LUMA_BLEND_##kind(name, kind, size, edge, lines)
VUK_LUMA_BLENDS(VUK_LUMA_BLEND)
#undef VUK_LUMA_BLEND
#undef VUK_LUMA_BLEND_simd
#undef VUK_LUMA_BLEND_shared
#undef VUK_LUMA_BLEND_portable

}  // namespace vuk
