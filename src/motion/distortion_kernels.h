// The block distortion kernels of the motion search: sums of squared
// differences between a candidate block and the block being coded.
//
// - me_sse8_luma_*: a candidate in an 8-bit luma phase plane (ref8[0],
//   level0_geometry.luma_pitch) against the 16-bit copy of the source at
//   block_source16[0]; result in block_cost.
// - me_sse8_chroma_*: both chroma planes at once (ref8[1], ref8[2],
//   level0_geometry.chroma_pitch) against block_source16[1]; the size in the
//   name is the luma block's, each chroma block is half as wide and high.
// - me_sse16_*: two blocks of a pyramid level, cand against src, both `pitch`
//   samples per row; result in dist.
//
// Each difference saturates to 16 bits and every sum wraps modulo 2^32. The
// kernels exist in SIMD form only (files *_sse4.cpp), change no field but
// their result, and read exactly their block (no over-read).
//
// The 16-bit source copies hold the 8-bit samples widened without scaling:
// - raster: the block row after row (a 4-wide block puts two rows in a group
//   of eight samples); chroma: the first plane's block, then the second's;
// - luma tile (a 16x16 block, or its first half for 16x8): eight row pairs,
//   pair k at samples 32k..32k+31 as upper row columns 8-15, lower row 8-15,
//   upper 0-7, lower 0-7;
// - chroma tile (the chroma of a 16x16 block): the first plane's 8x8, then
//   the second's, 128 samples;
// - tile grids (32- and 64-sample blocks): tile (row r, column c) at tile
//   index 2r + c (two-tile grid) or 4r + c (four-tile grid); luma tiles lie
//   luma_tile_stride samples apart, chroma tiles chroma_tile_stride;
// - the chroma of a 4x4 luma block: the first plane's 2x2 as samples 0-1 of
//   rows 0 and 1, four samples the kernel ignores, then the second plane's
//   the same way (16 samples).
//
// Clipped kernels sum only the tiles inside the picture, counted from the
// inside sizes: 32x32 from block_size (1 tile when bit 4 is set, else 2, per
// direction); 32x64 columns from block_size[0], rows parent_size[1] / 16;
// 64x32 columns 3 when bit 4 of parent_size[0] is set, else 4, rows
// block_size[1] / 16; 64x64 parent_size / 16. The 64x64 kernels read their
// source from the tile buffer base (source_tiles, source_tiles_chroma), not
// from block_source16.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "motion/search_context.h"

