// The source loaders: they widen the 8-bit source of the block being searched
// (block_source8, level-0 pitches) into the 16-bit copies that the distortion
// kernels read, once per block, in the layouts of distortion_kernels.h.
//
// - load_source_tile16, load_source_luma_16x8: a luma tile (or its first
//   half) at block_source16[0].
// - load_source_chroma_tile: the chroma tile of a 16x16 luma block at
//   block_source16[1]; load_source_chroma_8x16: the two 4x8 chroma blocks of
//   an 8x16 luma block there, first plane then second.
// - load_source_block32(_chroma), load_source_block64(_chroma): the tiles of
//   a 32x32 block (two-tile grid) or 64x64 block (four-tile grid) that lie
//   inside the picture by parent_size, from the tile buffer base
//   (source_tiles, source_tiles_chroma); tiles outside are not written.
//   They leave block_source16 at the last tile written (32x32) or just past
//   it (64x64); callers set it again before use.
//
// None changes the 8-bit source pointers; SIMD form only.
#pragma once

#include <string_view>

#include "motion/search_context.h"

namespace vuk {

// Every loader: name, luma block width and height, chroma.
#define VUK_SOURCE_LOADERS(X)                 \
  X(load_source_tile16, 16, 16, false)        \
  X(load_source_luma_16x8, 16, 8, false)      \
  X(load_source_chroma_tile, 16, 16, true)    \
  X(load_source_chroma_8x16, 8, 16, true)     \
  X(load_source_block32, 32, 32, false)       \
  X(load_source_block64, 64, 64, false)       \
  X(load_source_block32_chroma, 32, 32, true) \
  X(load_source_block64_chroma, 64, 64, true)

#define VUK_DECLARE_SOURCE_LOADER(name, ...) void name(block_search_context* c);
VUK_SOURCE_LOADERS(VUK_DECLARE_SOURCE_LOADER)
#undef VUK_DECLARE_SOURCE_LOADER

struct source_loader_member {
  std::string_view name;
  int width, height;
  bool chroma;
  block_kernel fn;
};

#define VUK_SOURCE_LOADER_MEMBER(name, w, h, chroma) {#name, w, h, chroma, name},
inline constexpr source_loader_member source_loader_members[] = {
    VUK_SOURCE_LOADERS(VUK_SOURCE_LOADER_MEMBER)};
#undef VUK_SOURCE_LOADER_MEMBER

}  // namespace vuk
