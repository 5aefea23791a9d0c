// Border of one band of an 8-bit analysis plane.
#pragma once

#include <cstdint>

namespace vuk {

// Smoothed 8-sample border of one band (the frame store's 8-bit chroma rule:
// the edge sample filtered across the edge, then replicated; 8 rows above the
// top band and below the bottom band). Stands in for the frame store's
// pad_plane8_chroma until that lands; the arguments are the same.
void input_pad_plane8(uint8_t* first_row, int32_t width, int32_t rows, int32_t pitch,
                      int32_t band_position);

}  // namespace vuk
