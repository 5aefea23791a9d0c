// Border extension of finished planes, one band of rows at a time, so that
// each thread extends its own band as soon as it is final.
#pragma once

#include <cstdint>

namespace vuk {

// Where a band lies in its plane. Bit 0: a band lies below; bit 1: a band
// lies above. Any other value makes the border functions do nothing.
enum band_position : int { band_whole = 0, band_top = 1, band_bottom = 2, band_middle = 3 };

// Smoothed extension: each row's edge sample, filtered across the rows
// ((u + 2a + d + 2) >> 2, the edge sample itself standing in for a row beyond
// the picture), fills the border left and right of the row; the picture's
// first and last rows, smoothed along the row, fill the rows above and below.
// Luma functions write 16 samples and rows of border, chroma functions 8.
// `first_row` is column 0 of the band's first row; pitches count samples
// (bytes for 8-bit planes). Widths are multiples of 8. Rows just above and
// below the band that belong to other bands are read (edge columns only) and
// must be final.
// The side rule of the smoothed extension: an edge sample filtered across
// the rows, computed in 32 bits (the result always fits 16 bits). At the
// picture's first or last row the sample itself stands in for the row beyond.
constexpr int32_t side_border_value(int32_t up, int32_t centre, int32_t down) {
  return (up + 2 * centre + down + 2) >> 2;
}

void pad_plane16_luma(int16_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band);
void pad_plane16_chroma(int16_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band);
void pad_plane8_luma(uint8_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band);
void pad_plane8_chroma(uint8_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band);

// Replicated extension with an 8-sample border: the first and last rows are
// copied outward, then every row's edge samples fill its left and right
// borders (corners take the corner sample). Any width.
void pad_pyramid_plane16(int16_t* first_row, int32_t width, int32_t rows, int32_t pitch, int band);

// Row kernels: `edge_row` is column 0 of a picture's first or last row, whose
// left and right borders are filled. The row from column -border over `span`
// samples, smoothed along the row ((l + 2e + r + 2) >> 2 with 16-bit
// saturation, the end samples standing in for their missing neighbours), is
// stored into the `border` rows at edge_row + step, + 2 step, ...
void pad_plane16_luma_rows(int16_t* edge_row, int32_t span, int32_t step, int32_t border);
void pad_plane16_chroma_rows(int16_t* edge_row, int32_t span, int32_t step, int32_t border);
void pad_plane8_luma_rows(uint8_t* edge_row, int32_t span, int32_t step, int32_t border);
void pad_plane8_chroma_rows(uint8_t* edge_row, int32_t span, int32_t step, int32_t border);

}  // namespace vuk
