// Kinds of frame analysis that the per-frame driver asks for.
#pragma once

#include <cstdint>

namespace vuk {

constexpr int32_t analysis_key = 0;    // a key frame, every node decided
constexpr int32_t analysis_intra = 1;  // an intra frame, against the prediction just formed
constexpr int32_t analysis_inter = 2;  // the residual of an inter frame
constexpr int32_t analysis_pre = 3;    // pre-analysis ahead of motion analysis

}  // namespace vuk
