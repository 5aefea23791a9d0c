// SIMD members of the detail-energy kernels: the filters take eight 16-bit
// samples per step with 32-bit sums, the reductions and sums four 32-bit
// values per step. Each stores the values of its portable twin.
#include <smmintrin.h>

#include <algorithm>

#include "analysis/detail_energy.h"

namespace vuk {

namespace {

// Tap pairs for _mm_madd_epi16 over interleaved samples (s_j, s_j+1).
__m128i tap_pair(int32_t a, int32_t b) {
  return _mm_set1_epi32(
      static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

struct phase_taps {
  __m128i t01, t23, t4;
};

phase_taps taps_of(const int32_t (&t)[5]) {
  return {tap_pair(t[0], t[1]), tap_pair(t[2], t[3]), tap_pair(t[4], 0)};
}

// (sum + 64) >> 7 of four 32-bit sums.
__m128i round7(__m128i acc) { return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(64)), 7); }

// One phase of the filter down five rows of eight samples each, saturated.
__m128i vertical_phase(const __m128i (&r)[5], const phase_taps& t) {
  const __m128i zero = _mm_setzero_si128();
  __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(r[0], r[1]), t.t01);
  __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(r[0], r[1]), t.t01);
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(r[2], r[3]), t.t23));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(r[2], r[3]), t.t23));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(r[4], zero), t.t4));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(r[4], zero), t.t4));
  return _mm_packs_epi32(round7(lo), round7(hi));
}

// Four energies from two finer rows: the squares of each column pair of both
// rows (a pair of -32768 squares gives 2^31, right as an unsigned value).
__m128i cell_energies(__m128i u0, __m128i f0, __m128i u1, __m128i f1) {
  const __m128i d0 = _mm_subs_epi16(u0, f0), d1 = _mm_subs_epi16(u1, f1);
  return _mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1));
}

// Stores the first n (1..4) values of v.
void store_u32(uint32_t* out, __m128i v, int n) {
  if (n >= 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    return;
  }
  if (n >= 2) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
    out += 2;
    v = _mm_srli_si128(v, 8);
  }
  if (n & 1) out[0] = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

__m128i load16(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i load32(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Energies of `rows` coarse rows (1 or 2) out of the ring.
void error_rows_sse4(const int16_t* const* ring, uint32_t* energy, const int16_t* fine,
                     int32_t fine_width, ptrdiff_t pitch, ptrdiff_t energy_pitch, int rows) {
  const phase_taps even = taps_of(upsample_even_taps), odd = taps_of(upsample_odd_taps);
  const int32_t energies = fine_width / 2;
  for (int32_t x = 0; x < fine_width; x += 8) {
    // The single-row form never reads the third buffer's second row.
    const __m128i u[6] = {
        load16(ring[0] + x), load16(ring[0] + pitch + x),
        load16(ring[1] + x), load16(ring[1] + pitch + x),
        load16(ring[2] + x), rows == 2 ? load16(ring[2] + pitch + x) : _mm_setzero_si128()};
    const int n = std::min<int32_t>(4, energies - x / 2);
    for (int h = 0; h < rows; ++h) {
      const __m128i r[5] = {u[h], u[h + 1], u[h + 2], u[h + 3], u[h + 4]};
      const int16_t* f = fine + 2 * h * pitch + x;
      const __m128i e = cell_energies(vertical_phase(r, even), load16(f), vertical_phase(r, odd),
                                      load16(f + pitch));
      store_u32(energy + h * energy_pitch + x / 2, e, n);
    }
  }
}

// Rows of the reduction's vertical stage: the six input rows of output row i.
struct reduce_rows {
  const uint32_t* r[6];
};

uint32_t vertical_reduce(const reduce_rows& rr, int32_t x) {
  return (rr.r[0][x] + 9 * rr.r[1][x] + 22 * rr.r[2][x] + 22 * rr.r[3][x] + 9 * rr.r[4][x] +
          rr.r[5][x] + 16) >>
         5;
}

__m128i times9(__m128i v) { return _mm_add_epi32(_mm_slli_epi32(v, 3), v); }
__m128i times22(__m128i v) {
  return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2)),
                       _mm_slli_epi32(v, 1));
}

__m128i vertical_reduce4(const reduce_rows& rr, int32_t x) {
  __m128i acc = _mm_add_epi32(load32(rr.r[0] + x), load32(rr.r[5] + x));
  acc = _mm_add_epi32(acc, times9(_mm_add_epi32(load32(rr.r[1] + x), load32(rr.r[4] + x))));
  acc = _mm_add_epi32(acc, times22(_mm_add_epi32(load32(rr.r[2] + x), load32(rr.r[3] + x))));
  return _mm_srli_epi32(_mm_add_epi32(acc, _mm_set1_epi32(16)), 5);
}

