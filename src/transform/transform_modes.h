// Modes of the frame transform passes.
#pragma once

#include <cstdint>

namespace vuk {

constexpr int32_t transform_intra = 0;     // reconstruct a key or intra frame
constexpr int32_t transform_inter = 1;     // reconstruct an inter frame over its prediction
constexpr int32_t transform_decimate = 4;  // decimate a prediction into the reference levels

}  // namespace vuk
