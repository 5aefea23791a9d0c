// SIMD packed 4:2:2 output members (codes 3 and 4).
#include "convert/output_converter.h"
#include "convert/output_rows.h"
#include "convert/output_simd_sse4.h"

namespace vuk {

namespace {

// CbFirst: Cb Y0 Cr Y1 (code 4); otherwise Y0 Cb Y1 Cr (code 3).
template <bool CbFirst>
struct packed_rows_sse4 {
  // Spreads 16 luma bytes and 8 (Cb, Cr) byte pairs over 32 output bytes, 16 pixels of one row.
  // The low halves make pixels 0 to 7 and the high halves 8 to 15, so both stores are needed.
  static void store_row(uint8_t* d, __m128i y, __m128i cbcr) {
    if constexpr (CbFirst) {
      // The first operand of an unpack lands on the even bytes, so swapping the operands is all
      // that separates the two layouts.
      store_bytes(d, _mm_unpacklo_epi8(cbcr, y));
      store_bytes(d + 16, _mm_unpackhi_epi8(cbcr, y));
    } else {
      store_bytes(d, _mm_unpacklo_epi8(y, cbcr));
      store_bytes(d + 16, _mm_unpackhi_epi8(y, cbcr));
    }
  }
  static void pixel_pair(uint8_t* d0, uint8_t* d1, const int16_t* y0, const int16_t* y1,
                         const int16_t* cb, const int16_t* cr, int32_t w) {
    run_pixel_blocks<2, false>(
        d0, d1, y0, y1, cb, cr, w,
        [](uint8_t* o0, uint8_t* o1, const int16_t* l0, const int16_t* l1,
                             const int16_t* cb_row, const int16_t* cr_row) {
          // Cb(0..7), Cr(0..7) interleaved into (Cb, Cr) byte pairs.
          const __m128i c = to_u8(load_samples(cb_row), load_samples(cr_row));
          // c holds eight Cb bytes, then eight Cr bytes. The shift brings Cr down to byte 0, so
          // the unpack gives Cb0 Cr0 Cb1 Cr1 and so on.
          const __m128i cbcr = _mm_unpacklo_epi8(c, _mm_srli_si128(c, 8));
          store_row(o0, to_u8(load_samples(l0), load_samples(l0 + 8)), cbcr);
          // Both luma rows reuse the same cbcr, so chroma is repeated vertically, not
          // interpolated.
          store_row(o1, to_u8(load_samples(l1), load_samples(l1 + 8)), cbcr);
        });
  }
};

}  // namespace

void convert_out_yuy2_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_packed_rows<packed_rows_sse4<false>>(s, o, p, 3);
}
void convert_out_uyvy_sse4(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_packed_rows<packed_rows_sse4<true>>(s, o, p, 4);
}

}  // namespace vuk
