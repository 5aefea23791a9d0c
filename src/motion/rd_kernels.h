// The block rate-distortion kernels: the cell estimate of cell_rd.h summed
// over the 4x4 cells of a block, each cell under the quantiser of its entry
// in the per-cell quantiser maps (rd_plane_entries; luma rows of
// quarter_width entries, chroma rows of half as many). Residual = the source
// at block_source8 minus the candidate at ref8, both with the level-0 pitches.
//
// - rd_cost_luma_*: every 4x4 luma cell of the block in raster order of
//   cells; the 32x32 and larger members only the cells inside the picture
//   (32x32: block_size; 32x64: block_size[0] x parent_size[1]; 64x32:
//   parent_size[0] x block_size[1]; 64x64: parent_size).
// - rd_cost_chroma_*: every 4x4 chroma cell (8x8 luma) likewise; one
//   quantiser per chroma cell costs the first chroma plane's cell, then the
//   second's.
//
// Each sets block_cost to the unsigned 32-bit total. The source and
// candidate planes must hold valid samples two rows and columns around every
// cell visited. SIMD form only.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

#include "motion/search_context.h"

namespace vuk {

// Every member: name, luma block width and height, chroma.
#define VUK_RD_COST_KERNELS(X)          \
  X(rd_cost_luma_4x4, 4, 4, false)      \
  X(rd_cost_luma_4x8, 4, 8, false)      \
  X(rd_cost_luma_8x4, 8, 4, false)      \
  X(rd_cost_luma_8x8, 8, 8, false)      \
  X(rd_cost_luma_8x16, 8, 16, false)    \
  X(rd_cost_luma_16x8, 16, 8, false)    \
  X(rd_cost_luma_16x16, 16, 16, false)  \
  X(rd_cost_luma_16x32, 16, 32, false)  \
  X(rd_cost_luma_32x16, 32, 16, false)  \
  X(rd_cost_luma_32x32, 32, 32, false)  \
  X(rd_cost_luma_32x64, 32, 64, false)  \
  X(rd_cost_luma_64x32, 64, 32, false)  \
  X(rd_cost_luma_64x64, 64, 64, false)  \
  X(rd_cost_chroma_8x8, 8, 8, true)     \
  X(rd_cost_chroma_8x16, 8, 16, true)   \
  X(rd_cost_chroma_16x8, 16, 8, true)   \
  X(rd_cost_chroma_16x16, 16, 16, true) \
  X(rd_cost_chroma_16x32, 16, 32, true) \
  X(rd_cost_chroma_32x16, 32, 16, true) \
  X(rd_cost_chroma_32x32, 32, 32, true) \
  X(rd_cost_chroma_32x64, 32, 64, true) \
  X(rd_cost_chroma_64x32, 64, 32, true) \
  X(rd_cost_chroma_64x64, 64, 64, true)

#define VUK_DECLARE_RD_COST_KERNEL(name, ...) void name(block_search_context* c);
VUK_RD_COST_KERNELS(VUK_DECLARE_RD_COST_KERNEL)
#undef VUK_DECLARE_RD_COST_KERNEL

struct rd_cost_member {
  std::string_view name;
  int width, height;  // luma samples
  bool chroma;
  block_kernel fn;
};

#define VUK_RD_COST_MEMBER(name, w, h, chroma) {#name, w, h, chroma, name},
inline constexpr rd_cost_member rd_cost_members[] = {VUK_RD_COST_KERNELS(VUK_RD_COST_MEMBER)};
#undef VUK_RD_COST_MEMBER
static_assert(std::size(rd_cost_members) == 23);

constexpr block_kernel rd_cost_kernel(int w, int h, bool chroma) {
  for (const rd_cost_member& m : rd_cost_members)
    if (m.width == w && m.height == h && m.chroma == chroma) return m.fn;
  return nullptr;
}

// The cells a member visits: columns and rows of 4x4 cells of its plane.
struct cell_extent {
  int cols, rows;
};
constexpr cell_extent rd_cost_cells(int w, int h, bool chroma, const block_search_context& c) {
  int iw = w, ih = h;  // luma samples inside the picture
  if (w == 32 && h == 32) {
    iw = c.block_size[0];
    ih = c.block_size[1];
  } else if (w == 32 && h == 64) {
    iw = c.block_size[0];
    ih = c.parent_size[1];
  } else if (w == 64 && h == 32) {
    iw = c.parent_size[0];
    ih = c.block_size[1];
  } else if (w == 64 && h == 64) {
    iw = c.parent_size[0];
    ih = c.parent_size[1];
  }
  const int cell = chroma ? 8 : 4;
  return {iw / cell, ih / cell};
}

// The cost of the 8x8 luma block at block_source8[0] coded without
// prediction: the intra cell cost of its four cells, each under its own
// quantiser. Returns it; block_cost is left alone.
uint32_t intra_rd_cost_8x8(block_search_context* c);

}  // namespace vuk
