// The source loaders: zero extension of 8-bit rows into the tile layouts.
#include "motion/distortion_kernels.h"
#include "motion/motion_simd_sse4.h"
#include "motion/source_loaders.h"

namespace vuk {

namespace {

// A luma tile (or its first Pairs row pairs) in the luma tile order.
template <int Pairs>
[[gnu::always_inline]] inline void load_luma_tile(const uint8_t* src, ptrdiff_t pitch,
                                                  int16_t* dst) {
  const __m128i zero = _mm_setzero_si128();
  for (int k = 0; k < Pairs; ++k) {
    const __m128i up = load16_u8(src + 2 * k * pitch);
    const __m128i lo = load16_u8(src + (2 * k + 1) * pitch);
    int16_t* d = dst + 32 * k;
    store8_i16(d, _mm_unpackhi_epi8(up, zero));
    store8_i16(d + 8, _mm_unpackhi_epi8(lo, zero));
    store8_i16(d + 16, _mm_unpacklo_epi8(up, zero));
    store8_i16(d + 24, _mm_unpacklo_epi8(lo, zero));
  }
}

// A W x H block of each chroma plane in raster order, first plane then
// second.
template <int W, int H>
[[gnu::always_inline]] inline void load_chroma_pair(const uint8_t* src_a, const uint8_t* src_b,
                                                    ptrdiff_t pitch, int16_t* dst) {
  constexpr int rows_per_group = 8 / W;
  for (int g = 0; g < H / rows_per_group; ++g) {
    store8_i16(dst + 8 * g, rows_u8_as_i16<W>(src_a + g * rows_per_group * pitch, pitch));
    store8_i16(dst + W * H + 8 * g, rows_u8_as_i16<W>(src_b + g * rows_per_group * pitch, pitch));
  }
}

// The tile of a 16x16 luma block at (tile column t, tile row r) of the block,
// luma or chroma.
template <bool Chroma>
[[gnu::always_inline]] inline void load_tile(const block_search_context* c, int r, int t,
                                             int16_t* dst) {
  if constexpr (Chroma) {
    const ptrdiff_t pitch = c->level0_geometry.chroma_pitch;
    const ptrdiff_t at = 8 * (r * pitch + t);
    load_chroma_pair<8, 8>(c->block_source8[1] + at, c->block_source8[2] + at, pitch, dst);
  } else {
    const ptrdiff_t pitch = c->level0_geometry.luma_pitch;
    load_luma_tile<8>(c->block_source8[0] + 16 * (r * pitch + t), pitch, dst);
  }
}

// The tiles of a 32x32 (Grid 2) or 64x64 (Grid 4) block inside the picture.
template <int Grid, bool Chroma>
void load_block_tiles(block_search_context* c) {
  constexpr int stride = Chroma ? chroma_tile_stride : luma_tile_stride;
  int16_t* const base = Chroma ? c->source_tiles_chroma : c->source_tiles;
  int16_t* p = base;
  if constexpr (Grid == 2) {
    const bool right = c->parent_size[0] > 16, lower = c->parent_size[1] > 16;
    load_tile<Chroma>(c, 0, 0, p);
    if (right) load_tile<Chroma>(c, 0, 1, p = base + stride);
    if (lower) {
      load_tile<Chroma>(c, 1, 0, p = base + 2 * stride);
      if (right) load_tile<Chroma>(c, 1, 1, p = base + 3 * stride);
    }
  } else {
    const int cols = c->parent_size[0] / 16, rows = c->parent_size[1] / 16;
    for (int r = 0; r < rows; ++r) {
      p = base + 4 * r * stride;
      for (int t = 0; t < cols; ++t, p += stride) load_tile<Chroma>(c, r, t, p);
    }
  }
  c->block_source16[Chroma ? 1 : 0] = p;
}

}  // namespace

void load_source_tile16(block_search_context* c) {
  load_luma_tile<8>(c->block_source8[0], c->level0_geometry.luma_pitch, c->block_source16[0]);
}

void load_source_luma_16x8(block_search_context* c) {
  load_luma_tile<4>(c->block_source8[0], c->level0_geometry.luma_pitch, c->block_source16[0]);
}

void load_source_chroma_tile(block_search_context* c) {
  load_chroma_pair<8, 8>(c->block_source8[1], c->block_source8[2], c->level0_geometry.chroma_pitch,
                         c->block_source16[1]);
}

void load_source_chroma_8x16(block_search_context* c) {
  load_chroma_pair<4, 8>(c->block_source8[1], c->block_source8[2], c->level0_geometry.chroma_pitch,
                         c->block_source16[1]);
}

void load_source_block32(block_search_context* c) { load_block_tiles<2, false>(c); }
void load_source_block64(block_search_context* c) { load_block_tiles<4, false>(c); }
void load_source_block32_chroma(block_search_context* c) { load_block_tiles<2, true>(c); }
void load_source_block64_chroma(block_search_context* c) { load_block_tiles<4, true>(c); }

}  // namespace vuk
