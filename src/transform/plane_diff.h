// Saturating difference of two 16-bit planes (the residual the encoder's
// analysis works on). SIMD only: call it once the CPU probe has found SSE4.1.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk {

// out = sat16(a - b) for four rows and columns 0 .. width - 1; all three planes
// use `pitch` (samples). Columns go in whole units of 8, so up to 7 further
// columns of each row are read and written the same way (they fall into the
// right border).
void subtract_planes_sat16(const int16_t* a, const int16_t* b, ptrdiff_t pitch, int16_t* out,
                           int32_t width);

}  // namespace vuk
