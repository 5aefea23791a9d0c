// Mirror extension of 16-bit level planes: beyond an edge, the sample at
// distance m + 1 takes the sample at distance m inside (sample -1-m takes m,
// sample W+m takes W-1-m), 8 deep. The transform's filters read up to 8
// samples beyond what they compute, so every plane they read is extended
// first.
//
// SIMD only: call these once the CPU probe has found SSE4.1. Pitches, counts
// and widths are in samples; widths are at least 8 unless a routine says
// otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk {

// Row-block routines. `rows` is an array of row pointers at column 0 of rows
// spaced four apart around an edge at row E; each routine copies the columns
// -back .. -back + count - 1 of every row it writes. back may be negative
// (a back of -4 x pitch puts the copied span four rows lower). Note the
// argument order: the 8-row routines take count before pitch, the 4-row
// routines pitch before count.

// rows = {E-8, E-4, E, E+4}: rows E-1-m take rows E+m, m = 0..7.
void mirror_top_edge8(int16_t* const* rows, int32_t count, ptrdiff_t pitch, ptrdiff_t back);
// rows = {E-4, E, ...}: rows E-1-m take rows E+m, m = 0..3.
void mirror_top_edge4(int16_t* const* rows, ptrdiff_t pitch, int32_t count, ptrdiff_t back);
// rows = {E-8, E-4, E, E+4}: rows E+m take rows E-1-m, m = 0..7.
void mirror_bottom_edge8(int16_t* const* rows, int32_t count, ptrdiff_t pitch, ptrdiff_t back);
// rows = {unused, E-4, E}: rows E+m take rows E-1-m, m = 0..3.
void mirror_bottom_edge4(int16_t* const* rows, ptrdiff_t pitch, int32_t count, ptrdiff_t back);

// Row-end routines: 8 samples beyond both ends of each row, for the 4 rows
// from `a` and the 4 rows from `b`, for 4 rows, or for 2 rows.
void mirror_side_edges_two_blocks(int16_t* a, int16_t* b, int32_t width, ptrdiff_t pitch);
void mirror_side_edges_4rows(int16_t* row, int32_t width, ptrdiff_t pitch);
void mirror_side_edges_2rows(int16_t* row, int32_t width, ptrdiff_t pitch);

// Extends a band of `rows` rows in place: the row ends of every band row;
// with no band above (position bit 1 clear) the 8 rows above it, with no band
// below (bit 0 clear) the 8 rows below it, whole rows including their ends.
// Rows of neighbouring bands are never read or written: a border row takes
// mirrored_row(r, rows, true, true) of the band, so a band shorter than 8
// rows reflects again at its far edge. Any width from 1: a side sample
// reflects at both row ends the same way.
void mirror_extend_plane16(int16_t* band, int32_t width, int32_t rows, ptrdiff_t pitch,
                           int32_t band_position);

// Source row that a mirrored row r (relative to a band of `rows` rows) takes:
// reflected at the top edge when `top`, at the bottom edge when `bottom`, and
// again at the far edge when the band is shorter than the reflection.
inline int32_t mirrored_row(int32_t r, int32_t rows, bool top, bool bottom) {
  for (;;) {
    if (top && r < 0) {
      r = -1 - r;
    } else if (bottom && r >= rows) {
      r = 2 * rows - 1 - r;
    } else {
      return r;
    }
  }
}

}  // namespace vuk
