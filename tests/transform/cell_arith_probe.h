// Plain entry points to the eight-lane filter helpers (built with SIMD flags
// in their own file); callers must have checked for SSE4.1.
#pragma once

#include <cstdint>

namespace vuk::testing_probe {

enum class probe_taps { level5, edge5, edge9 };

// rows: 2N + 1 rows of 8 lanes, the centre row in the middle.
void sym_filter_x8(probe_taps which, const int16_t* rows, int16_t* out, int32_t round, int shift);
// |wrap16(a - b)| for two rows of 8 lanes.
void step_magnitude_x8(const int16_t* rows, uint16_t* out);

}  // namespace vuk::testing_probe
