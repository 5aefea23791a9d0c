// The distortion kernels: straight-line SIMD per block, a tile loop for the
// grid members. Every member is one instance of a template over its size and
// form; only the clipped members take their tile counts at run time.
#include "motion/distortion_kernels.h"
#include "motion/motion_simd_sse4.h"

namespace vuk {

namespace {

// Row pair k of a 16x16 luma tile in the luma tile order. Each half row is
// widened straight from memory (a zero-extending load), which spares the copy
// and the two unpacks of a 16-byte load; the lane sums wrap, so the order of
// the additions does not change the result.
[[gnu::always_inline]] inline __m128i luma_pair_sq(__m128i acc, const uint8_t* up, ptrdiff_t pitch,
                                                   const int16_t* s) {
  const uint8_t* lo = up + pitch;
  acc = add_sq_diff(acc, _mm_cvtepu8_epi16(load8_u8(up + 8)), load8_i16(s));
  acc = add_sq_diff(acc, _mm_cvtepu8_epi16(load8_u8(lo + 8)), load8_i16(s + 8));
  acc = add_sq_diff(acc, _mm_cvtepu8_epi16(load8_u8(up)), load8_i16(s + 16));
  return add_sq_diff(acc, _mm_cvtepu8_epi16(load8_u8(lo)), load8_i16(s + 24));
}

// The first Pairs row pairs of `cols` luma tiles side by side, whose sources
// lie luma_tile_stride apart. The row loop steps its pointers instead of being
// unrolled: unrolled, every row address is formed up front and spilled.
template <int Pairs>
[[gnu::always_inline]] inline __m128i luma_tiles_sq(__m128i acc, const uint8_t* ref,
                                                    ptrdiff_t pitch, const int16_t* src, int cols) {
#pragma GCC unroll 1
  for (int k = 0; k < Pairs; ++k) {
    for (int t = 0; t < cols; ++t) acc = luma_pair_sq(acc, ref + 16 * t, pitch, src + t * luma_tile_stride);
    ref += 2 * pitch;
    src += 32;
  }
  return acc;
}

// A W x H block (W 8, 4 or 2) of one plane against its raster copy.
template <int W, int H>
[[gnu::always_inline]] inline __m128i raster_sq(__m128i acc, const uint8_t* ref, ptrdiff_t pitch,
                                                const int16_t* src) {
  constexpr int rows_per_group = 8 / W;
  static_assert(H % rows_per_group == 0);
  for (int g = 0; g < H / rows_per_group; ++g)
    acc = add_sq_diff(acc, rows_u8_as_i16<W>(ref + g * rows_per_group * pitch, pitch),
                      load8_i16(src + 8 * g));
  return acc;
}

// The chroma of a 16x16 luma block: one chroma tile, both planes.
[[gnu::always_inline]] inline __m128i chroma_tile_sq(__m128i acc, const uint8_t* ref_a,
                                                     const uint8_t* ref_b, ptrdiff_t pitch,
                                                     const int16_t* src) {
  acc = raster_sq<8, 8>(acc, ref_a, pitch, src);
  return raster_sq<8, 8>(acc, ref_b, pitch, src + 64);
}

// The chroma of a 4x4 luma block: 2x2 per plane, each the first four samples
// of a group of eight.
[[gnu::always_inline]] inline __m128i chroma_2x2_sq(__m128i acc, const uint8_t* ref_a,
                                                    const uint8_t* ref_b, ptrdiff_t pitch,
                                                    const int16_t* src) {
  const uint64_t r = read_u16(ref_a) | read_u16(ref_a + pitch) << 16 | read_u16(ref_b) << 32 |
                     read_u16(ref_b + pitch) << 48;
  const __m128i ref = _mm_cvtepu8_epi16(_mm_cvtsi64_si128(static_cast<long long>(r)));
  return add_sq_diff(acc, ref, _mm_unpacklo_epi64(load4_i16(src), load4_i16(src + 8)));
}

struct tile_count {
  int cols, rows;
};

// The tiles a grid member sums: all of them, or those inside the picture.
template <int W, int H, bool Clipped>
[[gnu::always_inline]] inline tile_count grid_tiles(const block_search_context* c) {
  if constexpr (!Clipped) {
    return {W / 16, H / 16};
  } else if constexpr (W == 32 && H == 32) {
    return {(c->block_size[0] & 16) ? 1 : 2, (c->block_size[1] & 16) ? 1 : 2};
  } else if constexpr (W == 32 && H == 64) {
    return {(c->block_size[0] & 16) ? 1 : 2, c->parent_size[1] / 16};
  } else if constexpr (W == 64 && H == 32) {
    return {(c->parent_size[0] & 16) ? 3 : 4, c->block_size[1] / 16};
  } else {
    static_assert(W == 64 && H == 64);
    return {c->parent_size[0] / 16, c->parent_size[1] / 16};
  }
}

constexpr int grid_width(sse8_form f) { return f == sse8_form::grid2 ? 2 : 4; }

template <int W, int H, sse8_form F, bool Clipped>
void sse8_luma(block_search_context* c) {
  const uint8_t* ref = c->ref8[0];
  const ptrdiff_t pitch = c->level0_geometry.luma_pitch;
  __m128i acc = _mm_setzero_si128();
  if constexpr (F == sse8_form::direct) {
    const int16_t* src = c->block_source16[0];
    if constexpr (W == 16)
      acc = luma_tiles_sq<H / 2>(acc, ref, pitch, src, 1);
    else
      acc = raster_sq<W, H>(acc, ref, pitch, src);
  } else {
    const int16_t* src = F == sse8_form::grid4_base ? c->source_tiles : c->block_source16[0];
    const tile_count n = grid_tiles<W, H, Clipped>(c);
    for (int r = 0; r < n.rows; ++r)
      acc = luma_tiles_sq<8>(acc, ref + 16 * r * pitch, pitch,
                             src + grid_width(F) * r * luma_tile_stride, n.cols);
  }
  c->block_cost = sum_lanes_u32(acc);
}

template <int W, int H, sse8_form F, bool Clipped>
void sse8_chroma(block_search_context* c) {
  const uint8_t* ref_a = c->ref8[1];
  const uint8_t* ref_b = c->ref8[2];
  const ptrdiff_t pitch = c->level0_geometry.chroma_pitch;
  __m128i acc = _mm_setzero_si128();
  if constexpr (F == sse8_form::direct) {
    const int16_t* src = c->block_source16[1];
    constexpr int cw = W / 2, ch = H / 2;
    if constexpr (W == 4 && H == 4) {
      acc = chroma_2x2_sq(acc, ref_a, ref_b, pitch, src);
    } else {
      acc = raster_sq<cw, ch>(acc, ref_a, pitch, src);
      acc = raster_sq<cw, ch>(acc, ref_b, pitch, src + cw * ch);
    }
  } else {
    const int16_t* src = F == sse8_form::grid4_base ? c->source_tiles_chroma : c->block_source16[1];
    const tile_count n = grid_tiles<W, H, Clipped>(c);
    for (int r = 0; r < n.rows; ++r)
      for (int t = 0; t < n.cols; ++t) {
        const ptrdiff_t at = 8 * (r * pitch + t);
        acc = chroma_tile_sq(acc, ref_a + at, ref_b + at, pitch,
                             src + (grid_width(F) * r + t) * chroma_tile_stride);
      }
  }
  c->block_cost = sum_lanes_u32(acc);
}

template <int W, int H>
void sse16(pyramid_search_context* c) {
  c->dist = sum_lanes_u32(sse16_block<W, H>(_mm_setzero_si128(), c->cand, c->src, c->pitch));
}

}  // namespace

#define VUK_SSE8_LUMA_DEFINE(name, w, h, form, clipped) \
  void name(block_search_context* c) { sse8_luma<w, h, sse8_form::form, clipped>(c); }
#define VUK_SSE8_CHROMA_DEFINE(name, w, h, form, clipped) \
  void name(block_search_context* c) { sse8_chroma<w, h, sse8_form::form, clipped>(c); }
#define VUK_SSE16_DEFINE(name, w, h) \
  void name(pyramid_search_context* c) { sse16<w, h>(c); }
VUK_ME_SSE8_LUMA_KERNELS(VUK_SSE8_LUMA_DEFINE)
VUK_ME_SSE8_CHROMA_KERNELS(VUK_SSE8_CHROMA_DEFINE)
VUK_ME_SSE16_KERNELS(VUK_SSE16_DEFINE)
#undef VUK_SSE8_LUMA_DEFINE
#undef VUK_SSE8_CHROMA_DEFINE
#undef VUK_SSE16_DEFINE

}  // namespace vuk
