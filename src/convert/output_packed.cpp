// Portable packed 4:2:2 output members (codes 3 and 4; also codes 0-2, which
// the portable set has no RGB for).
#include "convert/output_converter.h"
#include "convert/output_rows.h"
#include "convert/output_samples.h"

namespace vuk {

namespace {

// Byte positions of Y(2i), Cb(i), Y(2i+1), Cr(i) within pixel pair i.
template <int Y0, int Cb, int Y1, int Cr>
struct packed_rows_c {
  static void row(uint8_t* d, const int16_t* y, const int16_t* cb, const int16_t* cr, int32_t w) {
    for (int32_t i = 0; i < w / 2; ++i) {
      uint8_t* const px = d + 4 * i;
      px[Y0] = output_sample8(y[2 * i]);
      px[Cb] = output_sample8(cb[i]);
      px[Y1] = output_sample8(y[2 * i + 1]);
      px[Cr] = output_sample8(cr[i]);
    }
  }
  static void pixel_pair(uint8_t* d0, uint8_t* d1, const int16_t* y0, const int16_t* y1,
                         const int16_t* cb, const int16_t* cr, int32_t w) {
    row(d0, y0, cb, cr, w);
    row(d1, y1, cb, cr, w);
  }
};

using yuy2_rows_c = packed_rows_c<0, 1, 2, 3>;
using uyvy_rows_c = packed_rows_c<1, 0, 3, 2>;

}  // namespace

void convert_out_yuy2_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_packed_rows<yuy2_rows_c>(s, o, p, 3);
}
void convert_out_uyvy_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_packed_rows<uyvy_rows_c>(s, o, p, 4);
}

}  // namespace vuk
