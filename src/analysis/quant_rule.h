// The quantiser of a decision try: its weight R from a reference product and
// the node scale, and its index from R through the entropy coder's own
// scaling and map, so that the indices the analysis tries and the bases the
// coder chooses come from the same arithmetic.
#pragma once

#include <algorithm>
#include <cstdint>

#include "analysis/frame_analysis.h"
#include "entropy/quant_index_map.h"

namespace vuk {

constexpr int32_t max_quant_index = 47;

// R = ((product + 90) >> 2) x scale, wrapping in 32 bits: the try's
// quant_weight, which an accepted node appends to its weight stream.
constexpr uint32_t try_quant_weight(uint32_t product, uint32_t scale) {
  return ((product + 90) >> 2) * scale;
}

// The index of a try of weight R: max(qmin, map(scaled R)) - offset, kept
// within 0..47; qmin is compared signed.
inline int32_t try_quant_index(uint32_t weight, uint32_t quant_scaling, uint32_t min_quant_index,
                               int32_t offset) {
  const int64_t mapped = quant_index_map(scaled_activity(weight, quant_scaling));
  const int64_t floor = std::max<int64_t>(static_cast<int32_t>(min_quant_index), mapped);
  return static_cast<int32_t>(std::clamp<int64_t>(floor - offset, 0, max_quant_index));
}

// Sets the level context's block_quant for a try from the plane's scaling
// and minimum index; returns the try's weight R.
inline uint32_t set_try_quant(plane_analysis_context* p, uint32_t product, uint32_t scale,
                              int32_t offset) {
  const uint32_t weight = try_quant_weight(product, scale);
  p->level_context.block_quant =
      static_cast<uint32_t>(try_quant_index(weight, p->quant_scaling, p->min_quant_index, offset));
  return weight;
}

}  // namespace vuk