__m128i even_lanes(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}
__m128i odd_lanes(__m128i a, __m128i b) {
  return _mm_castps_si128(
      _mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

// Outputs per chunk of the vertical stage's row buffer (a multiple of 4).
constexpr int32_t reduce_chunk = 128;

}  // namespace

void upsample_row_pair_sse4(const int16_t* coarse, int16_t* out, int32_t coarse_width,
                            ptrdiff_t coarse_pitch, ptrdiff_t out_pitch) {
  const phase_taps even = taps_of(upsample_even_taps), odd = taps_of(upsample_odd_taps);
  const __m128i zero = _mm_setzero_si128();
  for (int row = 0; row < 2; ++row) {
    const int16_t* s = coarse + row * coarse_pitch;
    int16_t* d = out + row * out_pitch;
    for (int32_t k = 0; k < coarse_width; k += 4) {
      // Samples k-2 .. k+5: the five taps of four outputs of each phase.
      const __m128i v = load16(s + k - 2);
      const __m128i p01 = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 2));
      const __m128i p23 = _mm_unpacklo_epi16(_mm_srli_si128(v, 4), _mm_srli_si128(v, 6));
      const __m128i p4 = _mm_unpacklo_epi16(_mm_srli_si128(v, 8), zero);
      auto phase = [&](const phase_taps& t) {
        return round7(
            _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(p01, t.t01), _mm_madd_epi16(p23, t.t23)),
                          _mm_madd_epi16(p4, t.t4)));
      };
      const __m128i both = _mm_packs_epi32(phase(even), phase(odd));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * k),
                       _mm_unpacklo_epi16(both, _mm_srli_si128(both, 8)));
    }
  }
}

void upsample_error_row_pair_sse4(const int16_t* const* ring, uint32_t* energy, const int16_t* fine,
                                  int32_t fine_width, ptrdiff_t fine_pitch,
                                  ptrdiff_t energy_pitch) {
  error_rows_sse4(ring, energy, fine, fine_width, fine_pitch, energy_pitch, 2);
}

void upsample_error_row_sse4(const int16_t* const* ring, uint32_t* energy, const int16_t* fine,
                             int32_t fine_width, ptrdiff_t fine_pitch) {
  error_rows_sse4(ring, energy, fine, fine_width, fine_pitch, 0, 1);
}

namespace {

// Kept out of line so that the narrow maps' early exit below runs without
// this body's stack frame.
[[gnu::noinline]] void reduce_wide_map_sse4(const uint32_t* in, int32_t in_width, uint32_t* out,
                                            int32_t out_rows, int32_t band_position) {
  const int32_t in_rows = 2 * out_rows;
  const bool above = band_position & 2, below = band_position & 1;
  const int32_t out_width = in_width / 2;
  alignas(16) uint32_t v[2 * reduce_chunk + 4];
  const __m128i round = _mm_set1_epi32(64);
  for (int32_t i = 0; i < out_rows; ++i) {
    reduce_rows rr;
    for (int k = 0; k < 6; ++k) {
      int32_t y = 2 * i - 2 + k;
      if (y < 0 && !above) y = 0;
      if (y >= in_rows && !below) y = in_rows - 1;
      rr.r[k] = in + static_cast<ptrdiff_t>(y) * in_width;
    }
    uint32_t* o = out + static_cast<ptrdiff_t>(i) * out_width;
    for (int32_t j0 = 0; j0 < out_width; j0 += reduce_chunk) {
      const int32_t n = std::min(reduce_chunk, out_width - j0);
      // v[t] = V(x0 + t) over the columns the chunk's whole groups read,
      // edge columns standing in beyond the row.
      const int32_t x0 = 2 * j0 - 2, x_end = 2 * (j0 + ((n + 3) & ~3)) + 2;
      const int32_t inside_end = std::min(x_end, in_width);
      int32_t x = std::max(x0, 0);
      for (; x + 4 <= inside_end; x += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(v + (x - x0)), vertical_reduce4(rr, x));
      for (; x < inside_end; ++x) v[x - x0] = vertical_reduce(rr, x);
      for (x = x0; x < 0; ++x) v[x - x0] = v[-x0];
      for (x = inside_end; x < x_end; ++x) v[x - x0] = v[in_width - 1 - x0];
      for (int32_t j = 0; j < n; j += 4) {
        const uint32_t* b = v + 2 * j;
        const __m128i x_0 = load32(b), x_1 = load32(b + 4), x_2 = load32(b + 8);
        const __m128i y_0 = load32(b + 2), y_1 = load32(b + 6);
        __m128i acc = _mm_add_epi32(even_lanes(x_0, x_1), odd_lanes(x_1, x_2));
        acc = _mm_add_epi32(acc, times9(_mm_add_epi32(odd_lanes(x_0, x_1), even_lanes(x_1, x_2))));
        acc = _mm_add_epi32(acc, times22(_mm_add_epi32(even_lanes(y_0, y_1), odd_lanes(y_0, y_1))));
        store_u32(o + j0 + j, _mm_srli_epi32(_mm_add_epi32(acc, round), 7), n - j);
      }
    }
  }
}

}  // namespace

