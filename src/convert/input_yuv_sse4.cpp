// SIMD YUV input converters (codes 3 to 11): 16 samples per step. A row that
// is not a whole number of steps ends with one step flush with its end, which
// redoes a few samples instead of reading past the row; a row shorter than one
// step goes sample by sample.
#include <smmintrin.h>
#include <tmmintrin.h>

#include <algorithm>
#include <cstring>

#include "convert/input_convert.h"
#include "convert/input_store_sse4.h"

namespace vuk {

namespace {

using namespace input_sse4;

// min(255, (s + 8) >> 4) of 16 non-negative samples.
__m128i analysis_bytes(__m128i lo, __m128i hi) {
  const __m128i r = _mm_set1_epi16(8);
  return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(lo, r), 4),
                          _mm_srli_epi16(_mm_add_epi16(hi, r), 4));
}

// (x + 8) >> 4 of unsigned words without overflow: the rounded half of x >> 3.
__m128i round_word(__m128i x) { return _mm_avg_epu16(_mm_srli_epi16(x, 3), _mm_setzero_si128()); }

// 16 converted samples: 16-bit halves and the 8-bit twins.
struct samples16 {
  __m128i lo, hi, bytes;
};

template <sample_kind S>
samples16 convert16(const uint8_t* p) {
  samples16 s;
  if constexpr (S == sample_kind::u8) {
    s.bytes = load(p);
    s.lo = _mm_slli_epi16(_mm_cvtepu8_epi16(s.bytes), 4);
    s.hi = _mm_slli_epi16(_mm_unpackhi_epi8(s.bytes, _mm_setzero_si128()), 4);
    return s;
  } else if constexpr (S == sample_kind::u10) {
    const __m128i m = _mm_set1_epi16(1023);
    s.lo = _mm_slli_epi16(_mm_and_si128(load(p), m), 2);
    s.hi = _mm_slli_epi16(_mm_and_si128(load(p + 16), m), 2);
  } else {
    s.lo = round_word(load(p));
    s.hi = round_word(load(p + 16));
  }
  s.bytes = analysis_bytes(s.lo, s.hi);
  return s;
}

void store16(const samples16& s, int16_t* d16, uint8_t* d8) {
  put(d16, s.lo);
  put(d16 + 8, s.hi);
  put(d8, s.bytes);
}

constexpr int32_t step = 16;

// Calls at(i) for steps covering [0, n), n >= step: whole steps, then one
// ending at n. The overlap is recomputed from the same caller samples, which
// never alias the planes, so it stores the same values again. (A partial last
// step copied through a stack buffer cost more than the rest of a short row:
// the copy's narrow stores stall the wide load that follows them.)
template <class Step>
void steps_over(int32_t n, int32_t width, Step at) {
  int32_t i = 0;
  for (; i + width <= n; i += width) at(i);
  if (i < n) at(n - width);
}

// Bytes of caller input per output sample.
template <sample_kind S>
constexpr int32_t in_bytes = S == sample_kind::u8 ? 1 : 2;

uint16_t load_word(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// One sample by the rule of convert16 (for rows shorter than a step).
template <sample_kind S>
void convert_one(const uint8_t* p, int16_t* d16, uint8_t* d8) {
  int32_t s;
  if constexpr (S == sample_kind::u8) {
    s = *p << 4;
  } else if constexpr (S == sample_kind::u10) {
    s = (load_word(p) & 1023) << 2;
  } else {
    s = (load_word(p) + 8) >> 4;
  }
  *d16 = static_cast<int16_t>(s);
  *d8 = S == sample_kind::u8 ? *p : static_cast<uint8_t>(std::min((s + 8) >> 4, 255));
}

template <sample_kind S>
void row_sse4(const uint8_t* src, int16_t* d16, uint8_t* d8, int32_t n) {
  constexpr int32_t ib = in_bytes<S>;
  if (n < step) {
    for (int32_t i = 0; i < n; ++i) convert_one<S>(src + i * ib, d16 + i, d8 + i);
    return;
  }
  steps_over(n, step, [&](int32_t i) { store16(convert16<S>(src + i * ib), d16 + i, d8 + i); });
}

// 16 interleaved (Cb, Cr) words into 16 Cb and 16 Cr samples.
void p010_step(const uint8_t* s, int16_t* cr16, uint8_t* cr8, int16_t* cb16, uint8_t* cb8) {
  const __m128i split = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  __m128i q[4];
  for (int k = 0; k < 4; ++k) q[k] = _mm_shuffle_epi8(load(s + 16 * k), split);
  samples16 cb, cr;
  cb.lo = round_word(_mm_unpacklo_epi64(q[0], q[1]));
  cb.hi = round_word(_mm_unpacklo_epi64(q[2], q[3]));
  cr.lo = round_word(_mm_unpackhi_epi64(q[0], q[1]));
  cr.hi = round_word(_mm_unpackhi_epi64(q[2], q[3]));
  cb.bytes = analysis_bytes(cb.lo, cb.hi);
  cr.bytes = analysis_bytes(cr.lo, cr.hi);
  store16(cb, cb16, cb8);
  store16(cr, cr16, cr8);
}

// 16 pixels of two packed 4:2:2 rows: both luma rows and 8 averaged Cb, Cr.
void packed_step(const uint8_t* top, const uint8_t* bottom, int16_t* y16a, uint8_t* y8a,
                 int16_t* y16b, uint8_t* y8b, int16_t* cr16, uint8_t* cr8, int16_t* cb16,
                 uint8_t* cb8) {
  const __m128i split = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 5, 9, 13, 3, 7, 11, 15);
  const __m128i zero = _mm_setzero_si128();
  const __m128i t0 = _mm_shuffle_epi8(load(top), split);
  const __m128i t1 = _mm_shuffle_epi8(load(top + 16), split);
  const __m128i b0 = _mm_shuffle_epi8(load(bottom), split);
  const __m128i b1 = _mm_shuffle_epi8(load(bottom + 16), split);
  const __m128i luma[2] = {_mm_unpacklo_epi64(t0, t1), _mm_unpacklo_epi64(b0, b1)};
  int16_t* d16[2] = {y16a, y16b};
  uint8_t* d8[2] = {y8a, y8b};
  for (int r = 0; r < 2; ++r) {
    const samples16 s{_mm_slli_epi16(_mm_cvtepu8_epi16(luma[r]), 4),
                      _mm_slli_epi16(_mm_unpackhi_epi8(luma[r], zero), 4), luma[r]};
    store16(s, d16[r], d8[r]);
  }
  // Cb0-3 Cr0-3 Cb4-7 Cr4-7 -> Cb0-7 Cr0-7
  const __m128i avg = _mm_avg_epu8(_mm_unpackhi_epi64(t0, t1), _mm_unpackhi_epi64(b0, b1));
  const __m128i c = _mm_shuffle_epi32(avg, _MM_SHUFFLE(3, 1, 2, 0));
  put(cb16, _mm_slli_epi16(_mm_cvtepu8_epi16(c), 4));
  put(cr16, _mm_slli_epi16(_mm_unpackhi_epi8(c, zero), 4));
  put_low8(cb8, c);
  put_low8(cr8, _mm_srli_si128(c, 8));
}

