// The decimation filter, 16-bit exact: the vertical stage saturates its
// symmetric pair sums before multiplying, the horizontal stage multiplies each
// intermediate sample on its own; products and sums are exact 32-bit values.
// The gate compares |outer step| >> 1 with |inner step| + threshold as signed
// 16-bit numbers, where the vertical +448 wraps and the horizontal +896
// saturates.
#include <smmintrin.h>

#include <cassert>

#include "transform/decimate.h"
#include "transform/mirror.h"
#include "transform/mirror_lanes_sse4.h"

namespace vuk {

namespace {

using namespace mirror_lanes;

// Two 16-bit taps per 32-bit lane, for _mm_madd_epi16 on interleaved pairs.
inline __m128i taps(int16_t a, int16_t b) {
  const uint32_t pair =
      static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16 | static_cast<uint16_t>(a);
  return _mm_set1_epi32(static_cast<int32_t>(pair));
}

inline __m128i load4(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store4(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// Lanes where |outer| >> 1 > |inner| + threshold (the step differences and
// |.| are 16-bit: |-32768| is 32768 as an unsigned number).
template <bool WrapThreshold>
inline __m128i gate_drops(__m128i outer, __m128i inner, int16_t threshold) {
  const __m128i lhs = _mm_srli_epi16(_mm_abs_epi16(outer), 1);
  const __m128i t = _mm_set1_epi16(threshold);
  const __m128i rhs = WrapThreshold ? _mm_add_epi16(_mm_abs_epi16(inner), t)
                                    : _mm_adds_epi16(_mm_abs_epi16(inner), t);
  return _mm_cmpgt_epi16(lhs, rhs);
}

// Vertical stage for 8 columns from c: s[i] is source row i - 4 (i = 0..9).
// Returns the intermediate samples at twice the source scale.
template <bool Full>
__m128i vertical8(const int16_t* const* s, int32_t c) {
  auto row = [&](int i) { return load8(s[i + 4] + c); };
  const __m128i m2 = row(-2), m1 = row(-1), z0 = row(0), z1 = row(1), p2 = row(2), p3 = row(3);
  const __m128i p01 = _mm_adds_epi16(z0, z1);
  const __m128i p12 = _mm_adds_epi16(m1, p2);
  const __m128i p23 = _mm_adds_epi16(m2, p3);
  __m128i lo, hi;
  if constexpr (Full) {
    const __m128i m4 = row(-4), m3 = row(-3), p4 = row(4), p5 = row(5);
    const __m128i q0 = _mm_adds_epi16(m4, m3), q1 = _mm_adds_epi16(m2, m1);
    const __m128i q3 = _mm_adds_epi16(p2, p3), q4 = _mm_adds_epi16(p4, p5);
    const __m128i drop =
        _mm_or_si128(gate_drops<true>(_mm_subs_epi16(q0, q1), _mm_subs_epi16(q1, p01), 448),
                     gate_drops<true>(_mm_subs_epi16(q4, q3), _mm_subs_epi16(q3, p01), 448));
    // The correction 3 p12 - 9 p34 + 6 p45 enters only where the gate keeps it.
    const __m128i c12 = _mm_andnot_si128(drop, p12);
    const __m128i c34 = _mm_andnot_si128(drop, _mm_adds_epi16(m3, p4));
    const __m128i c45 = _mm_andnot_si128(drop, _mm_adds_epi16(m4, p5));
    auto sum = [&](auto unpack) {
      return _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(unpack(p01, p12), taps(115, 32)),
                                         _mm_madd_epi16(unpack(p23, c45), taps(-19, 6))),
                           _mm_madd_epi16(unpack(c12, c34), taps(3, -9)));
    };
    lo = sum([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
    hi = sum([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
  } else {
    const __m128i zero = _mm_setzero_si128();
    auto sum = [&](auto unpack) {
      return _mm_add_epi32(_mm_madd_epi16(unpack(p01, p12), taps(115, 32)),
                           _mm_madd_epi16(unpack(p23, zero), taps(-19, 0)));
    };
    lo = sum([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); });
    hi = sum([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); });
  }
  const __m128i round = _mm_set1_epi32(64);
  return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 7),
                         _mm_srai_epi32(_mm_add_epi32(hi, round), 7));
}

// Horizontal stage: the 32-bit sums S of outputs j..j+3 of intermediate row
// t (output j is centred between columns 2j and 2j + 1; columns 2j - 4 ..
// 2j + 11 are read). Each 32-bit lane of a load at 2j - 4 + 2k holds the
// sample pair k of one output.
template <bool Full>
__m128i horizontal4(const int16_t* t, int32_t j) {
  const int16_t* b = t + 2 * j - 4;
  const __m128i l1 = load8(b + 2), l2 = load8(b + 4), l3 = load8(b + 6);
  __m128i s = _mm_add_epi32(
      _mm_add_epi32(_mm_madd_epi16(l1, taps(-19, 32)), _mm_madd_epi16(l2, taps(115, 115))),
      _mm_madd_epi16(l3, taps(32, -19)));
  if constexpr (Full) {
    const __m128i l0 = load8(b), l4 = load8(b + 8);
    // Pair sums Q0|Q4, Q1|Q3 and Q2|Q2: left side in lanes 0-3, right in 4-7.
    const __m128i outer_pairs = _mm_hadds_epi16(l0, l4);
    const __m128i inner_pairs = _mm_hadds_epi16(l1, l3);
    const __m128i centre = _mm_hadds_epi16(l2, l2);
    __m128i drop = gate_drops<false>(_mm_subs_epi16(outer_pairs, inner_pairs),
                                     _mm_subs_epi16(inner_pairs, centre), 896);
    drop = _mm_or_si128(drop, _mm_srli_si128(drop, 8));
    drop = _mm_unpacklo_epi16(drop, drop);
    // Samples 2 and -1 of each output, paired for the 3, 3 taps.
    const __m128i outer_inner = _mm_blend_epi16(l3, l1, 0xAA);
    const __m128i corr = _mm_add_epi32(
        _mm_add_epi32(_mm_madd_epi16(l0, taps(6, -9)), _mm_madd_epi16(l4, taps(-9, 6))),
        _mm_madd_epi16(outer_inner, taps(3, 3)));
    s = _mm_add_epi32(s, _mm_andnot_si128(drop, corr));
  }
  return s;
}

// sat16((S + 2^(shift-1)) >> shift) in lanes 0-3.
template <int Shift>
inline __m128i scale_down(__m128i s) {
  const __m128i v = _mm_srai_epi32(_mm_add_epi32(s, _mm_set1_epi32(1 << (Shift - 1))), Shift);
  return _mm_packs_epi32(v, v);
}

// Calls fn(j) for the units of four outputs of a row of n >= 4; the last unit
// ends at n, overlapping the one before it, so nothing past n is written.
template <typename Fn>
inline void for_each_unit4(int32_t n, Fn fn) {
  int32_t j = 0;
  for (; j + 4 <= n; j += 4) fn(j);
  if (j < n) fn(n - 4);
}

// The two intermediate rows of the work area, each with 8 samples of room
// at both ends.
struct work_rows {
  int16_t* row[2];
};

work_rows split_work(void* work, int32_t width) {
  const uintptr_t base = (reinterpret_cast<uintptr_t>(work) + 15) & ~uintptr_t{15};
  const ptrdiff_t stride = (width + 16 + 7) & ~7;
  int16_t* first = reinterpret_cast<int16_t*>(base) + 8;
  return {{first, first + stride}};
}

// Vertical stage of one output row over columns 0 .. width - 1 (units of 8,
// the last one ending at the row end), then the mirrored row ends.
template <bool Full>
void vertical_row(const int16_t* const* s, int32_t width, int16_t* t) {
  assert(width >= 8 && width % 2 == 0);
  int32_t c = 0;
  for (; c + 8 <= width; c += 8) store8(t + c, vertical8<Full>(s, c));
  if (c < width) store8(t + width - 8, vertical8<Full>(s, width - 8));
  mirror_row_ends(t, width);
}

// A band of `rows` output rows; source rows beyond an edge the band touches
// are taken mirrored. `dst_8bit` (may be null) receives the sums at 1/16.
template <bool Full>
void decimate_band(const int16_t* src, int16_t* dst, int16_t* dst_8bit, int32_t width, int32_t rows,
                   ptrdiff_t src_pitch, ptrdiff_t dst_pitch, void* work, bool top, bool bottom) {
  int16_t* t = split_work(work, width).row[0];
  const int32_t src_rows = 2 * rows;
  for (int32_t k = 0; k < rows; ++k) {
    const int16_t* s[10];
    for (int32_t i = 0; i < 10; ++i)
      s[i] = src + mirrored_row(2 * k - 4 + i, src_rows, top, bottom) * src_pitch;
    vertical_row<Full>(s, width, t);
    int16_t* out = dst + k * dst_pitch;
    int16_t* out_8bit = dst_8bit ? dst_8bit + k * dst_pitch : nullptr;
    for_each_unit4(width / 2, [&](int32_t j) {
      const __m128i sum = horizontal4<Full>(t, j);
      store4(out + j, scale_down<9>(sum));
      if (out_8bit) store4(out_8bit + j, scale_down<13>(sum));
    });
  }
}

// Two output rows from a block of four source rows, masked by bit 15 of the
// map entries; with `value`, then value = sat16(reference + difference) over
// both rows.
void decimate_pair_masked(const int16_t* const* rows, const uint16_t* map_row, int32_t width,
                          ptrdiff_t src_pitch, int16_t* dst, ptrdiff_t dst_pitch, int16_t* value,
                          const int16_t* reference, void* work) {
  const work_rows w = split_work(work, width);
  auto source_row = [&](int32_t i) { return rows[(i + 4) / 4] + ((i + 4) % 4) * src_pitch; };
  for (int32_t k = 0; k < 2; ++k) {
    const int16_t* s[10];
    for (int32_t i = 0; i < 10; ++i) s[i] = source_row(2 * k - 4 + i);
    vertical_row<true>(s, width, w.row[k]);
  }
  const int32_t n = width / 2;
  for_each_unit4(n, [&](int32_t j) {
    const __m128i keep0 = _mm_srai_epi16(load4(map_row + j), 15);
    const __m128i keep1 = _mm_srai_epi16(load4(map_row + n + j), 15);
    int16_t* d0 = dst + j;
    int16_t* d1 = dst + dst_pitch + j;
    __m128i o0 = load4(d0), o1 = load4(d1);
    // A unit whose eight entries all keep their samples is not computed.
    if ((_mm_movemask_epi8(_mm_and_si128(keep0, keep1)) & 0xFF) != 0xFF) {
      o0 = _mm_blendv_epi8(scale_down<9>(horizontal4<true>(w.row[0], j)), o0, keep0);
      o1 = _mm_blendv_epi8(scale_down<9>(horizontal4<true>(w.row[1], j)), o1, keep1);
      store4(d0, o0);
      store4(d1, o1);
    }
    if (value) {
      store4(value + j, _mm_adds_epi16(load4(reference + j), o0));
      store4(value + dst_pitch + j, _mm_adds_epi16(load4(reference + dst_pitch + j), o1));
    }
  });
}

bool touches_top(int32_t band_position) { return (band_position & 2) == 0; }
bool touches_bottom(int32_t band_position) { return (band_position & 1) == 0; }

}  // namespace

void decimate_rows_masked(const int16_t* const* rows, const uint16_t* map_row, int32_t width,
                          ptrdiff_t src_pitch, int16_t* dst, ptrdiff_t dst_pitch, void* work) {
  decimate_pair_masked(rows, map_row, width, src_pitch, dst, dst_pitch, nullptr, nullptr, work);
}

void decimate_diff_rows_add_reference(const int16_t* const* rows, const uint16_t* map_row,
                                      int32_t width, ptrdiff_t src_pitch, int16_t* value,
                                      const int16_t* reference, int16_t* diff, ptrdiff_t out_pitch,
                                      void* work) {
  decimate_pair_masked(rows, map_row, width, src_pitch, diff, out_pitch, value, reference, work);
}

void decimate_base_plane(int16_t* src, int16_t* dst, int32_t width, int32_t rows,
                         ptrdiff_t src_pitch, ptrdiff_t dst_pitch, void* work,
                         int32_t band_position) {
  if (rows <= 0) return;
  mirror_extend_plane16(src, width, 2 * rows, src_pitch, band_position);
  decimate_band<false>(src, dst, nullptr, width, rows, src_pitch, dst_pitch, work, false, false);
}

void decimate_level_plane(const int16_t* src, int16_t* dst, int32_t width, int32_t rows,
                          ptrdiff_t src_pitch, ptrdiff_t dst_pitch, void* work,
                          int32_t band_position) {
  if (rows <= 0) return;
  decimate_band<true>(src, dst, nullptr, width, rows, src_pitch, dst_pitch, work,
                      touches_top(band_position), touches_bottom(band_position));
}

void decimate_plane_two_out(const int16_t* src, int16_t* dst, int16_t* dst_8bit_scale,
                            int32_t width, int32_t rows, ptrdiff_t src_pitch, ptrdiff_t dst_pitch,
                            void* work) {
  assert(rows % 2 == 0);
  decimate_band<true>(src, dst, dst_8bit_scale, width, rows, src_pitch, dst_pitch, work, false,
                      false);
}

}  // namespace vuk
