// SIMD chroma blends: four lines or fewer of each plane share one vector
// (the first plane's lines in the low lanes); eight and five lines take one
// pass per plane.
#include "predict/chroma_blends.h"
#include "predict/edge_blend_sse4.h"

namespace vuk {

namespace {

// Blends both planes of a chroma window through blend_lane_group, which loads the lines into
// 16-bit lanes, blends them and stores them back. The planes share one stride per role, so only
// the pointers differ between them.
template <int Size, edge_dir D, int Lines>
void chroma_blend_sse4(const int16_t* plane0_p, const int16_t* plane0_q, const int16_t* plane1_p,
                       const int16_t* plane1_q, int16_t* plane0_dst, int16_t* plane1_dst,
                       int32_t p_stride, int32_t q_stride, int32_t dst_stride) {
  if constexpr (Lines <= 4) {
    const int16_t* p[2] = {plane0_p, plane1_p};
    const int16_t* q[2] = {plane0_q, plane1_q};
    int16_t* d[2] = {plane0_dst, plane1_dst};
    // Width equals Lines, so the second plane starts at lane Lines: four lines fill lanes 0..3 and
    // 4..7, two lines lanes 0..1 and 2..3.
    blend_lane_group<Size, D, Lines, 2, Lines>::run(p, q, d, p_stride, q_stride, dst_stride);
  } else {
    using group = blend_lane_group<Size, D, 8, 1, Lines>;
    // Width stays 8 even for five lines: lanes 5..7 then load zeros and are never stored. The
    // group's static_assert permits that for vertical edges only. The address of each pointer
    // serves as a one-element plane array.
    group::run(&plane0_p, &plane0_q, &plane0_dst, p_stride, q_stride, dst_stride);
    group::run(&plane1_p, &plane1_q, &plane1_dst, p_stride, q_stride, dst_stride);
  }
}

}  // namespace

#define VUK_CHROMA_BLEND_simd(name, size, edge, lines)                                           \
  void name(const int16_t* plane0_p, const int16_t* plane0_q, const int16_t* plane1_p,           \
            const int16_t* plane1_q, int16_t* plane0_dst, int16_t* plane1_dst, int32_t p_stride, \
            int32_t q_stride, int32_t dst_stride) {                                              \
    chroma_blend_sse4<size, edge_dir::edge, lines>(plane0_p, plane0_q, plane1_p, plane1_q,       \
                                                   plane0_dst, plane1_dst, p_stride, q_stride,   \
                                                   dst_stride);                                  \
  }
// Portable and shared entries expand to nothing here, so the list below defines the simd blends
// alone.
#define VUK_CHROMA_BLEND_portable(...)
#define VUK_CHROMA_BLEND_shared(...)
#define VUK_CHROMA_BLEND(name, kind, size, edge, lines, roles) \
  VUK_CHROMA_BLEND_##kind(name, size, edge, lines)
VUK_CHROMA_BLENDS(VUK_CHROMA_BLEND)
#undef VUK_CHROMA_BLEND
#undef VUK_CHROMA_BLEND_shared
#undef VUK_CHROMA_BLEND_portable
#undef VUK_CHROMA_BLEND_simd

}  // namespace vuk
