// Constant tables of the residual weights and the brightness weights.
#pragma once

#include <array>
#include <cstdint>

namespace vuk {

// Entry m: 2^19 / m to the nearest integer (m = 1..4095); entry 0: 2^19.
extern const std::array<uint32_t, 4096> residual_weight_recip_table;
// The weight of a 4x4 block by its ratio r = 0..128 (128 = unity and above).
extern const std::array<uint32_t, 129> luma_residual_weight_table;
extern const std::array<uint32_t, 129> chroma_residual_weight_table;

// Indexed by 128 + relative brightness (the reference brightness at 256);
// flat at both ends.
inline constexpr int brightness_weight_entries = 640;
extern const std::array<uint16_t, brightness_weight_entries> brightness_weight_table;
// 16384 / brightness_weight_table[i] to the nearest integer.
extern const std::array<uint16_t, brightness_weight_entries> brightness_weight_inv_table;

}  // namespace vuk
