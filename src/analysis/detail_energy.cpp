// Portable members of the detail-energy kernels: scalar code that spells out
// every saturating and wrapping step, the reference of the SIMD members.
#include "analysis/detail_energy.h"

#include "core/sample_arith.h"

namespace vuk {

namespace {

// One phase of the 5-tap filter over s[0..4], rounded, shifted and saturated.
int16_t upsample_tap5(const int32_t (&taps)[5], int32_t s0, int32_t s1, int32_t s2, int32_t s3,
                      int32_t s4) {
  // The tap magnitudes add up to 190, so the largest possible sum, 190 * 32768 = 6225920, stays
  // far inside 32 bits. The taps themselves sum to 128, so a flat area keeps its value: for 100,
  // (12800 + 64) >> 7 = 100.
  const int32_t acc = taps[0] * s0 + taps[1] * s1 + taps[2] * s2 + taps[3] * s3 + taps[4] * s4;
  // The negative taps overshoot at edges, so full-range input can leave the 16-bit range: samples
  // 0, 0, 128, 128, 128 give 99 in the even phase and 145 in the odd one.
  return sat16((acc + 64) >> 7);
}

uint32_t square(int16_t d) {
  // A magnitude reaches 32768, whose square 2^30 still fits; four such squares in one cell make
  // 2^32 and wrap to 0.
  const uint32_t m = mag16(d);
  return m * m;
}

// Energies of one coarse row: finer rows u0, u1 upsampled against f0, f1.
void error_row_c(const int16_t* const* up, const int16_t* f0, const int16_t* f1, uint32_t* energy,
                 int32_t fine_width) {
  for (int32_t i = 0; i < fine_width / 2; ++i) {
    uint32_t e = 0;
    for (int32_t x = 2 * i; x < 2 * i + 2; ++x) {
      const int16_t even =
          upsample_tap5(upsample_even_taps, up[0][x], up[1][x], up[2][x], up[3][x], up[4][x]);
      const int16_t odd =
          upsample_tap5(upsample_odd_taps, up[0][x], up[1][x], up[2][x], up[3][x], up[4][x]);
      // The difference saturates before squaring, as _mm_subs_epi16 does in the SIMD twin; a plain
      // 32-bit difference would give other energies at the extremes.
      e += square(sat16(int32_t(even) - f0[x]));
      e += square(sat16(int32_t(odd) - f1[x]));
    }
    energy[i] = e;
  }
}

// The ring's five upsampled rows centred on coarse row r (offset 0) or r+1
// (offset 1).
void ring_rows(const int16_t* const* ring, ptrdiff_t pitch, int offset, const int16_t* rows[5]) {
  const int16_t* all[6] = {ring[0],         ring[0] + pitch, ring[1],
                           ring[1] + pitch, ring[2],         ring[2] + pitch};
  // Offset 0 leaves out the last of the six rows, so the single-row form never reads the third
  // buffer's second row.
  for (int k = 0; k < 5; ++k) rows[k] = all[k + offset];
}

}  // namespace

void upsample_row_pair_c(const int16_t* coarse, int16_t* out, int32_t coarse_width,
                         ptrdiff_t coarse_pitch, ptrdiff_t out_pitch) {
  for (int row = 0; row < 2; ++row) {
    const int16_t* s = coarse + row * coarse_pitch;
    int16_t* d = out + row * out_pitch;
    for (int32_t k = 0; k < coarse_width; ++k) {
      // Nothing is clamped at the row ends, so the two samples before and after each coarse row
      // must already hold valid padding.
      d[2 * k] = upsample_tap5(upsample_even_taps, s[k - 2], s[k - 1], s[k], s[k + 1], s[k + 2]);
      d[2 * k + 1] = upsample_tap5(upsample_odd_taps, s[k - 2], s[k - 1], s[k], s[k + 1], s[k + 2]);
    }
  }
}

void upsample_error_row_pair_c(const int16_t* const* ring, uint32_t* energy, const int16_t* fine,
                               int32_t fine_width, ptrdiff_t fine_pitch, ptrdiff_t energy_pitch) {
  for (int half = 0; half < 2; ++half) {
    const int16_t* rows[5];
    ring_rows(ring, fine_pitch, half, rows);
    // Each coarse row covers two finer rows, so the second half starts at finer row 2 while the
    // ring window moves down by one.
    const int16_t* f = fine + 2 * half * fine_pitch;
    error_row_c(rows, f, f + fine_pitch, energy + half * energy_pitch, fine_width);
  }
}

void upsample_error_row_c(const int16_t* const* ring, uint32_t* energy, const int16_t* fine,
                          int32_t fine_width, ptrdiff_t fine_pitch) {
  const int16_t* rows[5];
  ring_rows(ring, fine_pitch, 0, rows);
  error_row_c(rows, fine, fine + fine_pitch, energy, fine_width);
}

void reduce_energy_map_c(const uint32_t* in, int32_t in_width, uint32_t* out, int32_t out_rows,
                         int32_t band_position) {
  const int32_t in_rows = 2 * out_rows;
  const bool above = band_position & 2, below = band_position & 1;
  const int32_t out_width = in_width / 2;
  for (int32_t i = 0; i < out_rows; ++i) {
    const uint32_t* r[6];
    for (int k = 0; k < 6; ++k) {
      int32_t y = 2 * i - 2 + k;
      // With out_rows 4, output row 0 wants input rows -2 to 3 and output row 3 wants 4 to 9.
      // Without neighbours, -2 and -1 become 0, and 8 and 9 become 7.
      if (y < 0 && !above) y = 0;
      if (y >= in_rows && !below) y = in_rows - 1;
      r[k] = in + static_cast<ptrdiff_t>(y) * in_width;
    }
    auto v = [&](int32_t x) -> uint32_t {
      // Columns are clamped whatever the band position, which affects rows only.
      x = x < 0 ? 0 : (x >= in_width ? in_width - 1 : x);
      // The taps sum to 64 but the shift is 5, so this stage keeps a gain of 2 as an extra bit of
      // precision, which the final shift by 7 removes: a flat 10 gives 20 here, then (1280 + 64)
      // >> 7 = 10. Inputs below 2^25 cannot wrap in either stage.
      return (r[0][x] + 9 * r[1][x] + 22 * r[2][x] + 22 * r[3][x] + 9 * r[4][x] + r[5][x] + 16) >>
             5;
    };
    uint32_t* o = out + static_cast<ptrdiff_t>(i) * out_width;
    for (int32_t j = 0; j < out_width; ++j)
      o[j] = (v(2 * j - 2) + 9 * v(2 * j - 1) + 22 * v(2 * j) + 22 * v(2 * j + 1) +
              9 * v(2 * j + 2) + v(2 * j + 3) + 64) >>
             7;
  }
}

void sum_energy_maps4_c(const uint32_t* const* maps, uint32_t* sum, size_t count,
                        uint64_t* totals) {
  for (int k = 0; k < 4; ++k) totals[k] = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t s = 0;
    for (int k = 0; k < 4; ++k) {
      s += maps[k][i];
      // The totals widen each value to 64 bits, so they stay exact where the 32-bit sum s wraps.
      totals[k] += maps[k][i];
    }
    sum[i] = s;
  }
}

