// Portable YUV input converters (codes 3 to 11).
#include <cstring>

#include "convert/input_convert.h"

namespace vuk {

namespace {

// Copying through memcpy lets the caller's words sit at an odd address. The value comes out in the
// byte order of the machine.
uint16_t load_word(const uint8_t *p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

uint8_t min255(int32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

// The shift gives the scale of sixteen times 8 bits, so 255 becomes 4080 and fits the signed word.
// The analysis byte is the input byte itself and needs no rounding or clipping.
void row_u8_c(const uint8_t *s, int16_t *d16, uint8_t *d8, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    d16[i] = static_cast<int16_t>(s[i] << 4);
    d8[i] = s[i];
  }
}

// Only the low 10 bits of a word are the sample.
void row_u10_c(const uint8_t *s, int16_t *d16, uint8_t *d8, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = load_word(s + 2 * i) & 1023;
    // A 10-bit sample is already four times the 8-bit scale, so two more bits complete the factor
    // of sixteen: 1023 becomes 4092.
    d16[i] = static_cast<int16_t>(x << 2);
    // The clip is needed because rounding can leave the byte range: 1023 gives 1025 >> 2 = 256,
    // which would wrap to 0.
    d8[i] = min255((x + 2) >> 2);
  }
}

// The sums are done in int, so x + 8 cannot wrap: 65535 gives 4096 for the plane and 256, clipped
// to 255, for the byte. With x = 120 the byte here is 248 >> 8 = 0, while rounding twice, as the
// SIMD rows do, gives 8 and then 1.
void store_u16_c(uint16_t x, int16_t *d16, uint8_t *d8) {
  *d16 = static_cast<int16_t>((x + 8) >> 4);
  // From the input word, not the rounded sample (the SIMD members differ here).
  *d8 = min255((x + 128) >> 8);
}

void row_u16_c(const uint8_t *s, int16_t *d16, uint8_t *d8, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    store_u16_c(load_word(s + 2 * i), d16 + i, d8 + i);
}

// The row functions that run_input_converter is instantiated with. The SIMD file passes a struct
// with the same three members, so a changed signature has to change in both.
struct portable_rows {
  static input_row_fn row_kernel(sample_kind k) {
    return k == sample_kind::u8
               ? row_u8_c
               : (k == sample_kind::u10 ? row_u10_c : row_u16_c);
  }
  // n counts Cb, Cr pairs of four bytes each. Cb comes first in the source although the Cr
  // destinations come first in the parameter list; swapping them would exchange the colours.
  static void p010_chroma(const uint8_t *s, int16_t *cr16, uint8_t *cr8,
                          int16_t *cb16, uint8_t *cb8, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      store_u16_c(load_word(s + 4 * i), cb16 + i, cb8 + i);
      store_u16_c(load_word(s + 4 * i + 2), cr16 + i, cr8 + i);
    }
  }
  // Each group of four bytes is Y0 Cb Y1 Cr, so a row yields 2 * pairs luma samples. The two rows
  // share one chroma row, averaged with halves rounded up: 100 and 101 give 202 >> 1 = 101, the
  // same rule as _mm_avg_epu8 in the SIMD step.
  static void packed_pair(const uint8_t *top, const uint8_t *bottom,
                          int16_t *y16a, uint8_t *y8a, int16_t *y16b,
                          uint8_t *y8b, int16_t *cr16, uint8_t *cr8,
                          int16_t *cb16, uint8_t *cb8, int32_t pairs) {
    for (int32_t i = 0; i < pairs; ++i) {
      const uint8_t *t = top + 4 * i;
      const uint8_t *b = bottom + 4 * i;
      const uint8_t luma_top[2] = {t[0], t[2]};
      const uint8_t luma_bottom[2] = {b[0], b[2]};
      row_u8_c(luma_top, y16a + 2 * i, y8a + 2 * i, 2);
      row_u8_c(luma_bottom, y16b + 2 * i, y8b + 2 * i, 2);
      const uint8_t cb = static_cast<uint8_t>((t[1] + b[1] + 1) >> 1);
      const uint8_t cr = static_cast<uint8_t>((t[3] + b[3] + 1) >> 1);
      row_u8_c(&cb, cb16 + i, cb8 + i, 1);
      row_u8_c(&cr, cr16 + i, cr8 + i, 1);
    }
  }
};

// Making the code a template argument gives every format its own function, and thin wrappers
// around these fit the converter tables.
template <int32_t Code>
void convert_code_c(const input_stage_context *c, const void *picture) {
  run_input_converter<portable_rows>(*c,
                                     describe_input_source(*c, Code, picture));
}

} // namespace

void convert_in_packed422_c(const input_stage_context *c, const void *p,
                            thread_sync *) {
  convert_code_c<input_packed422>(c, p);
}
void convert_in_yv12_c(const input_stage_context *c, const void *p,
                       thread_sync *) {
  convert_code_c<input_yv12>(c, p);
}
void convert_in_i420_c(const input_stage_context *c, const void *p,
                       thread_sync *) {
  convert_code_c<input_i420>(c, p);
}
void convert_in_i420p10_c(const input_stage_context *c, const void *p,
                          thread_sync *) {
  convert_code_c<input_i420p10>(c, p);
}
void convert_in_p010_c(const input_stage_context *c, const void *p,
                       thread_sync *) {
  convert_code_c<input_p010>(c, p);
}
void convert_in_i420p16_c(const input_stage_context *c, const void *p,
                          thread_sync *) {
  convert_code_c<input_i420p16>(c, p);
}
void convert_in_planes8_c(const input_stage_context *c, const void *p,
                          thread_sync *) {
  convert_code_c<input_planes8>(c, p);
}
void convert_in_planes10_c(const input_stage_context *c, const void *p,
                           thread_sync *) {
  convert_code_c<input_planes10>(c, p);
}
void convert_in_planes16_c(const input_stage_context *c, const void *p,
                           thread_sync *) {
  convert_code_c<input_planes16>(c, p);
}

} // namespace vuk
