/*
 * Turns the decided shapes and slot-0 vectors of a thread's superblocks into store calls on the
 * block maps. For each superblock the walk position is set in the context, the maps are pointed
 * and their outlines cleared, and then the shape tree is followed from 64x64 downwards. A shape
 * either stores its block whole or in halves, or hands quarters to the next smaller size, which
 * finds its own children and repeats this down to 4x4. Each level derives its grid addresses from
 * walk_col and walk_row, so these must be set before any block is written.
 */
#include "motion/field_writeout.h"

#include <algorithm>
#include <cstring>

namespace vuk {

namespace {

// The entry is copied into 16-bit words with memcpy, so the clamp can read it as an array without
// breaking the aliasing rules. The clamp fills v, which holds both components in one 32-bit value.
uint32_t whole_vector(const motion_entry& e) {
  int16_t words[sizeof(motion_entry) / 2];
  std::memcpy(words, &e, sizeof e);
  uint32_t v;
  clamp_mv_first(&v, words);
  return v;
}

// Same copy as in whole_vector, but takes the entry's second vector, the one that belongs to a
// half of the parent block.
uint32_t half_vector(const motion_entry& e) {
  int16_t words[sizeof(motion_entry) / 2];
  std::memcpy(words, &e, sizeof e);
  uint32_t v;
  clamp_mv_second(&v, words);
  return v;
}

// The current superblock's size inside the picture, in 4x4 units.
struct superblock_units {
  int32_t w, h;
};

// The cap of 16 is a full superblock. With a level width of 120 units, column 7 gives min(16, 120
// - 112) = 8, so only the left half of that superblock is inside.
superblock_units units_of(const motion_analysis_context& c) {
  return {std::min(16, c.level_width[2] - 16 * c.walk_col),
          std::min(16, c.level_height[2] - 16 * c.walk_row)};
}

// A block of Side x Side samples of the current superblock at (x, y) units,
// with its four children (0 top-left, 1 top-right, 2 bottom-left, 3
// bottom-right) one grid down: their slot-0 entries, which also carry the
// block's halves (0 left, 1 right, 2 top, 3 bottom), and their shape bytes.
template <int Side>
struct block_at {
  motion_analysis_context* ctx;
  // Read only when the block is stored whole; halves and quarters take their vectors from the
  // children.
  const motion_entry* own;
  int32_t x, y;
  superblock_units units;
  const motion_entry* child_entry;  // the top-left child
  const uint8_t* child_shape;       // the top-left child's, none below 16x16
  // Entries per row of the child grid across the picture, hence the step from an upper child to
  // the one below it.
  int32_t child_cols;

  static constexpr int32_t half_units = Side / 8;

  block_maps* maps() const { return &ctx->store_maps; }
  // Bit 1 of k picks the row and bit 0 the column: with 30 columns, child 3 is at 30 + 1 = 31.
  int32_t child_index(int k) const { return (k >> 1) * child_cols + (k & 1); }

  void whole() const {
    const uint32_t v = whole_vector(*own);
    if constexpr (Side == 64) store_block_64x64(maps(), &v, units.w, units.h, 0);
    if constexpr (Side == 32) store_block_32x32(maps(), x, y, &v, units.w, units.h, 0);
    if constexpr (Side == 16) store_block_16x16(maps(), x, y, &v, 0);
    if constexpr (Side == 8) store_block_8x8(maps(), x, y, &v, 0);
  }

  void half(int k) const {
    // The entry is chosen by the number of the half, not by the area it covers: the top half (k =
    // 2) is read from the bottom-left child's entry.
    const uint32_t v = half_vector(child_entry[child_index(k)]);
    // Bit 0 marks the second half of either split, so one offset serves x for left/right and y for
    // top/bottom. For a 32x32 block, k = 3 gives 4 units down.
    const int32_t off = (k & 1) * half_units;
    if (k < 2) {
      if constexpr (Side == 64) store_block_32x64(maps(), off, &v, units.w, units.h, 0);
      if constexpr (Side == 32) store_block_16x32(maps(), x + off, y, &v, 0);
      if constexpr (Side == 16) store_block_8x16(maps(), x + off, y, &v, 0);
      if constexpr (Side == 8) store_block_4x8(maps(), x + off, y, &v, 0);
    } else {
      if constexpr (Side == 64) store_block_64x32(maps(), off, &v, units.w, units.h, 0);
      if constexpr (Side == 32) store_block_32x16(maps(), x, y + off, &v, 0);
      if constexpr (Side == 16) store_block_16x8(maps(), x, y + off, &v, 0);
      if constexpr (Side == 8) store_block_8x4(maps(), x, y + off, &v, 0);
    }
  }

  // Quarters of a four-way split lying outside the picture are not visited;
  // below 32x32 every quarter lies inside.
  bool quarter_inside(int k) const {
    const bool right = k & 1, lower = k >> 1;
    // A quarter counts as inside once one unit of it is: at a width of 8 units the right quarters
    // are skipped, at 9 they are visited.
    if constexpr (Side == 64) return (!right || units.w > 8) && (!lower || units.h > 8);
    if constexpr (Side == 32) return (!right || units.w - x > 4) && (!lower || units.h - y > 4);
    return true;
  }

