/*
 * Builds the 8-sample border of an 8-bit plane band from softened edge samples. Each row's end
 * samples are filtered vertically and copied outwards; at the picture's top and bottom, the edge
 * row with its new side borders is then filtered along itself and copied into the rows beyond,
 * corners included.
 */
#include "convert/input_border.h"

#include <cstddef>
#include <initializer_list>

namespace vuk {

namespace {

constexpr int32_t border = 8;

// The edge row smoothed along itself (ends replicated), stored into the
// `border` rows beyond it; `edge` is column 0, its side borders already filled.
void fill_rows_beyond(uint8_t* edge, int32_t width, ptrdiff_t step) {
  const int32_t span = width + 2 * border;
  const uint8_t* e = edge - border;
  for (int32_t x = 0; x < span; ++x) {
    const int32_t l = e[x > 0 ? x - 1 : 0];
    const int32_t r = e[x < span - 1 ? x + 1 : span - 1];
    const auto v = static_cast<uint8_t>((l + 2 * e[x] + r + 2) >> 2);
    for (int32_t k = 1; k <= border; ++k) edge[k * step + x - border] = v;
  }
}

}  // namespace

void input_pad_plane8(uint8_t* first_row, int32_t width, int32_t rows, int32_t pitch,
                      int32_t band_position) {
  if (band_position < 0 || band_position > 3 || rows < 1 || width < 1) return;
  const bool picture_top = band_position == 0 || band_position == 1;
  const bool picture_bottom = band_position == 0 || band_position == 2;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = first_row + static_cast<ptrdiff_t>(r) * pitch;
    const bool first = picture_top && r == 0;
    const bool last = picture_bottom && r == rows - 1;
    for (int32_t col : {0, width - 1}) {
      const int32_t a = row[col];
      // Inside the picture this reads the adjacent row even when it belongs to another band, so
      // that band's end columns must already hold final samples. At the picture edge the sample
      // stands in for its missing neighbour.
      const int32_t u = first ? a : row[col - pitch];
      const int32_t d = last ? a : row[col + pitch];
      const auto v = static_cast<uint8_t>((u + 2 * a + d + 2) >> 2);
      uint8_t* fill = col == 0 ? row - border : row + width;
      for (int32_t k = 0; k < border; ++k) fill[k] = v;
    }
    // Must follow the side fill, since the filter reads this row's borders too.
    if (first) fill_rows_beyond(row, width, -static_cast<ptrdiff_t>(pitch));
    if (last) fill_rows_beyond(row, width, pitch);
  }
}

}  // namespace vuk
