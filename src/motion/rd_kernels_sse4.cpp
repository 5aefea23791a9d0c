// The block rate-distortion kernels: a walk over the block's cells around the
// SIMD cell estimate.
#include "motion/cell_rd.h"
#include "motion/rd_kernels.h"

namespace vuk {

namespace {

template <int W, int H, bool Chroma>
void rd_cost(block_search_context* c) {
  const cell_extent n = rd_cost_cells(W, H, Chroma, *c);
  uint32_t total = 0;
  if constexpr (Chroma) {
    const ptrdiff_t pitch = c->level0_geometry.chroma_pitch;
    const int map_pitch = c->quarter_width >> 1;
    for (int cy = 0; cy < n.rows; ++cy)
      for (int cx = 0; cx < n.cols; ++cx) {
        set_cell_quant(c, c->rd_plane_entries[1][cy * map_pitch + cx]);
        const ptrdiff_t at = 4 * (cy * pitch + cx);
        for (int plane = 1; plane <= 2; ++plane) {
          load_cell_residual(c, c->block_source8[plane] + at, c->ref8[plane] + at, pitch);
          total += cell_rd_cost(c);
        }
      }
  } else {
    const ptrdiff_t pitch = c->level0_geometry.luma_pitch;
    for (int cy = 0; cy < n.rows; ++cy)
      for (int cx = 0; cx < n.cols; ++cx) {
        const ptrdiff_t at = 4 * (cy * pitch + cx);
        load_cell_residual(c, c->block_source8[0] + at, c->ref8[0] + at, pitch);
        set_cell_quant(c, c->rd_plane_entries[0][cy * c->quarter_width + cx]);
        total += cell_rd_cost(c);
      }
  }
  c->block_cost = total;
}

}  // namespace

#define VUK_RD_COST_DEFINE(name, w, h, chroma) \
  void name(block_search_context* c) { rd_cost<w, h, chroma>(c); }
VUK_RD_COST_KERNELS(VUK_RD_COST_DEFINE)
#undef VUK_RD_COST_DEFINE

uint32_t intra_rd_cost_8x8(block_search_context* c) {
  const ptrdiff_t pitch = c->level0_geometry.luma_pitch;
  uint32_t total = 0;
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 2; ++cx) {
      load_cell_source16(c, c->block_source8[0] + 4 * (cy * pitch + cx), pitch);
      set_cell_quant(c, c->rd_plane_entries[0][cy * c->quarter_width + cx]);
      total += intra_cell_rd_cost(c);
    }
  return total;
}

}  // namespace vuk