  void quarter(int k) const {
    const int32_t qx = x + (k & 1) * half_units, qy = y + (k >> 1) * half_units;
    const motion_entry* e = child_entry + child_index(k);
    // The recursion ends here: a 4x4 block has no shape byte, so its own first vector is stored
    // directly.
    if constexpr (Side == 8) {
      const uint32_t v = whole_vector(*e);
      store_block_4x4(maps(), qx, qy, &v, 0);
    } else {
      const uint8_t* s = child_shape + child_index(k);
      if constexpr (Side == 64) write_block_maps_32(ctx, e, s, qx, qy);
      if constexpr (Side == 32) write_block_maps_16(ctx, e, s, qx, qy);
      if constexpr (Side == 16) write_block_maps_8(ctx, e, s, qx, qy);
    }
  }
};

template <int Side>
void write_shape(const block_at<Side>& b, uint8_t shape) {
  switch (shape) {
    case shape_whole:
      b.whole();
      break;
    case shape_quarters:
      for (int k = 0; k < 4; ++k)
        if (b.quarter_inside(k)) b.quarter(k);
      break;
    case shape_left_right:
      b.half(0);
      b.half(1);
      break;
    case shape_top_bottom:
      b.half(2);
      b.half(3);
      break;
    // One half is stored as a single block and the other side as its two quarters, each of which
    // may split further by its own shape.
    case shape_left_half:
      b.half(0);
      b.quarter(1);
      b.quarter(3);
      break;
    case shape_right_half:
      b.half(1);
      b.quarter(0);
      b.quarter(2);
      break;
    case shape_top_half:
      b.half(2);
      b.quarter(2);
      b.quarter(3);
      break;
    case shape_bottom_half:
      b.half(3);
      b.quarter(0);
      b.quarter(1);
      break;
    default:  // nothing is stored
      break;
  }
}

// The block of Side samples at (x, y) units of the current superblock, its
// children found one grid down.
template <int Side>
block_at<Side> locate(motion_analysis_context* ctx, const motion_entry* own, int32_t x, int32_t y) {
  constexpr int child_grid = Side == 64 ? grid32 : Side == 32 ? grid16 : Side == 16 ? grid8 : grid4;
  constexpr int32_t child_units = Side / 8;  // a child's side in 4x4 units
  constexpr int32_t per_superblock = 16 / child_units;
  const motion_field& f = *ctx->field_pair[0];
  const int32_t cols = ctx->grid_cols[child_grid];
  // Superblock position and offset inside it, both in child blocks. For a 32x32 block at x = 8, y
  // = 0 in superblock column 3, row 2, with 30 columns: (4 * 2 + 0) * 30 + 4 * 3 + 2 = 254.
  const int32_t first = (per_superblock * ctx->walk_row + y / child_units) * cols +
                        per_superblock * ctx->walk_col + x / child_units;
  const uint8_t* shapes = child_grid == grid4 ? nullptr : shape_map(f, child_grid) + first;
  return {ctx, own, x, y, units_of(*ctx), f.ref_entries[0][child_grid] + first, shapes, cols};
}

void write_superblock(motion_analysis_context* ctx) {
  block_maps* m = &ctx->store_maps;
  const motion_field& f = *ctx->field_pair[0];
  const int32_t index = ctx->walk_row * ctx->grid_cols[grid64] + ctx->walk_col;
  // Must come before the clearing and the stores, which all go through the maps in m.
  point_block_maps(m, *ctx->layout_pair[0], ctx->level_width[0], ctx->level_height[0],
                   ctx->walk_col, ctx->walk_row);
  const block_at<64> b = locate<64>(ctx, f.ref_entries[0][grid64] + index, 0, 0);
  // Each side is at most 16, so the sum is 32 only for a superblock wholly inside the picture.
  if (b.units.w + b.units.h == 32) {
    clear_superblock_maps(m->outline_map4, m->outline_map8, m->outline_map16, ctx->map_cols);
  } else {
    clear_superblock_maps_clipped(m->outline_map4, m->outline_map8, m->outline_map16, ctx->map_cols,
                                  b.units.w, b.units.h);
  }
  write_shape(b, shape_map(f, grid64)[index]);
}

}  // namespace

// Declared in the header, which lets quarter() call it before locate is defined; x and y are
// relative to the superblock, not the picture.
void write_block_maps_32(motion_analysis_context* ctx, const motion_entry* entry,
                         const uint8_t* shape, int32_t x, int32_t y) {
  write_shape(locate<32>(ctx, entry, x, y), *shape);
}

void write_block_maps_16(motion_analysis_context* ctx, const motion_entry* entry,
                         const uint8_t* shape, int32_t x, int32_t y) {
  write_shape(locate<16>(ctx, entry, x, y), *shape);
}

void write_block_maps_8(motion_analysis_context* ctx, const motion_entry* entry,
                        const uint8_t* shape, int32_t x, int32_t y) {
  write_shape(locate<8>(ctx, entry, x, y), *shape);
}

void write_block_maps(motion_analysis_context* ctx, thread_sync* sync) {
  const block_run run = thread_run_blocks(*ctx, grid64);
  const int32_t cols = ctx->grid_cols[grid64];
  ctx->walk_cols = cols;
  ctx->walk_rows = ctx->grid_rows[grid64];
  // The run is in raster order with an exclusive end: with 30 columns, index 64 is column 4, row
  // 2.
  for (int32_t i = run.first; i < run.end; ++i) {
    ctx->walk_col = i % cols;
    ctx->walk_row = i / cols;
    write_superblock(ctx);
  }
  // Outside the loop, so a thread with an empty run still reaches the barrier.
  barrier_sync(sync);
}

void write_reference_ages(motion_field& field, const reference_list& refs) {
  // Bounds the copy to the slots of the field's array; ages past the count keep their old values,
  // so readers must respect ref_age_count.
  const uint32_t count = std::min<uint32_t>(refs.listed_count, max_ref_slots);
  field.ref_age_count = count;
  std::copy_n(refs.ages, count, field.ref_ages);
}

}  // namespace vuk
