// SIMD luma blends: eight lines per vector (four in the right-half and 4x4
// blends), 16x16 windows in groups of eight lines. The ninth line of a 16x16
// half blend is blended alone by the 32-bit rule.
#include "predict/edge_blend_sse4.h"
#include "predict/luma_blends.h"

namespace vuk {

namespace {

template <int Size, edge_dir D, int Lines>
void luma_blend_sse4(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride,
                     int32_t q_stride, int32_t dst_stride) {
  constexpr int group_lines = Size == 16 ? 8 : Lines;
  constexpr int width = D == edge_dir::vertical && Size == 8 ? 8 : group_lines;
  using group = blend_lane_group<Size, D, width, 1, group_lines>;
  constexpr int groups = Lines / group_lines;
  for (int k = 0; k < groups; ++k) {
    const int line = k * group_lines;
    const int16_t* pk = p + blend_offset<D>(line, 0, p_stride);
    const int16_t* qk = q + blend_offset<D>(line, 0, q_stride);
    int16_t* dk = dst + blend_offset<D>(line, 0, dst_stride);
    group::run(&pk, &qk, &dk, p_stride, q_stride, dst_stride);
  }
  if constexpr (Lines % group_lines != 0)
    blend_lines<Size, D, blend_arith::wide>(p, q, dst, p_stride, q_stride, dst_stride,
                                            groups * group_lines, Lines);
}

}  // namespace

#define VUK_LUMA_BLEND_simd(name, size, edge, lines)                                              \
  void name(const int16_t* p, const int16_t* q, int16_t* dst, int32_t p_stride, int32_t q_stride, \
            int32_t dst_stride) {                                                                 \
    luma_blend_sse4<size, edge_dir::edge, lines>(p, q, dst, p_stride, q_stride, dst_stride);      \
  }
#define VUK_LUMA_BLEND_portable(...)
#define VUK_LUMA_BLEND_shared(...)
#define VUK_LUMA_BLEND(name, kind, size, edge, lines, roles) \
  VUK_LUMA_BLEND_##kind(name, size, edge, lines)
VUK_LUMA_BLENDS(VUK_LUMA_BLEND)
#undef VUK_LUMA_BLEND
#undef VUK_LUMA_BLEND_shared
#undef VUK_LUMA_BLEND_portable
#undef VUK_LUMA_BLEND_simd

}  // namespace vuk
