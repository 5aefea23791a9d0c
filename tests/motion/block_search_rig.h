// The full-resolution block searches of one thread over a small picture: a
// motion analysis, a frame pool with the encoder's planes holding R
// references in list order, 8-bit source planes with a margin (the
// rate-distortion kernels read two samples around every cell), the weight
// maps of the cell quantisers, and the preparation of a parent block as the
// band searches and the partition decision make it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/border.h"
#include "core/frame_pool.h"
#include "motion/block_searches.h"
#include "motion/block_windows.h"
#include "motion/me_planes.h"
#include "motion/ref_index_costs.h"
#include "tests/motion/analysis_rig.h"

namespace vuk::testing_rig {

struct block_search_rig {
  static constexpr int32_t source_margin = 16;
  int32_t width, height, refs;
  analysis_rig analysis;
  frame_pool pool{};
  std::vector<uint8_t> pool_memory;
  std::vector<uint8_t> source_memory[3];
  std::vector<uint16_t> weights[2];  // per 4x4 and per 8x8 block

  // t threads share the picture; thread k's context gets what context 0 has
  // (share_settings).
  block_search_rig(int32_t w, int32_t h, int32_t r, int32_t t = 1)
      : width(w), height(h), refs(r), analysis(w, h, t, r) {
    const size_t bytes = frame_pool_size(&pool, w, h, 1, r);
    pool_memory.assign(bytes + 64, 0);
    uint8_t* base = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(pool_memory.data()) + 63) & ~uintptr_t{63});
    layout_frame_pool(&pool, base, w, h, 1, r);
    pool.list.count = r;
    motion_analysis_context& c = ctx();
    c.ref_list = &pool.list;
    c.loaded_ref = 255;
    for (int p = 0; p < 3; ++p) {
      source_memory[p].assign(static_cast<size_t>(pitch(p)) * (rows(p) + 2 * source_margin), 0);
      c.source8[p] = source(p);
    }
    for (int g = 0; g < 2; ++g)
      weights[g].assign(static_cast<size_t>(c.grid_cols[g]) * c.grid_rows[g], 30);
    c.link.weight4_map = weights[0].data();
    c.link.weight8_map = weights[1].data();
    block_search_context& b = c.block_search;
    b.level0_geometry = {c.luma_pitch[0], c.luma_rows[0], c.chroma_pitch[0], c.chroma_rows[0]};
    b.quarter_width = c.level_width[2];
    b.block_scale = 256;
    b.quant_scaling = 64;
    b.ref_count = r;
    reset_ref_index_contexts(&c);
    set_mode(4, true, false);
  }

  // Context 0's frame settings, sources, references and links copied into
  // the other threads' contexts.
  void share_settings() {
    motion_analysis_context& c0 = ctx();
    replicate_motion_settings(&c0);
    for (int32_t t = 1; t < analysis.threads; ++t) {
      motion_analysis_context& c = analysis[t];
      std::copy(std::begin(c0.source8), std::end(c0.source8), c.source8);
      c.ref_list = c0.ref_list;
      c.loaded_ref = 255;
      c.me_mode = c0.me_mode;
      c.quarter_pel = c0.quarter_pel;
      c.chroma_me = c0.chroma_me;
      c.scale16_map = c0.scale16_map;
      block_search_context& b = c.block_search;
      const block_search_context& b0 = c0.block_search;
      b.level0_geometry = b0.level0_geometry;
      b.quarter_width = b0.quarter_width;
      b.block_scale = b0.block_scale;
      b.quant_scaling = b0.quant_scaling;
      b.ref_count = b0.ref_count;
      b.qpel = b0.qpel;
      reset_ref_index_contexts(&c);
    }
  }

  motion_analysis_context& ctx() { return analysis[0]; }
  block_search_context& search() { return analysis[0].block_search; }
  motion_field& field() { return analysis.field(); }
  frame_buffer& buffer(int r) { return *pool.list.ref_buffers[r]; }
  int32_t pitch(int plane) {
    return plane == plane_luma ? ctx().luma_pitch[0] : ctx().chroma_pitch[0];
  }
  int32_t cols(int plane) const { return plane == plane_luma ? width : width / 2; }
  int32_t rows(int plane) const { return plane == plane_luma ? height : height / 2; }
  uint8_t* source(int plane) {
    return source_memory[plane].data() + static_cast<ptrdiff_t>(source_margin) * pitch(plane) +
           source_margin;
  }

  void set_mode(int32_t me_mode, bool qpel, bool chroma) {
    ctx().me_mode = me_mode;
    ctx().quarter_pel = qpel ? 1 : 0;
    ctx().chroma_me = chroma ? 1 : 0;
    search().qpel = qpel ? 1 : 0;
  }

  // Reference r's 16-bit level-0 planes from f(plane, y, x), bordered, and
  // its 8-bit search planes built from them.
  void build_reference(int r, const std::function<int16_t(int, int, int)>& f) {
    frame_buffer& buf = buffer(r);
    for (int p = 0; p < 3; ++p)
      for (int y = 0; y < rows(p); ++y)
        for (int x = 0; x < cols(p); ++x) buf.planes[p][0][y * pitch(p) + x] = f(p, y, x);
    pad_plane16_luma(buf.planes[plane_luma][0], width, height, pitch(0), band_whole);
    for (int p : {plane_cr, plane_cb})
      pad_plane16_chroma(buf.planes[p][0], width / 2, height / 2, pitch(p), band_whole);
    // The plane builders read the newest reference: make slot r the head.
    reference_list head = pool.list;
    head.ref_buffers[0] = &buf;
    head.refs[0] = pool.list.refs[r];
    ctx().ref_list = &head;
    thread_sync sync = lone_sync();
    // Context 0 builds the whole picture, whatever its share of several threads.
    motion_analysis_context& c = ctx();
    const int32_t band[3] = {c.band_row16, c.band_rows16, c.band_flag};
    c.band_row16 = 0;
    c.band_rows16 = c.grid_rows[grid16];
    c.band_flag = band_whole;
    build_me_planes_qpel(&c, buf.planes[plane_luma], &sync);
    build_me_chroma_planes(&c, &buf.planes[plane_cr][0], &sync);
    c.band_row16 = band[0];
    c.band_rows16 = band[1];
    c.band_flag = band[2];
    ctx().ref_list = &pool.list;
    ctx().loaded_ref = 255;
  }

  // The 8-bit source: reference r's search planes at vector v (quarter
  // samples), so that v measures no distortion in any plane.
  void source_from(int r, int16_t vx, int16_t vy) {
    const frame_buffer& buf = buffer(r);
    const uint8_t* luma = buf.me_luma[(vy & 3) * 4 + (vx & 3)] + (vy >> 2) * pitch(0) + (vx >> 2);
    const int chroma_phase = ((vy >> 2) & 1) * 2 + ((vx >> 2) & 1);
    for (int p = 0; p < 3; ++p) {
      const uint8_t* from = p == plane_luma ? luma
                                            : buf.me_chroma[p - plane_cr][chroma_phase] +
                                                  (vy >> 3) * pitch(p) + (vx >> 3);
      for (int y = 0; y < rows(p); ++y)
        for (int x = 0; x < cols(p); ++x) source(p)[y * pitch(p) + x] = from[y * pitch(p) + x];
    }
  }

  // The parent block (col, row) of side 64, 32, 16 or 8 made ready for the
  // searches of its parts: walk position and grid, candidate grid, window,
  // size, sources. Parents of 64 and 32 through their preparation
  // functions; parents of 16 and 8 as the band searches set them.
  void prepare_parent(int32_t side, int32_t col, int32_t row) {
    motion_analysis_context& c = ctx();
    block_search_context& b = search();
    const int g = side == 64 ? grid64 : side == 32 ? grid32 : side == 16 ? grid16 : grid8;
    c.walk_col = col;
    c.walk_row = row;
    c.walk_cols = c.grid_cols[g];
    c.walk_rows = c.grid_rows[g];
    b.entry_grid[0] = c.grid_cols[g];
    b.entry_grid[1] = c.grid_rows[g];
    b.run_origin[0] = b.run_origin[1] = 0;
    if (side == 64) {
      begin_block64_search(&c, col, row);
    } else if (side == 32) {
      set_block_extent(&c, 32, col, row);
      begin_block32_search(&c, col, row);
    } else {
      const int32_t x = side * col, y = side * row;
      b.search_col = col;
      b.search_row = row;
      b.child_cols = c.grid_cols[g - 1];
      c.win_max_x = std::min(8160, width - x - side + 8);
      c.win_max_y = std::min(8160, height - y - side + 8);
      c.win_min_x = std::max(-8160, -8 - x);
      c.win_min_y = std::max(-8160, -8 - y);
      b.parent_size[0] = b.parent_size[1] = side;
      b.part_extent[0] = b.part_extent[1] = -1;
      b.block_source16[0] = b.source_tiles;
      b.block_source16[1] = b.source_tiles_chroma;
    }
  }

  // The index of a block of grid g at (col, row).
  int32_t index(int g, int32_t col, int32_t row) { return row * ctx().grid_cols[g] + col; }
  motion_entry& entry(int r, int g, int32_t i) { return field().ref_entries[r][g][i]; }
  block_ref_list& list(int g, int32_t i) { return field().ref_lists[g][i]; }
  block_ref_list& half_list(int g, int32_t i) { return field().half_ref_lists[g][i]; }
};

}  // namespace vuk::testing_rig
