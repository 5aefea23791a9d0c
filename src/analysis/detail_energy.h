// The detail-energy kernels: a coarser pyramid level upsampled 2:1 in both
// directions with a 5-tap filter and compared with the finer level; the
// squared differences of each 2x2 cell of the finer level give one energy
// per coarse sample. Energy maps are then reduced 2:1 towards the macroblock
// grid and summed per macroblock. Also the 4x4 absolute sums of the residual
// weights.
//
// Energies, reduced maps and sums are unsigned 32-bit and wrap; totals are
// unsigned 64-bit. Every member has a portable (_c) and a SIMD (_sse4) form
// that store the same values; a context reaches them through the set its
// handle's selector chose (detail_energy_kernels_for).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/kernel_set.h"

namespace vuk {

// Horizontal 2:1 upsampling of coarse rows 0 and 1 at `coarse` into the two
// rows of `out`: 2 x coarse_width samples each. The SIMD member works in
// groups of four coarse samples: it writes up to 8 x ceil(width / 4) samples
// per row (six beyond the used ones) and reads coarse samples -2 to
// 4 x ceil(width / 4) + 1. The portable member reads -2 to width + 1 and
// writes the used samples only.
using upsample_row_pair_fn = void (*)(const int16_t* coarse, int16_t* out, int32_t coarse_width,
                                      ptrdiff_t coarse_pitch, ptrdiff_t out_pitch);

// The upsampling ring in its rotation order: first (upsampled rows r-2, r-1),
// second (r, r+1), third (r+2, r+3); each buffer holds its two rows
// fine_pitch samples apart.
//
// Vertical upsampling of coarse rows r and r+1 out of the ring, compared with
// the four finer rows at `fine`: fine_width / 2 energies into each of two
// rows of `energy`. The SIMD member reads whole groups of eight finer samples
// (the ring and the finer rows up to six samples beyond the width) and
// stores only the energies of the width.
using upsample_error_row_pair_fn = void (*)(const int16_t* const* ring, uint32_t* energy,
                                            const int16_t* fine, int32_t fine_width,
                                            ptrdiff_t fine_pitch, ptrdiff_t energy_pitch);
// The same for coarse row r alone (finer rows 0 and 1, one energy row).
using upsample_error_row_fn = void (*)(const int16_t* const* ring, uint32_t* energy,
                                       const int16_t* fine, int32_t fine_width,
                                       ptrdiff_t fine_pitch);

// 2:1 reduction with taps 1 9 22 22 9 1 in both directions of a dense map
// (pitch in_width, even) into out_rows rows of in_width / 2 values (pitch
// in_width / 2). Output row i reads input rows 2i-2 .. 2i+3; beyond a band
// edge with no band (band position bit 1: a band above, bit 0: below) the
// edge row stands in, otherwise the neighbouring band's rows are read.
using reduce_energy_map_fn = void (*)(const uint32_t* in, int32_t in_width, uint32_t* out,
                                      int32_t out_rows, int32_t band_position);

// sum[i] = the four maps' values at i, for `count` positions; totals[k] =
// the sum of map k over them (cleared first).
using sum_energy_maps4_fn = void (*)(const uint32_t* const* maps, uint32_t* sum, size_t count,
                                     uint64_t* totals);
// sum[i] = the three maps' values at i.
using sum_energy_maps3_fn = void (*)(const uint32_t* const* maps, uint32_t* sum, size_t count);

// Absolute sums over the 4x4 blocks at a and b (one pitch): returns the sum
// of |a|, stores those of |b - a| (b - a saturated to 16 bits first) and |b|.
// The magnitudes of rows 0 and 2, and of rows 1 and 3, are added in pairs
// with unsigned saturation to 0..65535 (|-32768| is 32768); the eight pair
// sums are added in 32 bits.
using sum_abs_4x4_fn = uint32_t (*)(const int16_t* a, const int16_t* b, uint32_t* diff_sum,
                                    uint32_t* b_sum, ptrdiff_t pitch);

#define VUK_DETAIL_ENERGY_KERNELS(X)                     \
  X(upsample_row_pair, upsample_row_pair_fn)             \
  X(upsample_error_row_pair, upsample_error_row_pair_fn) \
  X(upsample_error_row, upsample_error_row_fn)           \
  X(reduce_energy_map, reduce_energy_map_fn)             \
  X(sum_energy_maps4, sum_energy_maps4_fn)               \
  X(sum_energy_maps3, sum_energy_maps3_fn)               \
  X(sum_abs_4x4, sum_abs_4x4_fn)

struct detail_energy_kernels {
#define VUK_DETAIL_ENERGY_SLOT(name, type) type name;
  VUK_DETAIL_ENERGY_KERNELS(VUK_DETAIL_ENERGY_SLOT)
#undef VUK_DETAIL_ENERGY_SLOT
};

// The members, declared with their slot's type.
#define VUK_DETAIL_ENERGY_DECLARE(name, type) std::remove_pointer_t<type> name##_c, name##_sse4;
VUK_DETAIL_ENERGY_KERNELS(VUK_DETAIL_ENERGY_DECLARE)
#undef VUK_DETAIL_ENERGY_DECLARE

constexpr detail_energy_kernels fill_detail_energy_kernels(bool simd) {
  detail_energy_kernels s{};
#define VUK_DETAIL_ENERGY_FILL(name, type) s.name = simd ? &name##_sse4 : &name##_c;
  VUK_DETAIL_ENERGY_KERNELS(VUK_DETAIL_ENERGY_FILL)
#undef VUK_DETAIL_ENERGY_FILL
  return s;
}

extern const detail_energy_kernels simd_detail_energy_kernels;
extern const detail_energy_kernels portable_detail_energy_kernels;

const detail_energy_kernels* detail_energy_kernels_for(kernel_set set);

// The interpolation filter of the upsampling: five taps over coarse samples
// k-2 .. k+2, even phase for finer sample 2k, odd phase for 2k+1; gain 128.
inline constexpr int32_t upsample_even_taps[5] = {-7, 36, 116, -24, 7};
inline constexpr int32_t upsample_odd_taps[5] = {7, -24, 116, 36, -7};

}  // namespace vuk
