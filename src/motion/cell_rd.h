// The rate-distortion estimate of one 4x4 cell: the cell's residual (or, for
// intra coding, its source) in an 8x8 window is analysed the way the
// multi-level transform would code it (a coarse 2x2 level with its DC, a
// vertical or horizontal direction, or the samples themselves), the bits of
// the quantised values come from tables, and distortion and rate combine into
// one 32-bit cost. All of it works on the cell fields of the
// block_search_context: cell_window (rows and columns -2..5 around the cell,
// raster), the analysis results and the quantiser of the cell.
//
// Arithmetic is exactly 16-bit where the estimate says so: sums and
// differences of samples saturate, the 2x2 block sums and D + 2 wrap, sums of
// squares and costs are unsigned 32-bit and wrap. Squared errors are taken as
// (prediction - sample), saturated. SIMD form only (cell_rd_sse4.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "entropy/quant_index_map.h"
#include "entropy/value_tables.h"
#include "motion/search_context.h"

namespace vuk {

// The thirty values of x at which Qx(x) steps up by one, from 17 to 46: the
// quantiser map's own thresholds.
inline constexpr std::span<const uint32_t, 30> qidx_thresholds{quant_index_thresholds + 17, 30};

// The quantiser index Qx(x): the entropy coder's quantiser map, raised to 16
// (smaller indices are raised to 16 anyway).
static inline uint32_t quant_index_of(uint32_t x) {
  const uint32_t q = quant_index_map(x);
  return q < 16 ? 16 : q;
}

// Quadrant window indices (top-left sample of each quadrant, raster): top-left,
// top-right, bottom-left, bottom-right.
inline constexpr int quadrant_window_index[4] = {18, 20, 34, 36};

// Window builders. They read rows and columns -2..5 around the cell's
// top-left sample; the planes must hold valid samples there.
void load_cell_source16(block_search_context* c, const uint8_t* src, ptrdiff_t pitch);
void load_cell_residual(block_search_context* c, const uint8_t* src, const uint8_t* pred,
                        ptrdiff_t pitch);
// Window rows -2..1 are predicted from top_left (columns -2..1) and top_right
// (columns 2..5), rows 2..5 from bottom_left and bottom_right; each pointer
// addresses the cell's top-left position in its own prediction plane.
void load_cell_residual_quarters(block_search_context* c, const uint8_t* src,
                                 const uint8_t* top_left, const uint8_t* top_right,
                                 const uint8_t* bottom_left, const uint8_t* bottom_right,
                                 ptrdiff_t pitch);

// The quantiser of the next cells from a quantiser map value: cell_threshold,
// cell_rate_weight, cell_dist_weight, cell_qidx.
void set_cell_quant(block_search_context* c, uint32_t map_value);

// The analyses: level_grid, dc_pred, dc_level, quad_energy, level1_energy;
// the level-1 direction (dir_energy[0], dir_coefs[0..1]); the directions of
// the two quadrants of half h (0 the cell's upper rows, 1 the lower):
// dir_energy and dir_coefs as (left, right).
void analyse_cell_levels(block_search_context* c);
void analyse_cell_direction(block_search_context* c);
void analyse_quadrant_directions(block_search_context* c, int half);

// Bits (eighths) of the four window samples k, k + 1, k + 8, k + 9 at
// cell_qidx, and of dir_coefs 2u and 2u + 1 at cell_qidx - 2s; cell_* with
// the inter magnitude rule, intra_* with the intra rule.
uint32_t cell_sample_bits(const block_search_context* c, int k);
uint32_t intra_sample_bits(const block_search_context* c, int k);
uint32_t cell_dir_bits(const block_search_context* c, int s, int u);
uint32_t intra_dir_bits(const block_search_context* c, int s, int u);

// The cost of the cell in cell_window under the quantiser of set_cell_quant.
uint32_t cell_rd_cost(block_search_context* c);
uint32_t intra_cell_rd_cost(block_search_context* c);

// The summed cost (wrapping) of a grid of cols x rows cells (each at most
// max_grid_cells) in one plane, or in two planes (the chroma pair) under one
// quantiser per cell: the cell at (cx, cy) under the quantiser of map value
// map[cy * map_pitch + cx]. The same as load_cell_residual (or
// load_cell_source16), set_cell_quant and cell_rd_cost (or
// intra_cell_rd_cost) cell by cell. src[p] and pred[p] address the grid's
// top-left sample in plane p; the planes must hold valid samples two rows
// and columns around the grid. The cell fields are left in no defined state.
inline constexpr int max_grid_cells = 16;
uint32_t cell_grid_rd_cost(block_search_context* c, int planes, const uint8_t* const* src,
                           const uint8_t* const* pred, ptrdiff_t pitch, int cols, int rows,
                           const uint16_t* map, int map_pitch);
uint32_t intra_cell_grid_rd_cost(block_search_context* c, const uint8_t* src, ptrdiff_t pitch,
                                 int cols, int rows, const uint16_t* map, int map_pitch);

}  // namespace vuk
