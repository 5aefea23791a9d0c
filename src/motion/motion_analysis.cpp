/*
 * Sets up the motion analysis: its kernel tables, built at compile time, the layout of its
 * buffers, and one context per thread. The same layout routine runs twice, once on a made-up base
 * to measure the memory and once on the caller's block to place the pointers. Initialisation fills
 * context 0, copies it to the workers and then gives each thread its share of the picture. All
 * contexts therefore point to the same maps and motion fields, while source tiles and scratch rows
 * are separate for each thread.
 */
#include "motion/motion_analysis.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/border.h"
#include "core/geometry.h"
#include "motion/distortion_kernels.h"
#include "motion/pyramid_evaluators.h"

namespace vuk {

// --- Kernel tables ----------------------------------------------------------

void empty_kernel_slot(pyramid_search_context*) {
  // With NDEBUG defined the assert vanishes and the call returns without touching the context.
  assert(!"a pyramid search reached an empty kernel slot");
}

namespace {

// The evaluator of a w x h block (level samples): one part up to 8 x 8, a
// taller block split top and bottom, a wider one left and right, one that is
// both into quadrants; `small` splits a side of 8 into 4 and 4 instead. A
// block of one part has no windowed form: its slot stays empty. (Pointers
// are never compared with null here: a kernel's address is no constant
// expression under the sanitizers.)
constexpr pyramid_kernel pyr_cand_kernel(int w, int h, bool windowed, bool small) {
  // With small set, 4x4 is the single part, 8x4 splits left and right, 4x8 top and bottom, and 8x8
  // into quadrants.
  if (small) {
    if (w == 4 && h == 4)
      return windowed ? empty_kernel_slot : pyramid_evaluator("pyr_cand_cost_4x4_small");
    const part_layout l = w == 8 && h == 8 ? part_layout::quadrants
                          : w == 8         ? part_layout::left_right
                                           : part_layout::top_bottom;
    return pyramid_evaluator(l, w, h, windowed);
  }
  // Sizes here go up to 16: 8x8 is one part, 16x8 splits left and right, 8x16 top and bottom,
  // 12x12 into quadrants.
  if (w <= 8 && h <= 8)
    return windowed ? empty_kernel_slot : pyramid_evaluator(part_layout::single, w, h, false);
  const part_layout l = w > 8 && h > 8 ? part_layout::quadrants
                        : w > 8        ? part_layout::left_right
                                       : part_layout::top_bottom;
  return pyramid_evaluator(l, w, h, windowed);
}

// The first loop pair covers sides 4 and 8, doubled to 8 and 16 for the mid table. The second
// covers 4 to 16 in steps of 4, doubled to 8 to 32 for the by8 table. The index functions must
// give each size its own slot, or a later size would overwrite an earlier one.
constexpr motion_kernel_tables build_motion_kernel_tables() {
  motion_kernel_tables t{};
  for (int w = 4; w <= 8; w += 4)
    for (int h = 4; h <= 8; h += 4) {
      t.sse16_small_table[small_table_index(w, h)] = me_sse16_kernel(w, h);
      t.sse16_mid_table[mid_table_index(2 * w, 2 * h)] = me_sse16_kernel(2 * w, 2 * h);
      t.pyr_cand_small_table[small_table_index(w, h)] = pyr_cand_kernel(w, h, false, true);
      t.pyr_cand_small_win_table[small_table_index(w, h)] = pyr_cand_kernel(w, h, true, true);
    }
  for (int w = 4; w <= 16; w += 4)
    for (int h = 4; h <= 16; h += 4) {
      t.sse16_by4_table[by4_table_index(w, h)] = me_sse16_kernel(w, h);
      t.sse16_by8_table[by8_table_index(2 * w, 2 * h)] = me_sse16_kernel(2 * w, 2 * h);
      t.pyr_cand_table[by4_table_index(w, h)] = pyr_cand_kernel(w, h, false, false);
      t.pyr_cand_win_table[by4_table_index(w, h)] = pyr_cand_kernel(w, h, true, false);
    }
  return t;
}

}  // namespace

// constinit forces the tables to be built at compile time, so they are ready before any dynamic
// initialiser runs.
constinit const motion_kernel_tables motion_kernels = build_motion_kernel_tables();

// --- Layout -----------------------------------------------------------------

namespace {

// Bytes left free before the first buffer, after the last and between many of those in between.
constexpr uintptr_t buffer_gap = 256;
// Both tile sizes are in bytes, so they hold 8192 and 8320 16-bit samples. Both are multiples of
// 64, which keeps the areas placed behind them 64-aligned.
constexpr uintptr_t source_tile_bytes = 16384;
constexpr uintptr_t source_tile_chroma_bytes = 16640;
// Any 64-aligned address other than 0 serves the size query, whose layout
// depends on the base only through its alignment.
constexpr uintptr_t query_base = 4096;

// Rounds up to a multiple of 64: 4352 stays as it is, 4353 becomes 4416.
uintptr_t align64(uintptr_t p) { return (p + 63) & ~uintptr_t{63}; }
uint8_t* at(uintptr_t p) { return reinterpret_cast<uint8_t*>(p); }

// Level 0 is rounded up to even sizes, the deeper levels are shifted down from w + 1. A width of
// 1919 gives 1920, 960, 480 and 240. Pitches, padded heights and map sizes are derived from the
// unrounded w and h.
void fill_geometry(motion_analysis_context& c, int32_t w, int32_t h) {
  for (int l = 0; l < 4; ++l) {
    c.level_width[l] = l == 0 ? (w + 1) & ~1 : (w + 1) >> l;
    c.level_height[l] = l == 0 ? (h + 1) & ~1 : (h + 1) >> l;
    c.luma_pitch[l] = level_pitch(w, static_cast<uint32_t>(l), 0);
    c.luma_rows[l] = level_padded_height(h, static_cast<uint32_t>(l), 0);
    c.chroma_pitch[l] = level_pitch(w, static_cast<uint32_t>(l), 1);
    c.chroma_rows[l] = level_padded_height(h, static_cast<uint32_t>(l), 1);
    c.map_cols[l] = map_width_units(w, l);
    c.map_rows[l] = map_height_units(h, l);
  }
  // Grid 0 counts units of 4 samples, and each further grid halves the count, rounding up so that
  // a partial block at the edge still counts. A height of 1080 gives 270, 135 and then 68 rows.
  c.grid_cols[0] = (w + 1) >> 2;
  c.grid_rows[0] = (h + 1) >> 2;
  for (int g = 1; g < block_grid_count; ++g) {
    c.grid_cols[g] = (c.grid_cols[g - 1] + 1) >> 1;
    c.grid_rows[g] = (c.grid_rows[g - 1] + 1) >> 1;
  }
}

// Reserves two rows and four entries more than the grid has, because the stored pointer is moved
// field_array_lead entries into the array. Code that changes one must keep the other in step.
uintptr_t entry_array_bytes(const motion_analysis_context& c, int g) {
  return (static_cast<uintptr_t>(c.grid_cols[g]) * (c.grid_rows[g] + 2) + 4) * sizeof(motion_entry);
}
uintptr_t list_array_bytes(const motion_analysis_context& c, int g) {
  return static_cast<uintptr_t>(c.grid_cols[g]) * (c.grid_rows[g] + 2) * sizeof(block_ref_list) +
         64;
}
uintptr_t grid_map_bytes(const motion_analysis_context& c, int g, uintptr_t entry_size) {
  return static_cast<uintptr_t>(c.grid_cols[g]) * c.grid_rows[g] * entry_size;
}

// Lays the buffers out from base as integers; with `out` (context 0, its
// geometry filled) it also stores the shared pointers there and the
// per-thread ones in out[t]. Returns the end.
uintptr_t lay_out(motion_analysis_context& geo, motion_analysis_context* out, uintptr_t base,
                  int32_t threads, int32_t refs) {
  // These are the even-rounded level 0 sizes. Every advance of p below must happen with and
  // without out, or the measured size and the real layout would differ.
  const int32_t w = geo.level_width[0], h = geo.level_height[0];
  uintptr_t p = align64(base + buffer_gap);

  // Sizes count 16-bit samples, hence the factor 2. The stored pointer is moved in by
  // level_origin_offset from the start of the buffer. Level 0 gets no buffer here.
  for (uint32_t level = 1; level <= 3; ++level) {
    if (out)
      out->link.source_pyramid[level] =
          reinterpret_cast<int16_t*>(p) + level_origin_offset(w, level, 0);
    p += 2 * static_cast<uintptr_t>(level_plane_size(w, h, level, 0)) + buffer_gap;
  }

  for (int f = 0; f < 2; ++f) {
    block_maps_layout maps{};
    // In the size query p is not real memory, so the layout functions called with it may compute
    // addresses but must not access them.
    p = reinterpret_cast<uintptr_t>(layout_block_maps(&maps, w, h, at(p)));
    motion_field* field = out ? &out->fields[f] : nullptr;
    if (out) {
      out->layouts[f] = maps;
      *field = motion_field{};
      field->maps = maps;
    }
    // Reference slots from refs upward get no arrays and keep what motion_field{} gives them.
    for (int r = 0; r < refs; ++r)
      for (int g = 0; g < block_grid_count; ++g) {
        if (field)
          field->ref_entries[r][g] =
              reinterpret_cast<motion_entry*>(p) + field_array_lead(geo.grid_cols[g]);
        p += entry_array_bytes(geo, g);
      }
    for (int g = 0; g < block_grid_count; ++g) {
      if (field)
        field->ref_lists[g] =
            reinterpret_cast<block_ref_list*>(p) + field_array_lead(geo.grid_cols[g]);
      p += list_array_bytes(geo, g);
      if (field)
        field->half_ref_lists[g] =
            reinterpret_cast<block_ref_list*>(p) + field_array_lead(geo.grid_cols[g]);
      p += list_array_bytes(geo, g);
    }
    // A local takes the result because the size query has no field to store it in.
    uint8_t* unit_map = nullptr;
    p = reinterpret_cast<uintptr_t>(layout_single_map(&unit_map, w, h, at(p)));
    if (field) field->unit_map = unit_map;
  }

  p = align64(p);
  // Holds the addresses of the context's pointers, so that one loop can place the 32x32 map (k =
  // 0) and the 64x64 map (k = 1). They are null in the size query and not followed there.
  uint16_t** const weights[2] = {out ? &out->weight32_map : nullptr,
                                 out ? &out->weight64_map : nullptr};
  uint32_t** const scales[2] = {out ? &out->scale32_map : nullptr,
                                out ? &out->scale64_map : nullptr};
  for (int k = 0; k < 2; ++k) {
    if (out) *weights[k] = reinterpret_cast<uint16_t*>(p);
    p = align64(p + grid_map_bytes(geo, grid32 + k, sizeof(uint16_t)) + buffer_gap);
  }
  for (int k = 0; k < 2; ++k) {
    if (out) *scales[k] = reinterpret_cast<uint32_t*>(p);
    p = align64(p + grid_map_bytes(geo, grid32 + k, sizeof(uint32_t)) + buffer_gap);
  }

  // In bytes: eight rows of 16-bit samples at the level 0 luma pitch.
  const uintptr_t scratch_bytes = 16 * static_cast<uintptr_t>(geo.luma_pitch[0]);
  uintptr_t end = p;
  for (int32_t t = 0; t < threads; ++t) {
    // Every thread after the first starts at least 256 bytes behind the previous thread's scratch,
    // on a 64-byte boundary, so neighbouring threads do not write to the same 64-byte line.
    p = align64(end + (t == 0 ? 0 : buffer_gap));
    if (out) {
      out[t].block_search.source_tiles = reinterpret_cast<int16_t*>(p);
      out[t].block_search.source_tiles_chroma = reinterpret_cast<int16_t*>(p + source_tile_bytes);
      out[t].plane_scratch =
          reinterpret_cast<int16_t*>(p + source_tile_bytes + source_tile_chroma_bytes);
    }
    end = p + source_tile_bytes + source_tile_chroma_bytes + scratch_bytes;
  }
  return end + buffer_gap;
}

// The thread split over T threads: runs of the 16x16 blocks in raster order
// and bands of 16-row rows; the last N mod T (R16 mod T) threads take one
// block (row) more.
void split_threads(motion_analysis_context* ctx, int32_t threads) {
  // Runs and bands are split independently and need not meet at the same row. With 120 x 68 blocks
  // and 3 threads, each run has 2720 blocks and the bands have 22, 23 and 23 rows. Thread 0's run
  // ends at row 22, column 80, which is where thread 1's starts.
  const int32_t cols = ctx[0].grid_cols[grid16], rows = ctx[0].grid_rows[grid16];
  if (threads <= 1) {
    motion_analysis_context& c = ctx[0];
    c.band_row16 = 0;
    c.band_rows16 = rows;
    c.run_start_col = c.run_start_row = 0;
    c.run_end_col = cols;
    c.run_end_row = rows;
    c.band_flag = 0;
    return;
  }
  const int32_t n = cols * rows;
  int32_t start = 0, row = 0;
  for (int32_t t = 0; t < threads; ++t) {
    motion_analysis_context& c = ctx[t];
    // A remainder of zero gives no thread an extra block, as t stays below threads.
    const int32_t run = n / threads + (t >= threads - n % threads ? 1 : 0);
    const int32_t band = rows / threads + (t >= threads - rows % threads ? 1 : 0);
    c.band_row16 = row;
    c.band_rows16 = band;
    c.run_start_col = start % cols;
    c.run_start_row = start / cols;
    const bool last = t == threads - 1;
    // The end is exclusive: the last run ends at column 0 of the row after the picture's last.
    c.run_end_col = last ? 0 : (start + run) % cols;
    c.run_end_row = last ? rows : (start + run) / cols;
    // Bit 0 says that a band lies below, bit 1 that one lies above, so inner threads get 3.
    c.band_flag = t == 0 ? 1 : last ? 2 : 3;
    start += run;
    row += band;
  }
}

}  // namespace

// The result holds for an init call with the same sizes, thread count and reference count and with
// a 64-aligned address. Out-of-range counts are clamped in the same way in both functions.
int64_t motion_analysis_mem_size(motion_analysis_context*, int32_t width, int32_t height,
                                 int32_t threads, int32_t ref_num) {
  motion_analysis_context geo{};
  fill_geometry(geo, width, height);
  const uintptr_t end = lay_out(geo, nullptr, query_base, std::clamp(threads, 1, max_threads),
                                std::clamp(ref_num, 1, max_ref_slots));
  return static_cast<int64_t>(end - query_base);
}

// Contexts must have room for the clamped thread count. Returns the first byte after the buffers,
// so that the caller can place the next user of the memory there.
uint8_t* motion_analysis_init(motion_analysis_context* contexts, uint8_t* next, int32_t width,
                              int32_t height, int32_t threads, int32_t ref_num,
                              zero_spans* deferred) {
  const int32_t t_count = std::clamp(threads, 1, max_threads);
  motion_analysis_context& c0 = contexts[0];
  // Must come first: geometry and shared pointers are stored into this context step by step, and a
  // later reset would lose them.
  c0 = motion_analysis_context{};
  c0.thread_count = t_count;
  c0.simd_plane_kernels = 1;
  fill_geometry(c0, width, height);
  init_block_maps_offsets(&c0.store_maps, width, height);
  c0.kernels = &motion_kernels;

  const uintptr_t base = reinterpret_cast<uintptr_t>(next);
  // Context 0 serves as both the geometry source and the first output. The workers' contexts
  // receive just their tile and scratch pointers at this point.
  const uintptr_t end = lay_out(c0, contexts, base, t_count, std::clamp(ref_num, 1, max_ref_slots));
  // Everything is zeroed, the maps' borders and the gaps included: the first
  // analysed frame reads the previous field, and runs must repeat.
  zero_or_defer(deferred, next, static_cast<int64_t>(end - base));

  std::copy(std::begin(c0.link.source_pyramid), std::end(c0.link.source_pyramid), c0.source_levels);
  // The pairs point into context 0. The workers copy these pointers below and so use context 0's
  // fields, not the copies inside their own contexts.
  for (int f = 0; f < 2; ++f) {
    c0.layout_pair[f] = &c0.layouts[f];
    c0.field_pair[f] = &c0.fields[f];
  }
  for (int32_t t = 1; t < t_count; ++t) {
    motion_analysis_context& c = contexts[t];
    // The copy of context 0 would overwrite the three pointers that belong to this thread, so they
    // are saved and put back.
    int16_t* const tiles = c.block_search.source_tiles;
    int16_t* const tiles_chroma = c.block_search.source_tiles_chroma;
    int16_t* const scratch = c.plane_scratch;
    c = c0;
    c.block_search.source_tiles = tiles;
    c.block_search.source_tiles_chroma = tiles_chroma;
    c.plane_scratch = scratch;
  }
  // Has to follow the copy, which would otherwise give every worker context 0's band and run.
  split_threads(contexts, t_count);
  // Set after the copy, so the countdown lives in context 0. The 150 applies until
  // set_keyint_countdown replaces it.
  c0.intra_countdown = c0.key_interval = 150;
  return next + (end - base);
}

motion_analysis_context* get_motion_analysis(motion_analysis_context* ctx) { return ctx; }

// The workers hold copies made at initialisation, so a later change of these pointers in context 0
// reaches them through this call.
void replicate_motion_settings(motion_analysis_context* ctx0) {
  for (int32_t t = 1; t < ctx0->thread_count; ++t) {
    ctx0[t].link = ctx0->link;
    ctx0[t].weight32_map = ctx0->weight32_map;
    ctx0[t].weight64_map = ctx0->weight64_map;
  }
}

void set_motion_quant_scaling(motion_analysis_context* ctx0, int32_t value) {
  for (int32_t t = 0; t < ctx0->thread_count; ++t)
    ctx0[t].block_search.quant_scaling = static_cast<uint32_t>(value);
}

// Every context gets the same pointer, with no offset per thread.
void link_prediction_contexts(motion_analysis_context* ctx0, pred_context* pred0) {
  for (int32_t t = 0; t < ctx0->thread_count; ++t) ctx0[t].prediction_contexts = pred0;
}

// Also restarts the running countdown at the full interval, so frames already counted are
// forgotten.
void set_keyint_countdown(motion_analysis_context* ctx0, int32_t interval) {
  ctx0->intra_countdown = interval;
  ctx0->key_interval = interval;
}

int32_t read_intra_countdown(const motion_analysis_context* ctx0) { return ctx0->intra_countdown; }

// Returns the current entry's value. After a swap that pointer names the previous field, so it has
// to be fetched again.
const block_maps_layout* get_prediction_motion_field(motion_analysis_context* ctx) {
  return ctx->layout_pair[0];
}

// Returns the pair itself, so entries read through it follow later swaps on this context.
motion_field* const* get_coding_motion_field(motion_analysis_context* ctx) {
  return ctx->field_pair;
}

// Entry 0 is the current field, entry 1 the previous one. Both pairs swap together so that each
// layout stays with its field. The pairs are stored per context, so a swap on one context leaves
// the others unchanged.
void swap_analysis_motion_fields(motion_analysis_context* ctx) {
  std::swap(ctx->layout_pair[0], ctx->layout_pair[1]);
  std::swap(ctx->field_pair[0], ctx->field_pair[1]);
}

// Gives the half-open raster range of blocks a thread handles in a grid. A run's end is computed
// by the same formula as the next run's start, so the ranges neither overlap nor leave gaps.
block_run thread_run_blocks(const motion_analysis_context& ctx, int grid) {
  if (grid == grid8) {
    // From the top-left 8x8 block of the run's first 16x16 block to that of
    // its end, in raster order of the 8x8 grid.
    const int32_t cols8 = ctx.grid_cols[grid8];
    const int32_t first = 2 * ctx.run_start_row * cols8 + 2 * ctx.run_start_col;
    const bool continues = ctx.band_flag == band_whole || ctx.band_flag == band_bottom;
    const int32_t end = continues ? cols8 * ctx.grid_rows[grid8]
                                  : 2 * ctx.run_end_row * cols8 + 2 * ctx.run_end_col;
    return {first, std::max(first, end)};
  }
  // This part is for grid16 and coarser grids. The raster position is divided by 4 per grid step
  // and rounded to nearest: for 32x32 blocks, position 5 gives 1 and 6 gives 2. It shares out the
  // count of blocks rather than locating the block that covers the position: with 120 columns,
  // position 120 gives 30, still in the first row of 32x32 blocks.
  const int32_t shift = 2 * (grid - grid16);
  const int32_t bias = shift == 0 ? 0 : 1 << (shift - 1);
  const int32_t cols16 = ctx.grid_cols[grid16];
  const int32_t first = (ctx.run_start_row * cols16 + ctx.run_start_col + bias) >> shift;
  // The last thread runs to the end of the grid, so blocks added by rounding up at the picture's
  // edges are covered too.
  const bool continues = ctx.band_flag == band_whole || ctx.band_flag == band_bottom;
  const int32_t end = continues ? ctx.grid_cols[grid] * ctx.grid_rows[grid]
                                : (ctx.run_end_row * cols16 + ctx.run_end_col + bias) >> shift;
  // A short run can round to nothing; the maximum keeps such a range empty instead of negative.
  return {first, std::max(first, end)};
}

}  // namespace vuk