void sum_energy_maps3_c(const uint32_t* const* maps, uint32_t* sum, size_t count) {
  for (size_t i = 0; i < count; ++i) sum[i] = maps[0][i] + maps[1][i] + maps[2][i];
}

uint32_t sum_abs_4x4_c(const int16_t* a, const int16_t* b, uint32_t* diff_sum, uint32_t* b_sum,
                       ptrdiff_t pitch) {
  auto pair = [](int16_t x, int16_t y) -> uint32_t {
    const uint32_t s = uint32_t(mag16(x)) + mag16(y);
    // Two magnitudes of 32768 make 65536 and are held at 65535, as a 16-bit saturating add would
    // do.
    return s > 65535 ? 65535 : s;
  };
  uint32_t sa = 0, sb = 0, sd = 0;
  for (int r = 0; r < 2; ++r)
    for (int x = 0; x < 4; ++x) {
      const int16_t a0 = a[r * pitch + x], a2 = a[(r + 2) * pitch + x];
      const int16_t b0 = b[r * pitch + x], b2 = b[(r + 2) * pitch + x];
      // Rows r and r + 2 must stay paired this way: the clamp acts on each pair, so another
      // grouping could change the result for large samples.
      sa += pair(a0, a2);
      sb += pair(b0, b2);
      sd += pair(sat16(int32_t(b0) - a0), sat16(int32_t(b2) - a2));
    }
  *diff_sum = sd;
  *b_sum = sb;
  return sa;
}

// constinit has both tables filled at compile time, so they can be used even during other files'
// static initialisation.
constinit const detail_energy_kernels simd_detail_energy_kernels = fill_detail_energy_kernels(true);
constinit const detail_energy_kernels portable_detail_energy_kernels =
    fill_detail_energy_kernels(false);

const detail_energy_kernels* detail_energy_kernels_for(kernel_set set) {
  return set == kernel_set::simd ? &simd_detail_energy_kernels : &portable_detail_energy_kernels;
}

}  // namespace vuk
