/*
 * Prepares each plane's level context once per laid-out context, then moves it and the plane's
 * at_mb pointers to one macroblock at a time. Set-up stores the geometry, the run's start pointers
 * and the kernel sets; positioning builds on them and on the bound frame planes, so it must come
 * after both. The at_mb pointers are computed from the map origins on each call, not stepped from
 * the previous macroblock.
 */
#include "analysis/analysis_levels.h"

#include <cassert>
#include <cstddef>

#include "analysis/analysis_maps.h"
#include "analysis/lowband_kernels.h"
#include "entropy/node_coders.h"
#include "pattern/block_patterns.h"
#include "transform/cell_kernels.h"

namespace vuk {

namespace {

constexpr int32_t luma_mb_samples = 16;
constexpr int32_t chroma_mb_samples = 8;

// Entries from a map's origin to macroblock (col, row) on the grid of luma
// level `grid`, whose rows are w >> grid entries and where a macroblock
// spans 16 >> grid entries each way.
ptrdiff_t grid_offset(uint32_t w, int grid, uint32_t col, uint32_t row) {
  // With w = 1920 and grid 2, macroblock (3, 2) spans 4 entries on rows of 480, so the offset is 2
  // * 4 * 480 + 3 * 4 = 3852.
  const ptrdiff_t span = luma_mb_samples >> grid;
  return static_cast<ptrdiff_t>(row) * span * static_cast<ptrdiff_t>(w >> grid) + col * span;
}

template <class T>
T* at(T* base, ptrdiff_t offset) {
  // A null map stays null; adding the offset would make an address that a later null test could
  // not catch.
  return base ? base + offset : nullptr;
}

const block_pattern_kernels* pattern_set_of(kernel_set kernels) {
  return kernels == kernel_set::simd ? &simd_block_patterns : &portable_block_patterns;
}

void init_plane_levels(const frame_analysis_context& c, plane_analysis_context& p, bool chroma) {
  mb_level_context* lc = &p.level_context;
  int32_t widths[5];
  for (int k = 0; k < 5; ++k) widths[k] = static_cast<int32_t>(p.level_width[k]);
  if (chroma) {
    set_chroma_plane_geometry(lc, widths);
  } else {
    set_luma_plane_geometry(lc, widths);
  }
  const uint32_t mx = c.run_start_col, my = c.run_start_row;
  lc->start_mb_x = mx;
  lc->start_mb_y = my;
  lc->mbs_per_row = p.level_width[0] / luma_mb_samples;
  const int levels = chroma ? chroma_levels : luma_levels;
  const int32_t mb_samples = chroma ? chroma_mb_samples : luma_mb_samples;
  for (int l = 0; l < levels; ++l) {
    // A type map has one entry per two samples each way, so a luma macroblock spans 8, 4, 2 and 1
    // entries at levels 0 to 3 and a chroma one 4, 2 and 1.
    const ptrdiff_t step = mb_samples >> l, entries = step / 2;
    lc->start_type_map[l] =
        p.type_map[l] + static_cast<ptrdiff_t>(my) * entries * lc->entry_stride[l] + mx * entries;
    // Row 0 of the own planes is the run's first macroblock row.
    lc->start_value[l] = p.own_value[l] + mx * step;
    lc->start_diff[l] = p.own_diff[l] + mx * step;
    lc->start_ref[l] = nullptr;
  }
  if (chroma) {
    repoint_chroma_reference_planes(lc, p.prediction_pyramid);
  } else {
    repoint_luma_reference_planes(lc, p.prediction_pyramid);
  }
  // The loop above covers only chroma's own levels, so the level-3 block pointers are set here by
  // hand.
  if (chroma) lc->block_value3 = lc->block_diff3 = lc->block_ref3 = lc->scratch_cell;
  clear_level_context_work(lc);
  // set_mb_positions fills these for luma alone and leaves the chroma contexts' null.
  for (int k = 0; k < 3; ++k) lc->dc_plane_a[k] = lc->dc_plane_b[k] = nullptr;
  lc->pattern_set = pattern_set_of(c.kernel_choice);
  p.cell_kernels = init_cell_kernel_tables(1);
  p.lowband = lowband_kernels_for(c.kernel_choice);
  p.node_coder = encode_node;
}

}  // namespace

void init_analysis_level_contexts(frame_analysis_context* ctx) {
  for (int plane = 0; plane < 3; ++plane)
    init_plane_levels(*ctx, ctx->planes[plane], plane != plane_luma);
}

void set_mb_positions(frame_analysis_context* ctx, int plane, uint32_t mb_col, uint32_t mb_row) {
  plane_analysis_context& p = ctx->planes[plane];
  mb_level_context* lc = &p.level_context;
  const bool chroma = plane != plane_luma;
  assert(p.prediction_pyramid[0] && "set_frame_buffer_planes binds reference level 0");
  const auto col = static_cast<int32_t>(mb_col), row = static_cast<int32_t>(mb_row);
  if (chroma) {
    point_chroma_mb_planes(lc, col, row);
  } else {
    point_luma_mb_planes(lc, col, row);
  }

  mb_positions& m = p.at_mb;
  m.col = mb_col;
  m.row = mb_row;
  const uint32_t w = p.level_width[0];
  const int pyramid_levels = chroma ? analysis_chroma_levels : analysis_luma_levels;
  const int32_t mb_samples = chroma ? chroma_mb_samples : luma_mb_samples;
  for (int k = 0; k < pyramid_levels; ++k) {
    const ptrdiff_t step = mb_samples >> k;
    const ptrdiff_t pitch = chroma ? p.chroma_pitch[k] : p.level_pitch_of[k];
    // Macroblock (3, 2) at k = 1 has step 8 in luma, giving 16 * pitch + 24, and step 4 in chroma,
    // giving 8 * pitch + 12.
    const ptrdiff_t offset = row * step * pitch + col * step;
    m.source_pyramid[k] = at(p.source_pyramid[k], offset);
    m.residual_pyramid[k] = at(p.residual_pyramid[k], offset);
  }
  for (const energy_map_entry& e : energy_maps) {
    const int grid = chroma ? e.chroma_grid : e.luma_grid;
    // Grid 0 marks a map this plane lacks; its at_mb field is left untouched.
    if (grid == 0) continue;
    const ptrdiff_t offset = grid_offset(w, grid, mb_col, mb_row);
    m.*e.source_at_mb = at(p.*e.source, offset);
    // The mb_weight row has a null residual member, and dereferencing that would be undefined.
    if (e.residual) m.*e.residual_at_mb = at(p.*e.residual, offset);
  }
  for (const weight_map_entry& e : residual_weight_maps) {
    const int grid = chroma ? e.chroma_grid : e.luma_grid;
    if (grid != 0) m.*e.at_mb = at(p.*e.field, grid_offset(w, grid, mb_col, mb_row));
  }
  // These maps belong to the context, not to a plane, so chroma uses the same grids 2, 3 and 4 as
  // luma, with 4, 2 and 1 entries per macroblock.
  for (int k = 0; k < 3; ++k) {
    const ptrdiff_t offset = grid_offset(w, k + 2, mb_col, mb_row);
    m.brightness_weight[k] = at(ctx->brightness_weight[k], offset);
    m.brightness_weight_inv[k] = at(ctx->brightness_weight_inv[k], offset);
  }

  if (!chroma) {
    // The chroma marks: chroma level k's map has the stride of luma level
    // k + 1's, and a macroblock spans as many entries in both.
    for (int k = 0; k < chroma_levels; ++k) {
      const ptrdiff_t span = (luma_mb_samples / 2) >> (k + 1);
      const ptrdiff_t offset = row * span * lc->entry_stride[k + 1] + col * span;
      // The offset counts type-map entries, so it is added before the cast to int16_t.
      lc->dc_plane_a[k] = reinterpret_cast<int16_t*>(ctx->planes[plane_cr].type_map[k] + offset);
      lc->dc_plane_b[k] = reinterpret_cast<int16_t*>(ctx->planes[plane_cb].type_map[k] + offset);
    }
  }
}

}  // namespace vuk
