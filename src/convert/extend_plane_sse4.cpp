// SIMD members of the extension and the reduction: 8 samples per step.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <cstddef>

#include "convert/extend_plane.h"

namespace vuk {

namespace {

__m128i load(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(int16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// min(255, (v + 8) >> 4) of 8 non-negative samples, in the low 8 bytes.
__m128i analysis_bytes(__m128i v) {
  // The logical shift reads the sum as unsigned, so 32767 + 8 becomes 2048 and packs to 255; an
  // arithmetic shift would turn it negative and pack it to 0. A sample of 4095 gives 4103 >> 4 =
  // 256, which also packs to 255.
  const __m128i a = _mm_srli_epi16(_mm_add_epi16(v, _mm_set1_epi16(8)), 4);
  return _mm_packus_epi16(a, a);
}

void store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Blends five consecutive rows starting at `first`, so four more rows must be readable below it.
// The nested averages weight them 1/4, 1/4, 1/4, 1/8, 1/8, and each one rounds up, so regrouping
// them would change the result.
void first_extension_row_sse4(const int16_t* first, int16_t* above, int32_t width, int32_t pitch) {
  // The loop loads and stores whole groups of 8, so any other width goes to the C version instead
  // of running past the row.
  if (width & 7) {
    first_extension_row_c(first, above, width, pitch);
    return;
  }
  const ptrdiff_t p = pitch;
  for (int32_t x = 0; x < width; x += 8) {
    const int16_t* r = first + x;
    const __m128i v = _mm_avg_epu16(
        _mm_avg_epu16(load(r), load(r + p)),
        _mm_avg_epu16(load(r + 2 * p), _mm_avg_epu16(load(r + 3 * p), load(r + 4 * p))));
    store(above + x, v);
  }
}

__m128i splat_sample(int16_t v) { return _mm_set1_epi16(v); }

// Four reduced samples from interleaved pairs (T[2x], T[2x-1]), (T[2x+1],
// T[2x-3]), (T[2x+3], 0), exactly in 32 bits.
__m128i horizontal4(__m128i e_m1, __m128i o_m2, __m128i p1_z) {
  // Each madd lane multiplies one interleaved pair and adds the two products, so the order of the
  // weights must match the unpack order in the caller. The five weights sum to 64 and T is at
  // twice the sample scale, hence the final shift by 7: a flat 100 arrives as 200, and (200 * 64 +
  // 64) >> 7 = 100.
  const __m128i k_e = _mm_setr_epi16(32, 19, 32, 19, 32, 19, 32, 19);
  const __m128i k_o = _mm_setr_epi16(19, -3, 19, -3, 19, -3, 19, -3);
  const __m128i k_n = _mm_setr_epi16(-3, 0, -3, 0, -3, 0, -3, 0);
  __m128i acc = _mm_madd_epi16(e_m1, k_e);
  acc = _mm_add_epi32(acc, _mm_madd_epi16(o_m2, k_o));
  acc = _mm_add_epi32(acc, _mm_madd_epi16(p1_z, k_n));
  return _mm_srai_epi32(_mm_add_epi32(acc, _mm_set1_epi32(64)), 7);
}

}  // namespace

// Seven-tap smoothing with weight 1/4 on the centre and 1/8 on each neighbour up to distance 3,
// built from averages that round up. The loop reads each source sample before the store that could
// overwrite it, so dst may be the same row as src.
void smooth_row_sse4(const int16_t* src, int16_t* dst, uint8_t* dst8, int32_t width) {
  if (width < 8 || (width & 7)) {
    smooth_row_c(src, dst, dst8, width);
    return;
  }
  // Neighbour vectors beyond the row repeat its end samples.
  __m128i prev = splat_sample(src[0]);
  __m128i cur = load(src);
  for (int32_t x = 0; x < width; x += 8) {
    const __m128i next = x + 8 < width ? load(src + x + 8) : splat_sample(src[width - 1]);
    // alignr joins two vectors and drops low bytes: 14 keeps the last sample of prev followed by
    // seven of cur, which is the row shifted to x - 1. The offsets 12 and 10 reach x - 2 and x -
    // 3, and the next/cur pairs mirror this to the right.
    const __m128i m1 = _mm_alignr_epi8(cur, prev, 14);
    const __m128i m2 = _mm_alignr_epi8(cur, prev, 12);
    const __m128i m3 = _mm_alignr_epi8(cur, prev, 10);
    const __m128i p1 = _mm_alignr_epi8(next, cur, 2);
    const __m128i p2 = _mm_alignr_epi8(next, cur, 4);
    const __m128i p3 = _mm_alignr_epi8(next, cur, 6);
    const __m128i v = _mm_avg_epu16(_mm_avg_epu16(_mm_avg_epu16(m3, p3), _mm_avg_epu16(m2, p2)),
                                    _mm_avg_epu16(cur, _mm_avg_epu16(m1, p1)));
    store(dst + x, v);
    // The 8-bit row is rounded from the smoothed 16-bit value, not from the source, so both planes
    // describe the same picture.
    store8(dst8 + x, analysis_bytes(v));
    prev = cur;
    cur = next;
  }
}

void extend_rows_above_sse4(const input_stage_context& ctx) {
  extend_rows_above_with(ctx, first_extension_row_sse4, smooth_row_sse4);
}

// Halves the width by filtering five source rows into one scratch row of 2 * out_width samples,
// then filtering that row horizontally at every second sample. No output row depends on an earlier
// one, so a band can be reduced on its own as long as its tap rows are complete.
void reduce_plane_sse4(const int16_t* src, int16_t* out16, uint8_t* out8, int32_t out_width,
                       int32_t out_rows, int32_t src_pitch, int32_t out_pitch, int16_t* scratch,
                       int32_t band_position) {
  if (out_width < 8 || (out_width & 7)) {
    reduce_plane_c(src, out16, out8, out_width, out_rows, src_pitch, out_pitch, scratch,
                   band_position);
    return;
  }
  const int32_t w2 = 2 * out_width;
  const __m128i eight = _mm_set1_epi16(8);
  // An index of -1 clears its byte, so each mask packs four samples into the low half and leaves
  // the high half zero for the later joins.
  const __m128i evens = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i odds = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i zero = _mm_setzero_si128();
  for (int32_t y = 0; y < out_rows; ++y) {
    // The offset of 8 leaves room for the samples left of the row; t is accessed from t[-8] to
    // t[w2 + 7].
    int16_t* t = scratch + (y & 1) * reduce_scratch_row(out_width) + 8;
    const reduce_taps rows = reduce_source_rows(y, out_rows, band_position);
    const int16_t* s[5];
    for (int k = 0; k < 5; ++k) s[k] = src + static_cast<ptrdiff_t>(rows.r[k]) * src_pitch;
    // Vertical [-3 0 19 32 19 0 -3] at twice the scale, 16-bit saturating.
    for (int32_t x = 0; x < w2; x += 8) {
      const __m128i a3 = load(s[0] + x), a1 = load(s[1] + x), m = load(s[2] + x);
      const __m128i b1 = load(s[3] + x), b3 = load(s[4] + x);
      const __m128i near = _mm_adds_epi16(a1, b1);
      const __m128i sum = _mm_adds_epi16(near, _mm_adds_epi16(m, m));
      // The weights are split to stay in 16 bits: (sum - 3d / 16) / 2 equals (19 near + 32 m - 3
      // (a3 + b3)) / 32. With a1 = m = b1 = 160 and a3 = b3 = 80, sum is 640, d is -160, corr is
      // -31 and the result is 671 >> 1 = 335.
      const __m128i d = _mm_subs_epi16(_mm_adds_epi16(a3, b3), near);
      const __m128i d3 = _mm_adds_epi16(_mm_adds_epi16(d, d), d);
      const __m128i corr = _mm_srai_epi16(_mm_subs_epi16(d3, eight), 4);
      store(t + x, _mm_srai_epi16(_mm_subs_epi16(sum, corr), 1));
    }
    for (int32_t k = 1; k <= 3; ++k) {
      // Mirrors the row with its end sample repeated, because the horizontal taps reach T[-3] on
      // the left and T[w2 + 1] on the right.
      t[-k] = t[k - 1];
      t[w2 - 1 + k] = t[w2 - k];
    }
    // Lanes the horizontal step loads but never uses.
    for (int32_t k = 4; k <= 8; ++k) t[-k] = t[w2 - 1 + k] = 0;
    int16_t* o16 = out16 + static_cast<ptrdiff_t>(y) * out_pitch;
    uint8_t* o8 = out8 + static_cast<ptrdiff_t>(y) * out_pitch;
    // Horizontal in 32 bits: 32 T[2x] + 19 (T[2x-1] + T[2x+1]) - 3 (T[2x-3] + T[2x+3]).
    for (int32_t x = 0; x < out_width; x += 8) {
      const int16_t* c = t + 2 * x;
      const __m128i e = _mm_unpacklo_epi64(_mm_shuffle_epi8(load(c), evens),
                                           _mm_shuffle_epi8(load(c + 8), evens));
      const __m128i o =
          _mm_unpacklo_epi64(_mm_shuffle_epi8(load(c), odds), _mm_shuffle_epi8(load(c + 8), odds));
      // Moves the four odd samples before c into the high half, so that alignr can pull T[2x-1]
      // and T[2x-3] in front of o.
      const __m128i before = _mm_slli_si128(_mm_shuffle_epi8(load(c - 8), odds), 8);
      const __m128i after = _mm_shuffle_epi8(load(c + 16), odds);
      const __m128i o_m1 = _mm_alignr_epi8(o, before, 14);  // T[2x-1]
      const __m128i o_m2 = _mm_alignr_epi8(o, before, 12);  // T[2x-3]
      const __m128i o_p1 = _mm_alignr_epi8(after, o, 2);    // T[2x+3]
      const __m128i lo = horizontal4(_mm_unpacklo_epi16(e, o_m1), _mm_unpacklo_epi16(o, o_m2),
                                     _mm_unpacklo_epi16(o_p1, zero));
      const __m128i hi = horizontal4(_mm_unpackhi_epi16(e, o_m1), _mm_unpackhi_epi16(o, o_m2),
                                     _mm_unpackhi_epi16(o_p1, zero));
      // Saturates to 16 bits but keeps negative undershoot in the 16-bit plane.
      const __m128i v = _mm_packs_epi32(lo, hi);
      store(o16 + x, v);
      // The shift is arithmetic here because v can be negative: -40 gives -2, which packs to 0.
      const __m128i b = _mm_srai_epi16(_mm_adds_epi16(v, eight), 4);
      store8(o8 + x, _mm_packus_epi16(b, b));
    }
  }
}

}  // namespace vuk
