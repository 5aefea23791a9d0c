// Constant tables of the frame lambda and the frame reference level.
#pragma once

#include <array>
#include <cstdint>

namespace vuk {

// By reference brightness q (read for q = 85..255; entries below 85 are 0).
extern const std::array<uint16_t, 256> lambda_base_table;
extern const std::array<uint16_t, 256> brightness_norm_table;
// The lambda ramp of the high-complexity branch, by its index 0..159.
extern const std::array<uint32_t, 160> lambda_ramp_table;

// Rows by reference count (clamp(ref_num - 1, 0, 4)), columns by position
// in the reference structure (inter_frame_index, 0..15).
inline constexpr int ref_table_rows = 5;
inline constexpr int ref_table_columns = 16;
using ref_structure_table = std::array<std::array<uint32_t, ref_table_columns>, ref_table_rows>;
extern const ref_structure_table lambda_modulation_table;
extern const ref_structure_table ref_level_table;

}  // namespace vuk