void reduce_energy_map_sse4(const uint32_t* in, int32_t in_width, uint32_t* out, int32_t out_rows,
                            int32_t band_position) {
  // A map one output wide: the row buffer and its edge fill would cost more
  // than the six values the portable member forms.
  if (in_width < 4) return reduce_energy_map_c(in, in_width, out, out_rows, band_position);
  reduce_wide_map_sse4(in, in_width, out, out_rows, band_position);
}

void sum_energy_maps4_sse4(const uint32_t* const* maps, uint32_t* sum, size_t count,
                           uint64_t* totals) {
  // The map pointers in locals: the sums' stores could otherwise alias them.
  const uint32_t *m0 = maps[0], *m1 = maps[1], *m2 = maps[2], *m3 = maps[3];
  auto add_one = [&](size_t at) {
    sum[at] = m0[at] + m1[at] + m2[at] + m3[at];
    totals[0] += m0[at];
    totals[1] += m1[at];
    totals[2] += m2[at];
    totals[3] += m3[at];
  };
  if (count < 4) {
    // Less than one step: one position at a time.
    for (int k = 0; k < 4; ++k) totals[k] = 0;
    for (size_t i = 0; i < count; ++i) add_one(i);
    return;
  }
  // A map's total without widening every value: its four values added as
  // two 64-bit lanes (`whole`) count each odd value 2^32 times too much,
  // and the odd values' own sum (`odd`) takes that back out at the end,
  // modulo 2^64 like the total itself.
  const __m128i zero = _mm_setzero_si128();
  __m128i whole[4] = {zero, zero, zero, zero}, odd[4] = {zero, zero, zero, zero};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i v[4] = {load32(m0 + i), load32(m1 + i), load32(m2 + i), load32(m3 + i)};
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i),
                     _mm_add_epi32(_mm_add_epi32(v[0], v[1]), _mm_add_epi32(v[2], v[3])));
    for (int k = 0; k < 4; ++k) {
      whole[k] = _mm_add_epi64(whole[k], v[k]);
      odd[k] = _mm_add_epi64(odd[k], _mm_srli_epi64(v[k], 32));
    }
  }
  __m128i t[4];
  for (int k = 0; k < 4; ++k)
    t[k] = _mm_add_epi64(_mm_sub_epi64(whole[k], _mm_slli_epi64(odd[k], 32)), odd[k]);
  // Two maps' lane pairs summed side by side: totals 0 and 1, then 2 and 3.
  for (int k = 0; k < 4; k += 2)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(totals + k),
                     _mm_add_epi64(_mm_unpacklo_epi64(t[k], t[k + 1]),
                                   _mm_unpackhi_epi64(t[k], t[k + 1])));
  for (; i < count; ++i) add_one(i);
}

void sum_energy_maps3_sse4(const uint32_t* const* maps, uint32_t* sum, size_t count) {
  const uint32_t *m0 = maps[0], *m1 = maps[1], *m2 = maps[2];
  size_t i = 0;
  for (; i + 4 <= count; i += 4)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sum + i),
                     _mm_add_epi32(_mm_add_epi32(load32(m0 + i), load32(m1 + i)), load32(m2 + i)));
  auto one = [&](size_t at) { sum[at] = m0[at] + m1[at] + m2[at]; };
  const size_t left = count - i;
  if (left > 0) one(i);
  if (left > 1) one(i + 1);
  if (left > 2) one(i + 2);
}

uint32_t sum_abs_4x4_sse4(const int16_t* a, const int16_t* b, uint32_t* diff_sum, uint32_t* b_sum,
                          ptrdiff_t pitch) {
  auto rows = [pitch](const int16_t* p, int first) {
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + first * pitch)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (first + 1) * pitch)));
  };
  const __m128i a01 = rows(a, 0), a23 = rows(a, 2), b01 = rows(b, 0), b23 = rows(b, 2);
  // |x| of a 16-bit lane read as unsigned: -32768 gives 32768.
  auto pairs = [](__m128i x01, __m128i x23) {
    return _mm_adds_epu16(_mm_abs_epi16(x01), _mm_abs_epi16(x23));
  };
  auto total = [](__m128i p) {
    __m128i s = _mm_add_epi32(_mm_cvtepu16_epi32(p), _mm_cvtepu16_epi32(_mm_srli_si128(p, 8)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 0, 3, 2)));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
  };
  *diff_sum = total(pairs(_mm_subs_epi16(b01, a01), _mm_subs_epi16(b23, a23)));
  *b_sum = total(pairs(b01, b23));
  return total(pairs(a01, a23));
}

}  // namespace vuk
