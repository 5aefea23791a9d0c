#include "analysis/level_exchange.h"

#include <cassert>
#include <cstring>
#include <initializer_list>

#include "core/border.h"
#include "transform/mirror.h"

namespace vuk {

namespace {

// A grid of square blocks over one level of a plane: macroblocks, or the
// 8x8 tiles of luma level 0 (two per macroblock each way).
struct block_grid {
  int level;
  int32_t size;     // samples per block side
  int32_t per_row;  // blocks across the picture
  int32_t rows;     // blocks down the picture
  int32_t per_mb;   // blocks per macroblock side
  int32_t mb_size;  // samples per macroblock side at the level
};

// How one plane's levels are exchanged: the two coarse levels that go
// together (the 2x2 and 4x4 blocks of a macroblock), the level of 8x8
// macroblock blocks, and for luma level 0 in tiles.
struct plane_exchange {
  frame_analysis_context* ctx;
  plane_analysis_context* p;
  bool chroma;
  int32_t cols;  // macroblocks across
  int32_t rows;  // macroblocks down

  plane_exchange(frame_analysis_context* c, int plane)
      : ctx(c),
        p(&c->planes[plane]),
        chroma(plane != plane_luma),
        cols(static_cast<int32_t>(p->level_width[0] / 16)),
        rows(static_cast<int32_t>(p->level_height[0] / 16)) {}

  int levels() const { return chroma ? chroma_levels : luma_levels; }
  // The luma level whose geometry the plane's level k has.
  int luma_equivalent(int k) const { return chroma ? k + 1 : k; }
  int32_t mb_size(int k) const { return (chroma ? 8 : 16) >> k; }
  ptrdiff_t pitch(int k) const { return p->row_offset[k][1]; }
  int32_t width(int k) const { return static_cast<int32_t>(p->level_width[luma_equivalent(k)]); }
  int coarse() const { return levels() - 1; }
  int level_8x8() const { return chroma ? 0 : 1; }

  block_grid mb_grid(int k) const { return {k, mb_size(k), cols, rows, 1, mb_size(k)}; }
  block_grid tile_grid() const { return {0, 8, 2 * cols, 2 * rows, 2, 16}; }

