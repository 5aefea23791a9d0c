// The block rate-distortion kernels: the grid form of the SIMD cell estimate
// over the block's cells.
#include "motion/cell_rd.h"
#include "motion/rd_kernels.h"

namespace vuk {

namespace {

template <int W, int H, bool Chroma>
void rd_cost(block_search_context* c) {
  // For sizes from 32x32 up the extent comes from the context, so a block cut by the picture edge
  // is costed on its inside cells alone: 64x64 chroma with parent_size 40 x 64 visits 40 / 8 = 5
  // columns and 8 rows.
  const cell_extent n = rd_cost_cells(W, H, Chroma, *c);
  // Chroma passes the address of element 1 and a plane count of 2, so both chroma planes share one
  // map and one total.
  if constexpr (Chroma)
    c->block_cost = cell_grid_rd_cost(c, 2, c->block_source8 + 1, c->ref8 + 1,
                                      c->level0_geometry.chroma_pitch, n.cols, n.rows,
                                      c->rd_plane_entries[1], c->quarter_width >> 1);
  else
    c->block_cost = cell_grid_rd_cost(c, 1, c->block_source8, c->ref8,
                                      c->level0_geometry.luma_pitch, n.cols, n.rows,
                                      c->rd_plane_entries[0], c->quarter_width);
}

}  // namespace

#define VUK_RD_COST_DEFINE(name, w, h, chroma) \
  void name(block_search_context* c) { rd_cost<w, h, chroma>(c); }
VUK_RD_COST_KERNELS(VUK_RD_COST_DEFINE)
#undef VUK_RD_COST_DEFINE

uint32_t intra_rd_cost_8x8(block_search_context* c) {
  return intra_cell_grid_rd_cost(c, c->block_source8[0], c->level0_geometry.luma_pitch, 2, 2,
                                 c->rd_plane_entries[0], c->quarter_width);
}

}  // namespace vuk
