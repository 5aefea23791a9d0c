// SIMD planar and semi-planar output members (codes 5-12).
#include "convert/output_converter.h"
#include "convert/output_rows.h"
#include "convert/output_simd_sse4.h"

namespace vuk {

namespace {

struct rows8_sse4 {
  static void row(uint8_t* d, const int16_t* s, int32_t n) {
    const int16_t* const src[1] = {s};
    // The template arguments match the kernel: 16 samples taken per call and 1 byte stored for
    // each. Change them together with the loads and stores in the lambda.
    run_blocks<16, 1>(d, src, n, [](uint8_t* o, const int16_t* const* in) {
      store_bytes(o, to_u8(load_samples(in[0]), load_samples(in[0] + 8)));
    });
  }
  static void pair(uint8_t* d, const int16_t* cb, const int16_t* cr, int32_t n) {
    const int16_t* const src[2] = {cb, cr};
    // One call takes eight samples from each source and stores eight 2-byte pairs, 16 bytes in
    // all.
    run_blocks<8, 2>(d, src, n, [](uint8_t* o, const int16_t* const* in) {
      const __m128i v = to_u8(load_samples(in[0]), load_samples(in[1]));
      // v has Cb in its low eight bytes and Cr in its high eight; shifting Cr down lets a single
      // unpack alternate them, Cb first.
      store_bytes(o, _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8)));
    });
  }
};

// Word formats; `Rule` is to_w10 or to_w16.
template <__m128i (*Rule)(__m128i)>
struct rows16_sse4 {
  static void row(uint8_t* d, const int16_t* s, int32_t n) {
    const int16_t* const src[1] = {s};
    // Words are twice as wide as bytes, so one output vector holds 8 samples here, against 16 in
    // rows8_sse4.
    run_blocks<8, 2>(d, src, n, [](uint8_t* o, const int16_t* const* in) {
      store_bytes(o, Rule(load_samples(in[0])));
    });
  }
  static void pair(uint8_t* d, const int16_t* cb, const int16_t* cr, int32_t n) {
    const int16_t* const src[2] = {cb, cr};
    run_blocks<8, 4>(d, src, n, [](uint8_t* o, const int16_t* const* in) {
      // The lambda captures nothing, so it can reach the sources only through in. These cb and cr
      // are converted vectors, not the row pointers of the enclosing function.
      const __m128i cb = Rule(load_samples(in[0]));
      const __m128i cr = Rule(load_samples(in[1]));
      store_bytes(o, _mm_unpacklo_epi16(cb, cr));
      // The low unpack stored pairs 0 to 3; this one adds pairs 4 to 7, completing the 32 bytes of
      // an 8-pair block.
      store_bytes(o + 16, _mm_unpackhi_epi16(cb, cr));
    });
  }
};

using rows10_sse4 = rows16_sse4<to_w10>;
using rows16w_sse4 = rows16_sse4<to_w16>;

}  // namespace

void convert_out_yv12_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_sse4>(s, o, p, 5);
}
void convert_out_i420_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_sse4>(s, o, p, 6);
}
void convert_out_semiplanar8_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_sse4>(s, o, p, 7);
}
// Codes 8 and 10 share the to_w16 kernels, codes 9 and 12 the to_w10 ones. Both store two bytes
// per sample, so a mix-up would keep the layout and change only the values.
void convert_out_semiplanar16_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows16w_sse4>(s, o, p, 8);
}
void convert_out_i420p10_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows10_sse4>(s, o, p, 9);
}
void convert_out_i420p16_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows16w_sse4>(s, o, p, 10);
}
void convert_out_planes8_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_sse4>(s, o, p, 11);
}
void convert_out_planes10_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows10_sse4>(s, o, p, 12);
}

}  // namespace vuk
