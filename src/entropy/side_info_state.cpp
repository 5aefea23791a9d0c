/*
 * Prepares the record that both coders share and moves it from superblock to superblock. The
 * geometry must be set first, because the region split reads the superblock grid from it. The
 * split then gives the walk its bounds and band thresholds. Entering a superblock dereferences the
 * maps of both fields, so these must be set before any walk. The key-frame reset is itself such a
 * walk, with the previous field as the one written.
 */
#include "entropy/side_info_state.h"

#include <algorithm>

namespace vuk {

namespace {

// Adding 15 and clearing the low four bits rounds up: 1080 gives 1095, then 1088, while 1088 stays
// as it is.
int32_t round16(int32_t n) { return (n + 15) & ~15; }

// Threshold k (1..4) of a band over `extent` superblocks from `start`; an
// extent below 2 counts as 2, so the last threshold is never below the
// region's last superblock and a band stays within 0..3.
void set_band_thresholds(int32_t thresholds[4], int32_t start, int32_t extent) {
  const int32_t e = std::max(extent, 2);
  // The thresholds lie at quarters of the distance to the last superblock, rounded to nearest.
  // Extent 10 from 0 gives 2, 5, 7 and 9, so the walk puts columns 0-2 in band 0, 3-5 in band 1,
  // 6-7 in band 2 and 8-9 in band 3.
  for (int32_t k = 1; k <= 4; ++k) thresholds[k - 1] = start + (((e - 1) * k + 2) >> 2);
}

}  // namespace

void set_side_info_geometry(side_info_state& s, int32_t width, int32_t height) {
  const int32_t w = round16(width), h = round16(height);
  s.coded_width = w;
  s.coded_height = h;
  s.grid_width[0] = static_cast<uint32_t>((w + 3) >> 2);
  s.grid_height[0] = static_cast<uint32_t>((h + 3) >> 2);
  // Halving rounds up so that a partly covered cell still counts: a coded height of 1088 gives
  // 272, 136, 68, 34 and 17 rows.
  for (int g = 1; g < side_info_grids; ++g) {
    s.grid_width[g] = (s.grid_width[g - 1] + 1) >> 1;
    s.grid_height[g] = (s.grid_height[g - 1] + 1) >> 1;
  }
  for (int l = 0; l < side_info_map_levels; ++l) {
    s.map_stride[l] = static_cast<uint32_t>(map_width_units(w, l));
    s.map_rows[l] = static_cast<uint32_t>(map_height_units(h, l));
  }
  init_block_maps_offsets(&s.cur_maps, w, h);
  init_block_maps_offsets(&s.prev_maps, w, h);
}

void split_side_info_regions(side_info_state& s, int32_t partition, int32_t partitions) {
  assert(partitions == 1 || partitions == 2 || partitions == 4 || partitions == 8);
  const int32_t W = static_cast<int32_t>(s.grid_width[4]);
  const int32_t H = static_cast<int32_t>(s.grid_height[4]);
  if (partition >= partitions) {
    s.region_x0 = s.region_x1 = s.region_y0 = s.region_y1 = 0;
  } else {
    // Columns split into 1, 2, 2 or 4, rows into 1, 1, 2 or 2; regions in
    // raster order.
    const int32_t cols = partitions >= 8 ? 4 : std::min(partitions, 2);
    const int32_t col = partition % cols, row = partition / cols;
    const int32_t row_split = partitions >= 4 ? (H + 1) / 2 : H;
    // Neighbouring regions compute their shared border with the same expression, so they leave no
    // gap or overlap: 30 columns in 4 parts split at 0, 7, 15, 22 and 30.
    s.region_x0 = W * col / cols;
    s.region_x1 = W * (col + 1) / cols;
    s.region_y0 = row == 0 ? 0 : row_split;
    s.region_y1 = row == 0 ? row_split : H;
  }
  set_band_thresholds(s.col_band_thresholds, s.region_x0, s.region_x1 - s.region_x0);
  set_band_thresholds(s.row_band_thresholds, s.region_y0, s.region_y1 - s.region_y0);
}

void enter_superblock(side_info_state& s, int32_t c, int32_t r) {
  s.sb_col = static_cast<uint32_t>(c);
  s.sb_row = static_cast<uint32_t>(r);
  // A neighbour in another partition's region counts as absent even though it lies in the picture.
  // The temporal flag below tests the picture's width instead, so it may look past the region.
  s.sb_neighbours = (c > s.region_x0 ? 1u : 0u) + (r > s.region_y0 ? 2u : 0u);
  s.sb_temporal_flags = static_cast<uint32_t>(c) + 1 < s.grid_width[4] ? 1u : 0u;
  // The superblock must lie inside the grid, or the unsigned subtraction wraps. With 180 unit
  // rows, superblock row 11 keeps 180 - 176 = 4.
  s.sb_width = std::min<uint32_t>(superblock_units, s.grid_width[0] - superblock_units * s.sb_col);
  s.sb_height =
      std::min<uint32_t>(superblock_units, s.grid_height[0] - superblock_units * s.sb_row);
  point_block_maps(&s.cur_maps, *s.cur_field.maps, s.coded_width, s.coded_height, c, r);
  point_block_maps(&s.prev_maps, *s.prev_field.maps, s.coded_width, s.coded_height, c, r);
}

void clear_superblock_outlines(const side_info_state& s, block_maps& maps) {
  const int32_t strides[3] = {static_cast<int32_t>(s.map_stride[0]),
                              static_cast<int32_t>(s.map_stride[1]),
                              static_cast<int32_t>(s.map_stride[2])};
  // Neither size exceeds 16, so the sum reaches 32 only when both are full.
  if (s.sb_width + s.sb_height == 2 * superblock_units) {
    clear_superblock_maps(maps.outline_map4, maps.outline_map8, maps.outline_map16, strides);
  } else {
    clear_superblock_maps_clipped(maps.outline_map4, maps.outline_map8, maps.outline_map16, strides,
                                  static_cast<int32_t>(s.sb_width),
                                  static_cast<int32_t>(s.sb_height));
  }
}

void set_side_info_region_start(side_info_state& s, const field_view& current,
                                const field_view& previous, bool ages_writer) {
  set_side_info_fields(s, current, previous);
  if (ages_writer) {
    std::fill_n(current.ages, max_ref_slots, 1u);
    std::fill_n(previous.ages, max_ref_slots, 1u);
  }
  // The visitor returns true each time, so the whole region is marked. The walk has already
  // cleared the border flags of the same maps before each visit.
  walk_side_info_region(s, side_info_field::previous, [](side_info_state& w) {
    set_superblock_whole(&w.prev_maps, static_cast<int32_t>(w.sb_width),
                         static_cast<int32_t>(w.sb_height));
    return true;
  });
}

void reset_side_info_contexts(side_info_state& s, const field_view& current,
                              const field_view& previous, bool ages_writer) {
  reset_contexts(s.contexts, side_info_context_count);
  set_side_info_region_start(s, current, previous, ages_writer);
}

}  // namespace vuk
