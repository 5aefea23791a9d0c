/*
 * Predicts one band of macroblock rows of a picture, luma before chroma, and pads the band's
 * borders afterwards. The context carries the state: predict_frame_band points it at the block
 * maps and reference planes, then sets a position and the map cursors before each walk, and the
 * window walkers work from there. Windows sit half a macroblock off the grid, so the first band
 * also predicts a row that starts above the picture. Bands meet at a barrier after the setup,
 * after luma and after chroma.
 */
#include "predict/frame_pass.h"

#include <algorithm>
#include <cassert>
#include <cstddef>

#include "core/border.h"
#include "predict/plane_position.h"
#include "predict/window_walkers.h"

namespace vuk {

namespace {

constexpr uint8_t keep_beside = outline_split | outline_top | outline_bottom;  // 21
// Corner cells pass through both masks, which leaves outline_split alone: 21 & 26 = 16.
constexpr uint8_t keep_across = outline_split | outline_left | outline_right;  // 26

// Copies column 0 into column -1 and column n - 1 into column n (keeping
// `beside`), then row 0 into row -1 and row m - 1 into row m over columns
// -1 .. n (keeping `across`).
template <class T>
void extend_map(T* map, int32_t stride, int32_t n, int32_t m, T beside, T across) {
  // Columns go first because the row copies below run from -1 to n and take their corners from the
  // cells written here. The map needs a spare cell on every side and a stride of at least n + 2;
  // with n + 1, row[n] would be the next row's row[-1].
  for (int32_t r = 0; r < m; ++r) {
    T* row = map + ptrdiff_t{r} * stride;
    row[-1] = static_cast<T>(row[0] & beside);
    row[n] = static_cast<T>(row[n - 1] & beside);
  }
  const T* first = map;
  const T* last = map + ptrdiff_t{m - 1} * stride;
  T* above = map - stride;
  T* below = map + ptrdiff_t{m} * stride;
  for (int32_t j = -1; j <= n; ++j) {
    above[j] = static_cast<T>(first[j] & across);
    below[j] = static_cast<T>(last[j] & across);
  }
}

// Plane origins of the picture, chroma by position.
struct band_planes {
  int16_t* luma;
  int16_t* chroma[2];
};

band_planes planes_of(const frame_planes* f) {
  return {f->planes[plane_luma][0], {f->planes[plane_cr][0], f->planes[plane_cb][0]}};
}

// Puts the cursors at column 0 of macroblock row `mb_row`.
void place_cursors(pred_context* c, int32_t mb_row) {
  // A macroblock row spans four rows of the 4x4 maps, two of the 8x8 map and one of the 16x16 map:
  // mb_row 3 starts at rows 12, 6 and 3.
  const ptrdiff_t unit_row = ptrdiff_t{4} * mb_row * c->map_stride[0];
  c->vector_cursor = c->vector_map + unit_row;
  c->ref_cursor = c->ref_map + unit_row;
  c->flag4_cursor = c->flag4_map + unit_row;
  c->flag8_cursor = c->flag8_map + ptrdiff_t{2} * mb_row * c->map_stride[1];
  c->flag16_cursor = c->flag16_map + ptrdiff_t{mb_row} * c->map_stride[2];
}

// Starts a plane's walk at (row, col) of the output planes.
void start_luma(pred_context* c, int16_t* origin, int32_t row, int32_t col) {
  c->luma_pos = 0;
  c->luma_dst = origin;
  place_position<pred_plane_luma>(c, row, col);
}
void start_chroma(pred_context* c, const band_planes& p, int32_t row, int32_t col) {
  c->chroma_pos = 0;
  c->chroma_dst[0] = p.chroma[0];
  c->chroma_dst[1] = p.chroma[1];
  place_position<pred_plane_chroma>(c, row, col);
}

}  // namespace

void extend_block_map_borders(pred_context* c) {
  const int32_t n4 = c->level_width[2], m4 = c->level_height[2];
  constexpr uint32_t all = ~0u;
  extend_map<uint32_t>(c->vector_map, c->map_stride[0], n4, m4, all, all);
  extend_map<uint8_t>(c->ref_map, c->map_stride[0], n4, m4, 0xFF, 0xFF);
  extend_map(c->flag4_map, c->map_stride[0], n4, m4, keep_beside, keep_across);
  extend_map(c->flag8_map, c->map_stride[1], c->level_width[3], c->level_height[3], keep_beside,
             keep_across);
  extend_map(c->flag16_map, c->map_stride[2], c->level_width[4], c->level_height[4], keep_beside,
             keep_across);
}

void predict_frame_band(pred_context* c, thread_sync* sync, const reference_list* refs,
                        const block_maps_layout* maps, frame_planes* out) {
  c->vector_map = maps->vector_map;
  c->flag4_map = maps->outline_map4;
  c->flag8_map = maps->outline_map8;
  c->flag16_map = maps->outline_map16;
  c->ref_map = maps->reference_map;
  c->windows_per_row = static_cast<uint32_t>(c->level_width[4]);
  const bool first_band = c->band_flag < 2;
  // One band writes the shared map borders; the barrier below holds the others until they are in
  // place.
  if (first_band) extend_block_map_borders(c);

  // Every entry names a finished plane: the ones past the count repeat entry
  // 0, so any reference byte reads a valid picture.
  assert(refs->count >= 1);
  const int32_t count = std::clamp(refs->count, 1, max_ref_slots);
  for (int32_t i = 0; i < max_ref_slots; ++i) {
    const band_planes p = planes_of(refs->refs[i < count ? i : 0]);
    c->ref_luma[i] = p.luma;
    c->ref_chroma[0][i] = p.chroma[0];
    c->ref_chroma[1][i] = p.chroma[1];
  }
  c->luma_diag2 = 2 * c->luma_pitch + 2;
  barrier_sync(sync);

  const band_planes dst = planes_of(out);
  const int32_t f = static_cast<int32_t>(c->first_mb_row);
  const int32_t rows = static_cast<int32_t>(c->mb_rows);
  if (first_band) {
    start_luma(c, dst.luma, -8, -8);
    place_cursors(c, 0);
    predict_luma_top_row(c);
  }
  start_luma(c, dst.luma, 16 * f + 8, -8);
  place_cursors(c, f);
  for (int32_t r = 0; r < rows; ++r) predict_luma_window_row(c);
  barrier_sync(sync);

  c->chroma_diag1 = c->chroma_pitch + 1;
  if (first_band) {
    start_chroma(c, dst, -4, -4);
    place_cursors(c, 0);
    predict_chroma_top_row(c);
  }
  start_chroma(c, dst, 8 * f + 4, -4);
  // Chroma reads the same maps again, so the cursors return to the band's first row.
  place_cursors(c, f);
  for (int32_t r = 0; r < rows; ++r) predict_chroma_window_row(c);
  barrier_sync(sync);
}

// Call this after predict_frame_band has returned: the band's first 8 luma and 4 chroma lines are
// written by the band above, and the final barrier guarantees they are done.
void pad_frame_band(pred_context* c, frame_planes* picture) {
  const band_planes p = planes_of(picture);
  const int32_t f = static_cast<int32_t>(c->first_mb_row);
  const int32_t n = static_cast<int32_t>(c->mb_rows);
  const int band = static_cast<int>(c->band_flag);
  const ptrdiff_t lp = c->luma_pitch, cp = c->chroma_pitch;
  pad_plane16_luma(p.luma + 16 * f * lp, c->level_width[0], 16 * n, static_cast<int32_t>(lp), band);
  for (int16_t* chroma : p.chroma)
    pad_plane16_chroma(chroma + 8 * f * cp, c->chroma_width, 8 * n, static_cast<int32_t>(cp), band);
}

}  // namespace vuk
