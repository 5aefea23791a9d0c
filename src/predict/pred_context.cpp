/*
 * Fills the per-thread prediction records for one picture size. Record 0 is built in full, from
 * geometry and offset tables to the kernel pointer; with two or more threads it is then copied to
 * the others, and each gets its own band of macroblock rows. Reference pointers, output pointers
 * and map cursors stay zero here, so they must be set before predicting.
 */
#include "predict/pred_context.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/block_maps.h"
#include "core/border.h"
#include "core/geometry.h"
#include "core/kernel_set.h"
#include "core/threads.h"

namespace vuk {

namespace {

// Geometry, pitches, offset tables and the source box of one picture size.
void set_geometry(pred_context& c, int32_t width, int32_t height) {
  c.level_width[0] = width;
  c.level_height[0] = height;
  // Each halving rounds up. A height of 1088 gives 544, 272, 136 and 68, the last being the
  // macroblock row count.
  for (int i = 1; i < 5; ++i) {
    c.level_width[i] = (c.level_width[i - 1] + 1) >> 1;
    c.level_height[i] = (c.level_height[i - 1] + 1) >> 1;
  }
  c.chroma_width = (width + 1) >> 1;
  for (int level = 0; level < 3; ++level) c.map_stride[level] = map_width_units(width, level);
  c.luma_pitch = static_cast<uint32_t>(level_pitch(width, 0, 0));
  c.chroma_pitch = static_cast<uint32_t>(level_pitch(width, 0, 1));
  for (uint32_t k = 0; k < 16; ++k) {
    c.luma_row_offsets[k] = k * 4 * c.luma_pitch;
    c.chroma_row_offsets[k] = k * 2 * c.chroma_pitch;
    c.map4_row_offsets[k] = k * static_cast<uint32_t>(c.map_stride[0]);
  }
  for (uint32_t k = 0; k < 8; ++k)
    c.map8_row_offsets[k] = k * static_cast<uint32_t>(c.map_stride[1]);
  for (uint32_t k = 0; k < 4; ++k)
    c.map16_row_offsets[k] = k * static_cast<uint32_t>(c.map_stride[2]);
  c.luma_diag2 = 2 * c.luma_pitch + 2;
  c.chroma_diag1 = c.chroma_pitch + 1;
  c.luma_box = luma_pred_box(width, height);
  c.chroma_box = chroma_pred_box(level_width(width, 0, 1), level_height(height, 0, 1));
}

}  // namespace

void init_pred_kernel_tables(pred_context* ctx) {
  ctx->kernels =
      kernel_set_of(ctx->kernel_set) == kernel_set::simd ? &pred_kernels_sse4 : &pred_kernels_c;
}

void init_pred_context(pred_context* ctx, int32_t width, int32_t height, int32_t threads,
                       int32_t selector) {
  pred_context& c0 = ctx[0];
  std::memset(static_cast<void*>(&c0), 0, sizeof c0);
  set_geometry(c0, width, height);
  // Stored first, because the kernel set-up reads the selector from the record.
  c0.kernel_set = selector;
  init_pred_kernel_tables(&c0);

  const uint32_t rows = static_cast<uint32_t>(c0.level_height[4]);
  c0.first_mb_row = 0;
  c0.mb_rows = rows;
  c0.band_flag = band_whole;
  if (threads < 2) return;

  // Every thread of the pool predicts its own band with its own record; the
  // last rows % T threads carry one row more.
  const uint32_t t_count = static_cast<uint32_t>(std::min(threads, max_threads));
  // 68 rows in 8 bands give q = 8 and m = 4: bands 0 to 3 take 8 rows, bands 4 to 7 take 9.
  const uint32_t q = rows / t_count, m = rows % t_count;
  assert(q >= 2);  // the handle's thread count leaves two rows per band
  uint32_t first = 0;
  for (uint32_t i = 0; i < t_count; ++i) {
    // Record 0 already holds its own band here, so the copies need all three band fields
    // rewritten.
    if (i > 0) std::memcpy(static_cast<void*>(&ctx[i]), &c0, sizeof c0);
    pred_context& c = ctx[i];
    c.first_mb_row = first;
    c.mb_rows = q + (i >= t_count - m ? 1 : 0);
    c.band_flag = i == 0 ? band_top : i == t_count - 1 ? band_bottom : band_middle;
    first += c.mb_rows;
  }
}

}  // namespace vuk