struct simd_rows {
  static input_row_fn row_kernel(sample_kind k) {
    return k == sample_kind::u8
               ? row_sse4<sample_kind::u8>
               : (k == sample_kind::u10 ? row_sse4<sample_kind::u10> : row_sse4<sample_kind::u16>);
  }

  static void p010_chroma(const uint8_t* s, int16_t* cr16, uint8_t* cr8, int16_t* cb16,
                          uint8_t* cb8, int32_t n) {
    if (n < step) {
      for (int32_t i = 0; i < n; ++i) {
        convert_one<sample_kind::u16>(s + 4 * i, cb16 + i, cb8 + i);
        convert_one<sample_kind::u16>(s + 4 * i + 2, cr16 + i, cr8 + i);
      }
      return;
    }
    steps_over(n, step,
               [&](int32_t i) { p010_step(s + 4 * i, cr16 + i, cr8 + i, cb16 + i, cb8 + i); });
  }

  static void packed_pair(const uint8_t* top, const uint8_t* bottom, int16_t* y16a, uint8_t* y8a,
                          int16_t* y16b, uint8_t* y8b, int16_t* cr16, uint8_t* cr8, int16_t* cb16,
                          uint8_t* cb8, int32_t pairs) {
    constexpr int32_t chunk = step / 2;  // pixel pairs per step
    if (pairs < chunk) {
      for (int32_t i = 0; i < pairs; ++i) {
        const uint8_t* t = top + 4 * i;
        const uint8_t* b = bottom + 4 * i;
        for (int k = 0; k < 2; ++k) {
          convert_one<sample_kind::u8>(t + 2 * k, y16a + 2 * i + k, y8a + 2 * i + k);
          convert_one<sample_kind::u8>(b + 2 * k, y16b + 2 * i + k, y8b + 2 * i + k);
        }
        const uint8_t cb = static_cast<uint8_t>((t[1] + b[1] + 1) >> 1);
        const uint8_t cr = static_cast<uint8_t>((t[3] + b[3] + 1) >> 1);
        convert_one<sample_kind::u8>(&cb, cb16 + i, cb8 + i);
        convert_one<sample_kind::u8>(&cr, cr16 + i, cr8 + i);
      }
      return;
    }
    steps_over(pairs, chunk, [&](int32_t i) {
      const int32_t x = 2 * i;
      packed_step(top + 4 * i, bottom + 4 * i, y16a + x, y8a + x, y16b + x, y8b + x, cr16 + i,
                  cr8 + i, cb16 + i, cb8 + i);
    });
  }
};

template <int32_t Code>
void convert_code_sse4(const input_stage_context* c, const void* picture) {
  run_input_converter<simd_rows>(*c, describe_input_source(*c, Code, picture));
}

}  // namespace

void convert_in_packed422_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_packed422>(c, p);
}
void convert_in_yv12_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_yv12>(c, p);
}
void convert_in_i420_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_i420>(c, p);
}
void convert_in_i420p10_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_i420p10>(c, p);
}
void convert_in_p010_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_p010>(c, p);
}
void convert_in_i420p16_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_i420p16>(c, p);
}
void convert_in_planes8_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_planes8>(c, p);
}
void convert_in_planes10_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_planes10>(c, p);
}
void convert_in_planes16_sse4(const input_stage_context* c, const void* p, thread_sync*) {
  convert_code_sse4<input_planes16>(c, p);
}

}  // namespace vuk
