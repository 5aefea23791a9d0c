// The sample histogram of a band and the residual weight maps: two small
// statistics of the plane analysis that are not detail energies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "analysis/frame_analysis.h"

namespace vuk {

// Bin of a sample s: 128 + (s >> 4), 16 sample values (one 8-bit step) per
// bin. Samples outside -2048..4095 count in the end bins: the merge's walk
// then always meets its count.
inline uint32_t sample_histogram_bin(int16_t s) {
  const int32_t b = 128 + (s >> 4);
  return static_cast<uint32_t>(
      b < 0 ? 0 : (b >= sample_histogram_bins ? sample_histogram_bins - 1 : b));
}

// Clears the context's histogram and counts `rows` rows of `width` samples
// (a multiple of 4) from `first`, rows `pitch` samples apart.
void build_sample_histogram(frame_analysis_context* ctx, const int16_t* first, int32_t width,
                            ptrdiff_t pitch, int32_t rows);

// The weight of one 4x4 block from its absolute sums: A of the residual, Q
// of the prediction picture, D of their difference; `table` is the luma or
// chroma weight table.
uint32_t residual_block_weight(uint32_t sum_a, uint32_t sum_b, uint32_t sum_diff,
                               const std::array<uint32_t, 129>& table);

// The band's rows of the residual weight maps of a plane: every 4x4 block of
// the residual (level 0 of the residual pyramid) against the analysis
// prediction plane, then the 8x8 (and for luma the 16x16) averages.
void build_luma_residual_weights(frame_analysis_context* ctx, plane_analysis_context* plane);
void build_chroma_residual_weights(frame_analysis_context* ctx, plane_analysis_context* plane);

}  // namespace vuk
