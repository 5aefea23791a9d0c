// The sub-sample plane kernels of the motion search: from a reference's
// 16-bit plane (16x the 8-bit scale, borders extended) they compute the 8-bit
// planes of the interpolated positions for one band of rows.
//
// Luma phase plane k = 4 * y_phase + x_phase (quarter samples to the right
// and down); chroma phase plane k = 2 * y_half + x_half. The quarter-sample
// members write luma planes 1..15, the half-sample ones luma planes 2, 8, 10
// or chroma planes 1, 2, 3; none touches plane 0.
//
// Every member runs the vertical filter first: a plane with both phases
// non-zero is the horizontal filter of the vertical intermediate t, which is
// held as a saturated 16-bit value, and a plane of a vertical phase alone is
// t rounded to 8 bits ((t + 8) >> 4). The half-sample phase is computed from
// the saturated 16-bit sums of mirrored sample pairs. Both forms take exactly
// these saturation points, so they agree on every input; for sources within
// -4096..8191 none of them takes effect.
//
// The portable form writes columns 0..width-1 of rows first_row ..
// first_row + 2 * row_pairs - 1 of its planes and scratch columns -4..
// width+3; the SIMD form also writes columns width..width+7 of the planes
// of a vertical phase alone (their correct values, in the right border) and
// scratch columns -8..width+7. Scratch: rows of `pitch` samples, column u at
// sample u + 8, two rows per vertical phase computed (six for the
// quarter-sample members, two for the others).
#pragma once

#include <cstdint>
#include <string_view>

#include "core/kernel_set.h"

namespace vuk {

using subsample_plane_kernel = void (*)(const int16_t* source, uint8_t* const* planes,
                                        uint32_t width, int32_t first_row, int32_t row_pairs,
                                        uint32_t pitch, int16_t* scratch);

// Every member: name, taps (8 or 4), half-sample phases only, chroma plane
// numbering.
#define VUK_SUBSAMPLE_PLANE_KERNELS(X)           \
  X(me_luma_qpel_planes, 8, false, false)        \
  X(me_luma_qpel_planes_4tap, 4, false, false)   \
  X(me_luma_halfpel_planes, 8, true, false)      \
  X(me_luma_halfpel_planes_4tap, 4, true, false) \
  X(me_chroma_halfpel_planes, 4, true, true)

#define VUK_DECLARE_SUBSAMPLE_PLANE_KERNEL(name, ...)                                             \
  void name##_c(const int16_t* source, uint8_t* const* planes, uint32_t width, int32_t first_row, \
                int32_t row_pairs, uint32_t pitch, int16_t* scratch);                             \
  void name##_sse4(const int16_t* source, uint8_t* const* planes, uint32_t width,                 \
                   int32_t first_row, int32_t row_pairs, uint32_t pitch, int16_t* scratch);
VUK_SUBSAMPLE_PLANE_KERNELS(VUK_DECLARE_SUBSAMPLE_PLANE_KERNEL)
#undef VUK_DECLARE_SUBSAMPLE_PLANE_KERNEL

struct subsample_plane_member {
  std::string_view name;
  int taps;
  bool half_only;
  bool chroma;
  subsample_plane_kernel portable;
  subsample_plane_kernel simd;
};

#define VUK_SUBSAMPLE_PLANE_MEMBER(name, taps, half_only, chroma) \
  {#name, taps, half_only, chroma, name##_c, name##_sse4},
inline constexpr subsample_plane_member subsample_plane_members[] = {
    VUK_SUBSAMPLE_PLANE_KERNELS(VUK_SUBSAMPLE_PLANE_MEMBER)};
#undef VUK_SUBSAMPLE_PLANE_MEMBER

// Rows a member reads above and below its band.
constexpr int subsample_rows_above(int taps) { return taps / 2 - 1; }
constexpr int subsample_rows_below(int taps) { return taps / 2; }

// The three band drivers that call the members.
enum class plane_driver : uint8_t { luma_qpel = 0, luma_hpel = 1, chroma = 2 };

// The member a driver calls for a motion-estimation mode (unsigned: a
// negative mode counts as a large one) and kernel set: the 4-tap filter for
// modes 0..2 (quarter-sample) or 0..3 (half-sample) and for chroma, the
// 8-tap filter above.
constexpr subsample_plane_kernel subsample_kernel_for(plane_driver driver, int32_t me_mode,
                                                      kernel_set set) {
  const uint32_t mode = static_cast<uint32_t>(me_mode);
  const bool simd = set == kernel_set::simd;
  switch (driver) {
    case plane_driver::luma_qpel:
      if (mode <= 2) return simd ? me_luma_qpel_planes_4tap_sse4 : me_luma_qpel_planes_4tap_c;
      return simd ? me_luma_qpel_planes_sse4 : me_luma_qpel_planes_c;
    case plane_driver::luma_hpel:
      if (mode <= 3) return simd ? me_luma_halfpel_planes_4tap_sse4 : me_luma_halfpel_planes_4tap_c;
      return simd ? me_luma_halfpel_planes_sse4 : me_luma_halfpel_planes_c;
    case plane_driver::chroma:
      break;
  }
  return simd ? me_chroma_halfpel_planes_sse4 : me_chroma_halfpel_planes_c;
}

}  // namespace vuk