  // Block (bx, by) of a thread's own plane of level k, whose row 0 is the
  // first sample row of the thread's first macroblock row.
  static int16_t* own_block(const frame_analysis_context& owner, int16_t* plane,
                            const block_grid& g, ptrdiff_t pitch, int32_t bx, int32_t by) {
    const ptrdiff_t row = ptrdiff_t{by} * g.size - ptrdiff_t{owner.run_start_row} * g.mb_size;
    return plane + row * pitch + ptrdiff_t{bx} * g.size;
  }
  // Block (bx, by) of a shared plane addressed from the picture origin.
  static const int16_t* shared_block(const int16_t* plane, const block_grid& g, ptrdiff_t pitch,
                                     int32_t bx, int32_t by) {
    return plane + ptrdiff_t{by} * g.size * pitch + ptrdiff_t{bx} * g.size;
  }
};

int64_t run_first(const frame_analysis_context& c, int32_t cols) {
  return int64_t{c.run_start_row} * cols + c.run_start_col;
}

bool run_holds(const frame_analysis_context& c, int32_t cols, int64_t mb) {
  const int64_t first = run_first(c, cols);
  return mb >= first && mb < first + c.run_mb_count;
}

// The thread whose run holds macroblock `mb`, found from `from` along the
// run table (runs follow each other in thread order).
const frame_analysis_context* owner_of(const frame_analysis_context* from, int32_t cols,
                                       int64_t mb) {
  const frame_analysis_context* c = from;
  while (mb < run_first(*c, cols)) c = c->prev_context;
  while (mb >= run_first(*c, cols) + c->run_mb_count) c = c->next_context;
  assert(c && run_holds(*c, cols, mb));
  return c;
}

// Calls copy(owner, first block column, block row, count) for each stretch of
// blocks [first, end) (raster order over the grid, inside the picture) whose
// macroblocks one thread's run holds.
template <class Copy>
void for_each_owner_stretch(const plane_exchange& x, const block_grid& g, int64_t first,
                            int64_t end, Copy copy) {
  const auto mb_of = [&](int64_t b) {
    const int64_t bx = b % g.per_row, by = b / g.per_row;
    return (by / g.per_mb) * x.cols + bx / g.per_mb;
  };
  const frame_analysis_context* owner = x.ctx;
  for (int64_t b = first; b < end;) {
    owner = owner_of(owner, x.cols, mb_of(b));
    int64_t n = 1;
    while (b + n < end && run_holds(*owner, x.cols, mb_of(b + n))) ++n;
    copy(*owner, static_cast<int32_t>(b % g.per_row), static_cast<int32_t>(b / g.per_row),
         static_cast<int32_t>(n));
    b += n;
  }
}

// Blocks [first, end) of a grid, clipped to the picture.
void clip_to_picture(const block_grid& g, int64_t& first, int64_t& end) {
  const int64_t total = int64_t{g.per_row} * g.rows;
  if (first < 0) first = 0;
  if (end > total) end = total;
}

// Copies blocks [first, end) of the coarse pair (the two coarsest levels)
// from their owners' own planes into this thread's.
void fetch_coarse(const plane_exchange& x, int64_t first, int64_t end) {
  const int kc = x.coarse(), kf = kc - 1;
  const block_grid gc = x.mb_grid(kc), gf = x.mb_grid(kf);
  clip_to_picture(gc, first, end);
  for_each_owner_stretch(
      x, gc, first, end,
      [&](const frame_analysis_context& owner, int32_t bx, int32_t by, int32_t n) {
        const plane_analysis_context& q = owner.planes[x.p - x.ctx->planes];
        for (int diff = 0; diff < 2; ++diff) {
          int16_t* const* mine = diff ? x.p->own_diff : x.p->own_value;
          int16_t* const* theirs = diff ? q.own_diff : q.own_value;
          copy_mb_blocks_l12(plane_exchange::own_block(*x.ctx, mine[kc], gc, x.pitch(kc), bx, by),
                             plane_exchange::own_block(owner, theirs[kc], gc, x.pitch(kc), bx, by),
                             x.pitch(kc),
                             plane_exchange::own_block(*x.ctx, mine[kf], gf, x.pitch(kf), bx, by),
                             plane_exchange::own_block(owner, theirs[kf], gf, x.pitch(kf), bx, by),
                             x.pitch(kf), bx, gc.per_row, n);
        }
      });
}

// The same for a grid of 8x8 blocks of one level.
void fetch_8x8(const plane_exchange& x, const block_grid& g, int64_t first, int64_t end) {
  clip_to_picture(g, first, end);
  for_each_owner_stretch(
      x, g, first, end,
      [&](const frame_analysis_context& owner, int32_t bx, int32_t by, int32_t n) {
        const plane_analysis_context& q = owner.planes[x.p - x.ctx->planes];
        const ptrdiff_t pitch = x.pitch(g.level);
        for (int diff = 0; diff < 2; ++diff) {
          int16_t* mine = (diff ? x.p->own_diff : x.p->own_value)[g.level];
          int16_t* theirs = (diff ? q.own_diff : q.own_value)[g.level];
          copy_mb_blocks_8x8(plane_exchange::own_block(*x.ctx, mine, g, pitch, bx, by),
                             plane_exchange::own_block(owner, theirs, g, pitch, bx, by), pitch, bx,
                             g.per_row, n);
        }
      });
}

void fetch_before(frame_analysis_context* ctx, int plane) {
  const plane_exchange x(ctx, plane);
  const int64_t c0 = ctx->run_start_col, r0 = ctx->run_start_row, first = run_first(*ctx, x.cols);
  // A start left of column 0 lies in the border: the picture part starts at
  // column 0 of that row.
  fetch_coarse(x, (r0 - 2) * x.cols + (c0 >= 2 ? c0 - 2 : 0), first);
  fetch_8x8(x, x.mb_grid(x.level_8x8()), (r0 - 1) * x.cols + (c0 >= 1 ? c0 - 1 : 0), first);
  if (x.chroma) return;
  const block_grid t = x.tile_grid();
  const int64_t tr = 2 * r0 - 1, tc = 2 * c0;
  // The tile row above the run from one tile left of its start, on into the
  // run's first tile row left of the run; then its second tile row there.
  fetch_8x8(x, t, tr * t.per_row + (tc >= 1 ? tc - 1 : 0), (tr + 1) * t.per_row + tc);
  fetch_8x8(x, t, (tr + 2) * t.per_row, (tr + 2) * t.per_row + tc);
}

void fetch_after(frame_analysis_context* ctx, int plane) {
  const plane_exchange x(ctx, plane);
  const int64_t end = run_first(*ctx, x.cols) + ctx->run_mb_count;
  fetch_coarse(x, end, end + 2 * x.cols + 2);
  fetch_8x8(x, x.mb_grid(x.level_8x8()), end, end + x.cols + 1);
  if (x.chroma) return;
  const block_grid t = x.tile_grid();
  const int64_t tr = 2 * int64_t{ctx->run_end_row}, tc = 2 * int64_t{ctx->run_end_col};
  // The end row's first tile row right of the run; its second tile row from
  // there on into the next tile row up to the column of the run's end.
  fetch_8x8(x, t, tr * t.per_row + tc, (tr + 1) * t.per_row);
  fetch_8x8(x, t, (tr + 1) * t.per_row + tc, (tr + 2) * t.per_row + tc + 1);
}

// The rows of the own plane of luma-equivalent level g that the mirror
// extends, from the first, for each band position: the run's rows and its
// margins.
struct mirror_span {
  int32_t first;
  int32_t count;
};
mirror_span mirror_rows(int g, uint32_t position, uint32_t run_rows, uint32_t band_rows) {
  const int32_t mb = 16 >> g;
  const auto r = static_cast<int32_t>(run_rows);
  constexpr int32_t above[4] = {8, 8, 8, 4};     // margin rows above the run's first row
  constexpr int32_t below[4] = {24, 16, 16, 8};  // past the run's whole macroblock rows
  switch (position) {
    case band_top:
      return {0, mb * r + below[g]};
    case band_bottom:
      return {-above[g], mb * r + above[g]};
    case band_middle:
      return {-above[g], mb * r + above[g] + below[g]};
    default:
      return {0, mb * static_cast<int32_t>(band_rows)};
  }
}

void mirror_own_planes(frame_analysis_context* ctx, int plane) {
  const plane_exchange x(ctx, plane);
  const uint32_t run_rows = ctx->run_end_row - ctx->run_start_row;
  for (int k = 0; k < x.levels(); ++k) {
    const mirror_span s =
        mirror_rows(x.luma_equivalent(k), ctx->band_position, run_rows, ctx->band_rows);
    for (int16_t* own : {x.p->own_value[k], x.p->own_diff[k]}) {
      mirror_extend_plane16(own + s.first * x.pitch(k), x.width(k), s.count, x.pitch(k),
                            static_cast<int32_t>(ctx->band_position));
    }
  }
}

void finish_levels(frame_analysis_context* ctx, int plane) {
  switch (ctx->band_position) {
    case band_top:
      fetch_after(ctx, plane);
      break;
    case band_bottom:
      fetch_before(ctx, plane);
      break;
    case band_middle:
      fetch_before(ctx, plane);
      fetch_after(ctx, plane);
      break;
    default:
      break;
  }
  mirror_own_planes(ctx, plane);
}

// Copies `count` blocks of a grid, from block (bx, by) on in raster order
// (bx may be negative: blocks of the left border), from the shared source
// and residual pyramids into the own value and difference planes.
void load_blocks(const plane_exchange& x, const block_grid& g, int32_t bx, int32_t by,
                 int64_t count) {
  const ptrdiff_t pitch = x.pitch(g.level);
  const auto n = static_cast<int32_t>(count);
  for (int diff = 0; diff < 2; ++diff) {
    int16_t* own = (diff ? x.p->own_diff : x.p->own_value)[g.level];
    const int16_t* shared = (diff ? x.p->residual_pyramid : x.p->source_pyramid)[g.level];
    copy_mb_blocks_8x8(plane_exchange::own_block(*x.ctx, own, g, pitch, bx, by),
                       plane_exchange::shared_block(shared, g, pitch, bx, by), pitch, bx, g.per_row,
                       n);
  }
}

void load_coarse(const plane_exchange& x, int32_t bx, int32_t by, int64_t count) {
  const int kc = x.coarse(), kf = kc - 1;
  const block_grid gc = x.mb_grid(kc), gf = x.mb_grid(kf);
  for (int diff = 0; diff < 2; ++diff) {
    int16_t* const* own = diff ? x.p->own_diff : x.p->own_value;
    int16_t* const* shared = diff ? x.p->residual_pyramid : x.p->source_pyramid;
    copy_mb_blocks_l12(plane_exchange::own_block(*x.ctx, own[kc], gc, x.pitch(kc), bx, by),
                       plane_exchange::shared_block(shared[kc], gc, x.pitch(kc), bx, by),
                       x.pitch(kc),
                       plane_exchange::own_block(*x.ctx, own[kf], gf, x.pitch(kf), bx, by),
                       plane_exchange::shared_block(shared[kf], gf, x.pitch(kf), bx, by),
                       x.pitch(kf), bx, gc.per_row, static_cast<int32_t>(count));
  }
}

void load_levels(frame_analysis_context* ctx, int plane) {
  const plane_exchange x(ctx, plane);
  const int64_t mc = x.cols, nr = ctx->run_mb_count;
  const auto c0 = static_cast<int32_t>(ctx->run_start_col);
  const auto r0 = static_cast<int32_t>(ctx->run_start_row);
  const block_grid g8 = x.mb_grid(x.level_8x8());
  const block_grid t = x.tile_grid();
  // The tile counts reach from the first tile loaded to the last tile of the
  // after-margin (or of the picture): in tile raster order the run's tiles
  // are not 4 * run_mb_count in a row.
  const int64_t before_tile = (2 * int64_t{r0} - 1) * t.per_row + 2 * c0 - 1;
  const int64_t after_tile =
      (2 * int64_t{ctx->run_end_row} + 2) * t.per_row + 2 * int64_t{ctx->run_end_col};
  switch (ctx->band_position) {
    case band_top:
      load_coarse(x, 0, 0, nr + 2 * mc + 2);
      load_blocks(x, g8, 0, 0, nr + mc + 1);
      if (!x.chroma) load_blocks(x, t, 0, 0, 4 * (nr + mc) + 1);
      break;
    case band_bottom:
      load_coarse(x, c0 - 2, r0 - 2, nr + 2 * mc + 2);
      load_blocks(x, g8, c0 - 1, r0 - 1, nr + mc + 1);
      if (!x.chroma) {
        load_blocks(x, t, 2 * c0 - 1, 2 * r0 - 1, int64_t{t.per_row} * t.rows - before_tile);
      }
      break;
    case band_middle:
      load_coarse(x, c0 - 2, r0 - 2, nr + 4 * mc + 4);
      load_blocks(x, g8, c0 - 1, r0 - 1, nr + 2 * mc + 2);
      if (!x.chroma) load_blocks(x, t, 2 * c0 - 1, 2 * r0 - 1, after_tile - before_tile + 1);
      break;
    default: {
      const int64_t n = mc * x.rows;
      load_coarse(x, 0, 0, n);
      load_blocks(x, g8, 0, 0, n);
      if (!x.chroma) load_blocks(x, t, 0, 0, 4 * n);
      break;
    }
  }
  mirror_own_planes(ctx, plane);
}

void copy_block(int16_t* dst, const int16_t* src, ptrdiff_t pitch, int32_t size) {
  for (int32_t r = 0; r < size; ++r) {
    std::memcpy(dst + r * pitch, src + r * pitch, sizeof(int16_t) * static_cast<size_t>(size));
  }
}

}  // namespace

void copy_mb_blocks_l12(int16_t* dst_coarse, const int16_t* src_coarse, ptrdiff_t coarse_pitch,
                        int16_t* dst_fine, const int16_t* src_fine, ptrdiff_t fine_pitch,
                        int32_t start_col, int32_t mbs_per_row, int32_t count) {
  // Offsets from the first block: each new row starts at column 0, which
  // lies start_col blocks left of the first block.
  ptrdiff_t coarse_row = 0, fine_row = 0;
  int32_t col = start_col;
  for (int32_t i = 0; i < count; ++i) {
    const ptrdiff_t across = col - start_col;
    copy_block(dst_coarse + coarse_row + 2 * across, src_coarse + coarse_row + 2 * across,
               coarse_pitch, 2);
    copy_block(dst_fine + fine_row + 4 * across, src_fine + fine_row + 4 * across, fine_pitch, 4);
    if (++col == mbs_per_row) {
      col = 0;
      coarse_row += 2 * coarse_pitch;
      fine_row += 4 * fine_pitch;
    }
  }
}

void copy_mb_blocks_8x8(int16_t* dst, const int16_t* src, ptrdiff_t pitch, int32_t start_col,
                        int32_t blocks_per_row, int32_t count) {
  ptrdiff_t row = 0;
  int32_t col = start_col;
  for (int32_t i = 0; i < count; ++i) {
    const ptrdiff_t at = row + 8 * ptrdiff_t{col - start_col};
    copy_block(dst + at, src + at, pitch, 8);
    if (++col == blocks_per_row) {
      col = 0;
      row += 8 * pitch;
    }
  }
}

void load_luma_levels(frame_analysis_context* ctx) { load_levels(ctx, plane_luma); }
void load_chroma_levels(frame_analysis_context* ctx, int plane) { load_levels(ctx, plane); }

void finish_luma_levels(frame_analysis_context* ctx) { finish_levels(ctx, plane_luma); }
void finish_chroma_levels(frame_analysis_context* ctx, int plane) { finish_levels(ctx, plane); }

void fetch_prev_run_luma(frame_analysis_context* ctx) { fetch_before(ctx, plane_luma); }
void fetch_next_run_luma(frame_analysis_context* ctx) { fetch_after(ctx, plane_luma); }
void fetch_prev_run_chroma(frame_analysis_context* ctx, int plane) { fetch_before(ctx, plane); }
void fetch_next_run_chroma(frame_analysis_context* ctx, int plane) { fetch_after(ctx, plane); }

}  // namespace vuk