namespace vuk {

inline constexpr int luma_tile_stride = 336;
inline constexpr int chroma_tile_stride = 128;

// How a member finds its source: one direct block at block_source16, tiles of
// the two-tile or the four-tile grid from block_source16, or tiles of the
// four-tile grid from the tile buffer base.
enum class sse8_form : uint8_t { direct, grid2, grid4, grid4_base };

// Every full-resolution member: name, luma block width and height, source
// form, clipped.
#define VUK_ME_SSE8_LUMA_KERNELS(X)                  \
  X(me_sse8_luma_4x4, 4, 4, direct, false)           \
  X(me_sse8_luma_8x4, 8, 4, direct, false)           \
  X(me_sse8_luma_4x8, 4, 8, direct, false)           \
  X(me_sse8_luma_8x8, 8, 8, direct, false)           \
  X(me_sse8_luma_8x16, 8, 16, direct, false)         \
  X(me_sse8_luma_16x8, 16, 8, direct, false)         \
  X(me_sse8_luma_16x16, 16, 16, direct, false)       \
  X(me_sse8_luma_16x32, 16, 32, grid2, false)        \
  X(me_sse8_luma_32x16, 32, 16, grid2, false)        \
  X(me_sse8_luma_32x32, 32, 32, grid4, false)        \
  X(me_sse8_luma_32x32_clipped, 32, 32, grid4, true) \
  X(me_sse8_luma_32x64, 32, 64, grid4, false)        \
  X(me_sse8_luma_32x64_clipped, 32, 64, grid4, true) \
  X(me_sse8_luma_64x32, 64, 32, grid4, false)        \
  X(me_sse8_luma_64x32_clipped, 64, 32, grid4, true) \
  X(me_sse8_luma_64x64, 64, 64, grid4_base, false)   \
  X(me_sse8_luma_64x64_clipped, 64, 64, grid4_base, true)

#define VUK_ME_SSE8_CHROMA_KERNELS(X)                  \
  X(me_sse8_chroma_4x4, 4, 4, direct, false)           \
  X(me_sse8_chroma_8x4, 8, 4, direct, false)           \
  X(me_sse8_chroma_4x8, 4, 8, direct, false)           \
  X(me_sse8_chroma_8x8, 8, 8, direct, false)           \
  X(me_sse8_chroma_16x8, 16, 8, direct, false)         \
  X(me_sse8_chroma_8x16, 8, 16, direct, false)         \
  X(me_sse8_chroma_16x16, 16, 16, direct, false)       \
  X(me_sse8_chroma_16x32, 16, 32, grid2, false)        \
  X(me_sse8_chroma_32x16, 32, 16, grid2, false)        \
  X(me_sse8_chroma_32x32, 32, 32, grid4, false)        \
  X(me_sse8_chroma_32x32_clipped, 32, 32, grid4, true) \
  X(me_sse8_chroma_32x64, 32, 64, grid4, false)        \
  X(me_sse8_chroma_32x64_clipped, 32, 64, grid4, true) \
  X(me_sse8_chroma_64x32, 64, 32, grid4, false)        \
  X(me_sse8_chroma_64x32_clipped, 64, 32, grid4, true) \
  X(me_sse8_chroma_64x64, 64, 64, grid4_base, false)   \
  X(me_sse8_chroma_64x64_clipped, 64, 64, grid4_base, true)

// Every pyramid member: name, block width and height in level samples.
#define VUK_ME_SSE16_KERNELS(X) \
  X(me_sse16_4x4, 4, 4)         \
  X(me_sse16_4x8, 4, 8)         \
  X(me_sse16_4x12, 4, 12)       \
  X(me_sse16_4x16, 4, 16)       \
  X(me_sse16_8x4, 8, 4)         \
  X(me_sse16_8x8, 8, 8)         \
  X(me_sse16_8x12, 8, 12)       \
  X(me_sse16_8x16, 8, 16)       \
  X(me_sse16_8x24, 8, 24)       \
  X(me_sse16_8x32, 8, 32)       \
  X(me_sse16_12x4, 12, 4)       \
  X(me_sse16_12x8, 12, 8)       \
  X(me_sse16_12x12, 12, 12)     \
  X(me_sse16_12x16, 12, 16)     \
  X(me_sse16_16x4, 16, 4)       \
  X(me_sse16_16x8, 16, 8)       \
  X(me_sse16_16x12, 16, 12)     \
  X(me_sse16_16x16, 16, 16)     \
  X(me_sse16_16x24, 16, 24)     \
  X(me_sse16_16x32, 16, 32)     \
  X(me_sse16_24x8, 24, 8)       \
  X(me_sse16_24x16, 24, 16)     \
  X(me_sse16_24x24, 24, 24)     \
  X(me_sse16_24x32, 24, 32)     \
  X(me_sse16_32x8, 32, 8)       \
  X(me_sse16_32x16, 32, 16)     \
  X(me_sse16_32x24, 32, 24)     \
  X(me_sse16_32x32, 32, 32)

#define VUK_DECLARE_BLOCK_KERNEL(name, ...) void name(block_search_context* c);
#define VUK_DECLARE_PYRAMID_KERNEL(name, ...) void name(pyramid_search_context* c);
VUK_ME_SSE8_LUMA_KERNELS(VUK_DECLARE_BLOCK_KERNEL)
VUK_ME_SSE8_CHROMA_KERNELS(VUK_DECLARE_BLOCK_KERNEL)
VUK_ME_SSE16_KERNELS(VUK_DECLARE_PYRAMID_KERNEL)

struct sse8_member {
  std::string_view name;
  int width, height;  // luma samples
  sse8_form form;
  bool clipped;
  block_kernel fn;
};

struct sse16_member {
  std::string_view name;
  int width, height;  // level samples
  pyramid_kernel fn;
};

#define VUK_SSE8_MEMBER(name, w, h, form, clipped) {#name, w, h, sse8_form::form, clipped, name},
#define VUK_SSE16_MEMBER(name, w, h) {#name, w, h, name},
inline constexpr sse8_member me_sse8_luma_members[] = {VUK_ME_SSE8_LUMA_KERNELS(VUK_SSE8_MEMBER)};
inline constexpr sse8_member me_sse8_chroma_members[] = {
    VUK_ME_SSE8_CHROMA_KERNELS(VUK_SSE8_MEMBER)};
inline constexpr sse16_member me_sse16_members[] = {VUK_ME_SSE16_KERNELS(VUK_SSE16_MEMBER)};
#undef VUK_SSE8_MEMBER
#undef VUK_SSE16_MEMBER

// Lookups for the kernel tables, which are built as constant data: the member
// of a size (and clipping), or null when there is none.
constexpr block_kernel find_sse8_kernel(const sse8_member (&set)[17], int w, int h, bool clipped) {
  for (const sse8_member& m : set)
    if (m.width == w && m.height == h && m.clipped == clipped) return m.fn;
  return nullptr;
}
constexpr block_kernel me_sse8_luma_kernel(int w, int h, bool clipped = false) {
  return find_sse8_kernel(me_sse8_luma_members, w, h, clipped);
}
constexpr block_kernel me_sse8_chroma_kernel(int w, int h, bool clipped = false) {
  return find_sse8_kernel(me_sse8_chroma_members, w, h, clipped);
}
constexpr pyramid_kernel me_sse16_kernel(int w, int h) {
  for (const sse16_member& m : me_sse16_members)
    if (m.width == w && m.height == h) return m.fn;
  return nullptr;
}

static_assert(std::size(me_sse16_members) == 28);

}  // namespace vuk
