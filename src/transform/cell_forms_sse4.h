// The forms of cell_forms.h for the SIMD members. Include this header only
// from *_sse4.cpp files.
#pragma once

#if !defined(__SSE4_1__) || !defined(__SSSE3__)
#error "cell_forms_sse4.h belongs in files built with the SIMD flags (*_sse4.cpp)"
#endif

#include <cstring>

#include "transform/cell_arith_sse4.h"
#include "transform/cell_forms.h"

namespace vuk {

inline __m128i load2_x16(const int16_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}
inline void store2_x16(int16_t* p, __m128i v) {
  const int32_t w = _mm_cvtsi128_si32(v);
  std::memcpy(p, &w, sizeof w);
}
inline __m128i load8_x16(const int16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store8_x16(int16_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Four samples of two rows `pitch` apart: lanes 0-3 and 4-7.
inline __m128i load_row_pair(const int16_t* p, ptrdiff_t pitch) {
  return _mm_unpacklo_epi64(load4_x16(p), load4_x16(p + pitch));
}
inline void store_row_pair(int16_t* p, ptrdiff_t pitch, __m128i v) {
  store4_x16(p, v);
  store4_x16(p + pitch, _mm_unpackhi_epi64(v, v));
}

// The finer outputs of an upsampling kernel: element h (rows 4h..4h + 3) of
// the value and difference outputs and of the second input, at `pitch`.
struct finer_block {
  int16_t* value[2];
  int16_t* diff[2];
  const int16_t* second[2];
  ptrdiff_t pitch;
};

inline finer_block cursor_finer_block(const mb_level_context* c) {
  return {{c->cell_value_out[0], c->cell_value_out[1]},
          {c->cell_diff_out[0], c->cell_diff_out[1]},
          {c->cell_second_in[0], c->cell_second_in[1]},
          c->cell_out_pitch};
}

// Finer samples `v` of form M at offset `at` of element `half` of the
// outputs; Store writes four or eight of them.
template <cell_form M, void (*Store)(int16_t*, __m128i), __m128i (*Load)(const int16_t*)>
inline void write_finer_lanes(const finer_block& o, int half, ptrdiff_t at, __m128i v) {
  if constexpr (M == cell_form::upsample) {
    Store(o.value[half] + at, v);
  } else {
    const __m128i second = Load(o.second[half] + at);
    if constexpr (M == cell_form::upsample_diff) {
      Store(o.value[half] + at, v);
      Store(o.diff[half] + at, sub_sat16_x8(v, second));
    } else {
      Store(o.diff[half] + at, v);
      Store(o.value[half] + at, add_sat16_x8(second, v));
    }
  }
}

// A cell's four results in lanes 0-3 in row order (row 0 in lanes 0-1).
template <cell_form M, int Half>
inline void write_cell_form_sse4(mb_level_context* c, __m128i y, uint16_t hand_down) {
  constexpr ptrdiff_t t = 2 * Half;
  if constexpr (predicts(M)) {
    const ptrdiff_t pitch = c->cell_pred_pitch;
    if constexpr (M == cell_form::predict_inter) {
      const int16_t* second = c->cell_second_in[0] + t * c->cell_src_pitch;
      y = add_sat16_x8(
          y, _mm_unpacklo_epi32(load2_x16(second), load2_x16(second + c->cell_src_pitch)));
    }
    store2_x16(c->cell_pred_out + t * pitch, y);
    store2_x16(c->cell_pred_out + (t + 1) * pitch, _mm_srli_si128(y, 4));
  } else {
    // Each result over its 2x2 finer samples: rows 0-1 low half, rows 2-3 high.
    const __m128i spread = _mm_unpacklo_epi16(y, y);
    const finer_block o = cursor_finer_block(c);
    for (int r = 0; r < 4; ++r)
      write_finer_lanes<M, store4_x16, load4_x16>(o, Half, r * o.pitch,
                                                  r < 2 ? spread : _mm_srli_si128(spread, 8));
    write_finer_cell_entries(c->cell_finer_entry, c->cell_entry_stride, hand_down);
  }
}

// A group's prediction of form M at `out`; the inter form adds the second
// input, read at `second_pitch`.
template <cell_form M>
inline void write_group_prediction_sse4(int16_t* out, ptrdiff_t pitch, const int16_t* second,
                                        ptrdiff_t second_pitch, const __m128i (&f)[2]) {
  static_assert(predicts(M));
  for (int h = 0; h < 2; ++h) {
    __m128i y = f[h];
    if constexpr (M == cell_form::predict_inter)
      y = add_sat16_x8(y, load_row_pair(second + 2 * h * second_pitch, second_pitch));
    store_row_pair(out + 2 * h * pitch, pitch, y);
  }
}

// A group's sixteen results of an upsampling form M, each over its 2x2
// finer samples.
template <cell_form M>
inline void write_finer_group_sse4(const finer_block& o, const __m128i (&f)[2]) {
  static_assert(!predicts(M));
  for (int row = 0; row < 8; ++row) {
    const __m128i u = (row & 2) ? _mm_unpackhi_epi16(f[row >> 2], f[row >> 2])
                                : _mm_unpacklo_epi16(f[row >> 2], f[row >> 2]);
    write_finer_lanes<M, store8_x16, load8_x16>(o, row >> 2, (row & 3) * o.pitch, u);
  }
}

// A group's sixteen results: rows 0-1 in f[0], rows 2-3 in f[1], four lanes
// per row.
template <cell_form M>
inline void write_group_form_sse4(mb_level_context* c, const __m128i (&f)[2], uint16_t hand_down) {
  if constexpr (predicts(M)) {
    write_group_prediction_sse4<M>(c->cell_pred_out, c->cell_pred_pitch, c->cell_second_in[0],
                                   c->cell_src_pitch, f);
  } else {
    write_finer_group_sse4<M>(cursor_finer_block(c), f);
    write_finer_group_entries(c->cell_finer_entry, c->cell_entry_stride, hand_down);
  }
}

}  // namespace vuk
