// Portable and shared chroma blends: the rule of edge_blend_rule.h over the
// lines of each plane, the portable twins in the SIMD blends' arithmetic.
#include "predict/chroma_blends.h"

#include "predict/edge_blend_rule.h"

namespace vuk {

namespace {

// Window size, edge, line count and saturation are fixed at compile time; only the pointers and
// strides vary per call.
template <int Size, edge_dir D, int Lines, int Saturating>
void chroma_blend_c(const int16_t* plane0_p, const int16_t* plane0_q, const int16_t* plane1_p,
                    const int16_t* plane1_q, int16_t* plane0_dst, int16_t* plane1_dst,
                    int32_t p_stride, int32_t q_stride, int32_t dst_stride) {
  // Plane 0 is written in full before plane 1 is read; both use the same three strides.
  blend_plane<Size, D, Lines, Saturating>(plane0_p, plane0_q, plane0_dst, p_stride, q_stride,
                                          dst_stride);
  blend_plane<Size, D, Lines, Saturating>(plane1_p, plane1_q, plane1_dst, p_stride, q_stride,
                                          dst_stride);
}

}  // namespace

// The kind reaches the body only through saturating_lines, which must be a constant expression
// because its result is a template argument.
#define VUK_CHROMA_BLEND_portable(name, kind, size, edge, lines)                                  \
  void name(const int16_t* plane0_p, const int16_t* plane0_q, const int16_t* plane1_p,            \
            const int16_t* plane1_q, int16_t* plane0_dst, int16_t* plane1_dst, int32_t p_stride,  \
            int32_t q_stride, int32_t dst_stride) {                                               \
    chroma_blend_c<size, edge_dir::edge, lines, saturating_lines(blend_kind::kind, size, lines)>( \
        plane0_p, plane0_q, plane1_p, plane1_q, plane0_dst, plane1_dst, p_stride, q_stride,       \
        dst_stride);                                                                              \
  }
// A shared entry reuses the portable body but still passes its own kind, so saturating_lines sees
// blend_kind::shared.
#define VUK_CHROMA_BLEND_shared VUK_CHROMA_BLEND_portable
// SIMD entries expand to nothing, so the whole list can be walked here without defining them.
#define VUK_CHROMA_BLEND_simd(...)
// Pasting kind onto the prefix picks the macro: blend_chroma2_hedge_right is shared, so it becomes
// chroma_blend_c with size 2, horizontal, 1 line. The roles matter only to the member list and are
// dropped.
#define VUK_CHROMA_BLEND(name, kind, size, edge, lines, roles) \
  VUK_CHROMA_BLEND_##kind(name, kind, size, edge, lines)
VUK_CHROMA_BLENDS(VUK_CHROMA_BLEND)
#undef VUK_CHROMA_BLEND
#undef VUK_CHROMA_BLEND_simd
#undef VUK_CHROMA_BLEND_shared
#undef VUK_CHROMA_BLEND_portable

}  // namespace vuk
