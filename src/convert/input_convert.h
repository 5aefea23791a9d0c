// The row loop every YUV input converter shares; a kernel set supplies the
// per-row work. Plain C++: instantiated by the portable and the SIMD files,
// each with a kernel set of internal linkage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/input_stage.h"

namespace vuk {

// K provides:
//   row_fn K::row_kernel(sample_kind): one caller row into 16-bit and 8-bit
//   rows; K::p010_chroma(src, cr16, cr8, cb16, cb8, n): one interleaved Cb, Cr
//   row; K::packed_pair(top, bottom, y16a, y8a, y16b, y8b, cr16, cr8, cb16,
//   cb8, pairs).
using input_row_fn = void (*)(const uint8_t *src, int16_t *d16, uint8_t *d8,
                              int32_t n);

template <class K>
void run_input_converter(const input_stage_context &c, const input_source &s) {
  const input_band b = converter_band(c);
  const ptrdiff_t lp = c.luma_pitch;
  const ptrdiff_t cp = c.chroma_pitch;
  int16_t *const y16 = c.input_planes.planes[plane_luma][0];
  int16_t *const cr16 = c.input_planes.planes[plane_cr][0];
  int16_t *const cb16 = c.input_planes.planes[plane_cb][0];
  uint8_t *const y8 = c.analysis_planes[0];
  uint8_t *const cr8 = c.analysis_planes[1];
  uint8_t *const cb8 = c.analysis_planes[2];
  const int32_t cw = b.width >> 1;
  const input_row_fn row = K::row_kernel(s.sample);
  for (int32_t k = b.first_pair; k < b.first_pair + b.pair_count; ++k) {
    const ptrdiff_t ct = chroma_dest_row(b, k, s.interlaced) * cp;
    if (s.kind == source_kind::packed422) {
      const ptrdiff_t r0 = luma_dest_row(b, 2 * k, 0) * lp;
      K::packed_pair(s.luma + 2 * k * s.luma_pitch,
                     s.luma + (2 * k + 1) * s.luma_pitch, y16 + r0, y8 + r0,
                     y16 + r0 + lp, y8 + r0 + lp, cr16 + ct, cr8 + ct,
                     cb16 + ct, cb8 + ct, cw);
      continue;
    }
    for (int32_t y = 2 * k; y <= 2 * k + 1; ++y) {
      const ptrdiff_t r = luma_dest_row(b, y, s.interlaced) * lp;
      row(s.luma + y * s.luma_pitch, y16 + r, y8 + r, b.width);
    }
    if (s.kind == source_kind::p010) {
      K::p010_chroma(s.cr + k * s.chroma_pitch, cr16 + ct, cr8 + ct, cb16 + ct,
                     cb8 + ct, cw);
    } else {
      row(s.cr + k * s.chroma_pitch, cr16 + ct, cr8 + ct, cw);
      row(s.cb + k * s.chroma_pitch, cb16 + ct, cb8 + ct, cw);
    }
  }
}

} // namespace vuk
