/*
 * Fills the pointers and tables of an mb_level_context, narrowing from the picture to a macroblock
 * to the rows of a block. An init call derives the geometry from the luma width and places the
 * start pointers; the point calls then set the macroblock pointers by their distance from that
 * start. Row windows and the kernel cursor are built from the block pointers, which this code only
 * reads, apart from chroma's level-3 ones. Luma and chroma share templates told apart by their
 * level count. The flat marks write separate per-cell planes and need only the type-map row
 * offsets.
 */
#include "core/level_context.h"

#include <cstring>
#include <initializer_list>

#include "core/geometry.h"

namespace vuk {

namespace {

// Samples (and, halved, type-map entries) a macroblock spans at level 0.
constexpr int32_t luma_mb_samples = 16;
constexpr int32_t chroma_mb_samples = 8;

// Pitches, widths, type-map strides and row-offset tables of a plane whose
// luma plane is `width` wide (chroma level k has luma level k + 1's geometry).
template <int Levels>
void set_level_geometry(mb_level_context* ctx, int32_t width) {
  // The level count doubles as the plane kind, so luma_levels and chroma_levels have to stay
  // different. Chroma stops after four pitches because its level 3 already matches luma level 4;
  // pitch[4] is then left as it was.
  constexpr bool chroma = Levels == chroma_levels;
  constexpr int pitch_levels = chroma ? 4 : 5;
  for (int l = 0; l < pitch_levels; ++l) {
    ctx->pitch[l] = ctx->ref_pitch[l] = level_pitch(width, static_cast<uint32_t>(l), chroma);
    ctx->pitch_bytes[l] = 2 * ctx->pitch[l];
    ctx->level_width[l] = level_width(width, static_cast<uint32_t>(l), chroma);
  }
  for (int l = 0; l < Levels; ++l) {
    // One type-map entry stands for 2x2 samples and the stride includes no border: at width 64 it
    // is 32 for luma level 0 and 16 for chroma level 0.
    ctx->entry_stride[l] = width >> (l + (chroma ? 2 : 1));
    for (int32_t r = 0; r < 8; ++r) ctx->entry_row_offset[l][r] = r * ctx->entry_stride[l];
    for (int32_t r = 0; r < 16; ++r) {
      ctx->row_offset[l][r] = r * ctx->pitch[l];
      ctx->ref_row_offset[l][r] = r * ctx->ref_pitch[l];
    }
  }
}

// Samples from a level plane's row 0, column 0 to macroblock (mx, my), or between two
// macroblocks when given their signed distance.
template <int Levels>
ptrdiff_t mb_sample_offset(int level, int32_t pitch, ptrdiff_t mx, ptrdiff_t my) {
  // A macroblock's side halves with each level. At luma level 1 it is 8 samples, so with pitch 64
  // macroblock (3, 2) lies 2 * 8 * 64 + 3 * 8 = 1048 samples in.
  constexpr int32_t mb_samples = Levels == chroma_levels ? chroma_mb_samples : luma_mb_samples;
  const ptrdiff_t step = mb_samples >> level;
  return my * step * pitch + mx * step;
}

// Type-map entries from a level map's first entry to macroblock (mx, my), or between two.
template <int Levels>
ptrdiff_t mb_entry_offset(const mb_level_context* ctx, int level, ptrdiff_t mx, ptrdiff_t my) {
  constexpr int32_t mb_samples = Levels == chroma_levels ? chroma_mb_samples : luma_mb_samples;
  // Half the sample count per side: 8, 4, 2, 1 entries at luma levels 0-3 and 4, 2, 1 at chroma
  // levels 0-2.
  const ptrdiff_t entries = (mb_samples / 2) >> level;
  return my * entries * ctx->entry_stride[level] + mx * entries;
}

template <int Levels>
void init_level_context(mb_level_context* ctx, int16_t* const diff_bases[], int32_t width,
                        int16_t* const value_bases[], int16_t* const ref_bases[],
                        uint16_t* const type_map_bases[], uint32_t mx, uint32_t my,
                        uint32_t mbs_per_row) {
  // Has to come first, as the offsets below read the pitches and entry strides it writes.
  set_level_geometry<Levels>(ctx, width);
  for (int l = 0; l < Levels; ++l) {
    const ptrdiff_t sample_offset = mb_sample_offset<Levels>(l, ctx->pitch[l], mx, my);
    ctx->start_value[l] = value_bases[l] + sample_offset;
    ctx->start_ref[l] = ref_bases[l] + mb_sample_offset<Levels>(l, ctx->ref_pitch[l], mx, my);
    ctx->start_diff[l] = diff_bases[l] + sample_offset;
    ctx->start_type_map[l] = type_map_bases[l] + mb_entry_offset<Levels>(ctx, l, mx, my);
  }
  if constexpr (Levels == chroma_levels) {
    // The three pointers share one 16-sample cell, so a level-3 store through one overwrites what
    // another left there.
    ctx->block_value3 = ctx->block_diff3 = ctx->block_ref3 = ctx->scratch_cell;
  }
  clear_level_context_work(ctx);
  ctx->start_mb_x = mx;
  ctx->start_mb_y = my;
  ctx->mbs_per_row = mbs_per_row;
}

template <int Levels>
void repoint_reference_planes(mb_level_context* ctx, int16_t* const ref_bases[]) {
  // Relies on ref_pitch and the start macroblock from the initialiser. Only start_ref changes:
  // mb_ref keeps addressing the old plane until point_mb_planes runs again.
  for (int l = 0; l < Levels; ++l)
    if (ref_bases[l])
      ctx->start_ref[l] = ref_bases[l] + mb_sample_offset<Levels>(l, ctx->ref_pitch[l],
                                                                  ctx->start_mb_x, ctx->start_mb_y);
}

template <int Levels>
void point_mb_planes(mb_level_context* ctx, int32_t mb_x, int32_t mb_y) {
  // Widened before subtracting, because start_mb_x is unsigned: macroblock 2 with start 5 must
  // give -3, which 32-bit unsigned arithmetic would turn into a huge offset.
  const ptrdiff_t dx = static_cast<ptrdiff_t>(mb_x) - ctx->start_mb_x;
  const ptrdiff_t dy = static_cast<ptrdiff_t>(mb_y) - ctx->start_mb_y;
  for (int l = 0; l < Levels; ++l) {
    const ptrdiff_t offset = mb_sample_offset<Levels>(l, ctx->pitch[l], dx, dy);
    ctx->mb_value[l] = ctx->start_value[l] + offset;
    ctx->mb_diff[l] = ctx->start_diff[l] + offset;
    ctx->mb_ref[l] = ctx->start_ref[l] + mb_sample_offset<Levels>(l, ctx->ref_pitch[l], dx, dy);
    ctx->mb_type_map[l] = ctx->start_type_map[l] + mb_entry_offset<Levels>(ctx, l, dx, dy);
  }
}

struct block_rows {
  int16_t* value;
  int16_t* diff;
  int16_t* ref;
};

// The current block's first row at a level.
block_rows current_block(const mb_level_context* ctx, int32_t level) {
  // Levels 0 and 1 keep several row pointers, of which the first is the block's top. The default
  // case takes level 3.
  switch (level) {
    case 0:
      return {ctx->block_value0[0], ctx->block_diff0[0], ctx->block_ref0[0]};
    case 1:
      return {ctx->block_value1[0], ctx->block_diff1[0], ctx->block_ref1[0]};
    case 2:
      return {ctx->block_value2, ctx->block_diff2, ctx->block_ref2};
    default:
      return {ctx->block_value3, ctx->block_diff3, ctx->block_ref3};
  }
}

// Window rows in steps of two rows: element k is row 2k - 4.
void set_windows(mb_level_context* ctx, int32_t level, int first, int last) {
  // The block pointers of this level must be set beforehand; moving the block later does not move
  // the windows.
  const block_rows b = current_block(ctx, level);
  for (int k = first; k <= last; ++k) {
    const int row = 2 * k - 4;
    // The tables hold rows 0 to 15 only, so a row above the block is looked up by its distance and
    // the offset negated: row -4 uses entry 4.
    const ptrdiff_t off = row < 0 ? -ctx->row_offset[level][-row] : ctx->row_offset[level][row];
    const ptrdiff_t ref_off =
        row < 0 ? -ctx->ref_row_offset[level][-row] : ctx->ref_row_offset[level][row];
    ctx->win_value[k] = b.value + off;
    ctx->win_diff[k] = b.diff + off;
    ctx->win_ref[k] = b.ref + ref_off;
  }
  ctx->win_pitch = ctx->pitch[level];
  ctx->win_ref_pitch = ctx->ref_pitch[level];
}

void set_row_windows(mb_level_context* ctx, int32_t level, int32_t levels) {
  // Writes elements 1 to 3 only; 0, 4 and 5 keep what an earlier wide call stored, possibly for
  // another level.
  if (level >= 0 && level < levels) set_windows(ctx, level, 1, 3);
}

void set_row_windows_wide(mb_level_context* ctx, int32_t n, int32_t levels) {
  // n is one more than the level it selects, so 0 means none. As n stays below the level count,
  // the coarsest level never gets wide windows: luma reaches level 2, chroma level 1.
  if (n >= 1 && n < levels) set_windows(ctx, n - 1, 0, 5);
}

// Rows -8, -4, 0, +4, +8 of the level's value and difference blocks; level 3
// has two rows per macroblock and takes only the middle three.
void load_cursor(mb_level_context* ctx, int32_t level) {
  const block_rows b = current_block(ctx, level);
  const int32_t p = ctx->pitch[level];
  // Pitches count samples, not bytes; the tripled one reaches the fourth row of a cell without a
  // multiplication in the kernel.
  ctx->cell_src_pitch = p;
  ctx->cell_src_pitch3 = 3 * p;
  ctx->cell_pred_pitch = 2;
  // At level 3 elements 0 and 4 of the row arrays are not written and still hold the rows of an
  // earlier load. The level-3 row offsets are filled for luma contexts only.
  const int first = level == 3 ? 1 : 0, last = level == 3 ? 3 : 4;
  for (int k = first; k <= last; ++k) {
    const int row = 4 * k - 8;
    const ptrdiff_t off = row < 0 ? -ctx->row_offset[level][-row] : ctx->row_offset[level][row];
    ctx->cell_value_rows[k] = b.value + off;
    ctx->cell_diff_rows[k] = b.diff + off;
  }
  ctx->cell_second_in[0] = b.ref;
}

// Fills w x h entries at (ex, ey) of both per-cell planes of type-map level
// `level` (1..3).
void flat_fill(mb_level_context* ctx, int32_t level, int32_t ex, int32_t ey, int32_t w, int32_t h,
               int16_t v) {
  // The planes start at level 1, hence the index level - 1; level 0 has none and must not be
  // passed. Both planes get the same value.
  for (int16_t* plane : {ctx->dc_plane_a[level - 1], ctx->dc_plane_b[level - 1]}) {
    for (int32_t j = 0; j < h; ++j) {
      // The per-cell planes are laid out with the type map's stride. The offset table has 8 rows,
      // so ey + j has to stay below 8.
      int16_t* row = plane + ctx->entry_row_offset[level][ey + j] + ex;
      for (int32_t i = 0; i < w; ++i) row[i] = v;
    }
  }
}

}  // namespace

void clear_level_context_work(mb_level_context* ctx) {
  // Pointers, geometry, the block size and neighbour masks, pattern_set and inter_flag_acc survive
  // this call, so a context can be cleared without being set up again.
  ctx->block_quant = 0;
  ctx->active_coder = nullptr;
  std::memset(ctx->node_params, 0, sizeof(ctx->node_params));
  ctx->node_bits = 0;
  std::memset(ctx->node_grid, 0, sizeof(ctx->node_grid));
  ctx->node_targets = nullptr;
  ctx->value_activity = 0;
  ctx->node_code = 0;
}

void init_luma_level_context(mb_level_context* ctx, int16_t* const diff_bases[4], int32_t width,
                             int16_t* const value_bases[4], int16_t* const ref_bases[4],
                             uint16_t* const type_map_bases[4], uint32_t start_mb_x,
                             uint32_t start_mb_y, uint32_t mbs_per_row) {
  init_level_context<luma_levels>(ctx, diff_bases, width, value_bases, ref_bases, type_map_bases,
                                  start_mb_x, start_mb_y, mbs_per_row);
}

void init_chroma_level_context(mb_level_context* ctx, int16_t* const diff_bases[3], int32_t width,
                               int16_t* const value_bases[3], int16_t* const ref_bases[3],
                               uint16_t* const type_map_bases[3], uint32_t start_mb_x,
                               uint32_t start_mb_y, uint32_t mbs_per_row) {
  init_level_context<chroma_levels>(ctx, diff_bases, width, value_bases, ref_bases, type_map_bases,
                                    start_mb_x, start_mb_y, mbs_per_row);
}

void repoint_luma_reference_planes(mb_level_context* ctx, int16_t* const ref_bases[4]) {
  repoint_reference_planes<luma_levels>(ctx, ref_bases);
}

void repoint_chroma_reference_planes(mb_level_context* ctx, int16_t* const ref_bases[3]) {
  repoint_reference_planes<chroma_levels>(ctx, ref_bases);
}

void point_luma_mb_planes(mb_level_context* ctx, int32_t mb_x, int32_t mb_y) {
  point_mb_planes<luma_levels>(ctx, mb_x, mb_y);
}

void point_chroma_mb_planes(mb_level_context* ctx, int32_t mb_x, int32_t mb_y) {
  point_mb_planes<chroma_levels>(ctx, mb_x, mb_y);
}

void set_luma_plane_geometry(mb_level_context* ctx, const int32_t level_widths[5]) {
  // Only the level-0 width is read; the coarser widths come from shifting it, not from the
  // caller's other entries.
  set_level_geometry<luma_levels>(ctx, level_widths[0]);
}

void set_chroma_plane_geometry(mb_level_context* ctx, const int32_t level_widths[5]) {
  // Takes the luma level-0 width here too, since the chroma shifts already include the halving.
  set_level_geometry<chroma_levels>(ctx, level_widths[0]);
}

void set_luma_level_row_windows(mb_level_context* ctx, int32_t level) {
  set_row_windows(ctx, level, luma_levels);
}
void set_chroma_level_row_windows(mb_level_context* ctx, int32_t level) {
  set_row_windows(ctx, level, chroma_levels);
}
void set_luma_level_row_windows_wide(mb_level_context* ctx, int32_t n) {
  set_row_windows_wide(ctx, n, luma_levels);
}
void set_chroma_level_row_windows_wide(mb_level_context* ctx, int32_t n) {
  set_row_windows_wide(ctx, n, chroma_levels);
}

void load_kernel_cursor_l0(mb_level_context* ctx) { load_cursor(ctx, 0); }
void load_kernel_cursor_l1(mb_level_context* ctx) { load_cursor(ctx, 1); }
void load_kernel_cursor_l2(mb_level_context* ctx) { load_cursor(ctx, 2); }
void load_kernel_cursor_l3(mb_level_context* ctx) { load_cursor(ctx, 3); }

void put_flat_2x2_node(mb_level_context* ctx, int32_t x, int32_t y, int16_t v) {
  // Four level-1 entries and the one level-2 entry above them cover the same area. x and y should
  // be multiples of 4: (4, 0) marks level-1 columns 2 and 3, whereas x = 6 would mark 3 and 4,
  // running into the next macroblock.
  flat_fill(ctx, 1, x >> 1, y >> 1, 2, 2, v);
  flat_fill(ctx, 2, x >> 2, y >> 2, 1, 1, v);
}

void put_flat_4x4_block(mb_level_context* ctx, int16_t v) {
  // Marks the whole macroblock, whose 8x8 level-0 entries shrink to 4x4, 2x2 and 1 entry at levels
  // 1 to 3.
  flat_fill(ctx, 1, 0, 0, 4, 4, v);
  flat_fill(ctx, 2, 0, 0, 2, 2, v);
  flat_fill(ctx, 3, 0, 0, 1, 1, v);
}

void put_flat_node_l1(mb_level_context* ctx, int32_t x, int32_t y, int16_t v) {
  // Marks level 1 alone, leaving the coarser levels as they are: position (6, 2) becomes entry (3,
  // 1).
  flat_fill(ctx, 1, x >> 1, y >> 1, 1, 1, v);
}

void put_flat_node_l2(mb_level_context* ctx, int32_t x, int32_t y, int16_t v) {
  // Positions 0-3 fall on entry 0 and 4-7 on entry 1.
  flat_fill(ctx, 2, x >> 2, y >> 2, 1, 1, v);
}

// Level 3 has a single entry per macroblock, so no position is needed.
void put_flat_top_dc(mb_level_context* ctx, int16_t v) { flat_fill(ctx, 3, 0, 0, 1, 1, v); }

}  // namespace vuk
