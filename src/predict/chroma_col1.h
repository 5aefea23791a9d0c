// Interpolation of a one-sample-wide column of both chroma planes, for the
// 2x2 chroma windows and the one-sample chroma gap strips. One function
// serves both kernel sets: it computes what the SIMD chroma members compute.
#pragma once

#include <cstdint>

#include "interp/interp.h"

namespace vuk {

// The chroma kernel contract (interp.h) for a width of one sample: any row
// count from 1 up, fractions 0..7.
mc_chroma_kernel mc_chroma_col1;

// What mc_chroma_col1 reads beyond its column: the filter margin (1 before,
// 2 after) of each filtered direction.
constexpr mc_read_extent mc_chroma_col1_extent(int mc_case_value) {
  const mc_passes p = mc_case_passes(mc_case_value);
  const bool h = p.horizontal != mc_pass::none, v = p.vertical != mc_pass::none;
  return {static_cast<int8_t>(h ? 1 : 0), static_cast<int8_t>(h ? 2 : 0),
          static_cast<int8_t>(v ? 1 : 0), static_cast<int8_t>(v ? 2 : 0)};
}

}  // namespace vuk
