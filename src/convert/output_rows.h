// Row addressing shared by both converter sets: which visible row pairs a slot
// writes, where each comes from in the internal planes and where it goes in
// the caller's buffer. Only records, out-of-line functions and templates
// whose kernels are local to each member file live here, so nothing compiled
// for SSE4.1 can be shared with the portable files.
#pragma once

#include <cstdint>

#include "convert/output_converter.h"

namespace vuk {

// One call of a converter, resolved from its slot. Byte steps are 64-bit.
struct output_plan {
  int32_t width;       // visible width W, in luma samples
  int32_t first_pair;  // visible row pairs [first_pair, end_pair)
  int32_t end_pair;
  int32_t height;  // visible height H
  int32_t extra_pairs;
  int32_t field_chroma_rows;  // chroma rows of the top field
  int32_t fields;             // interleave the two fields
  int32_t bottom_up;          // RGB rows stored last-row-first
  int32_t chroma_planes;      // 2 separate chroma planes, 1 a plane of pairs, 0 packed
  const int16_t* luma;
  const int16_t* cb;
  const int16_t* cr;
  int64_t luma_pitch;    // samples
  int64_t chroma_pitch;  // samples
  uint8_t* dst_luma;     // luma plane, or the packed rows
  uint8_t* dst_cb;       // Cb plane, or the plane of (Cb, Cr) pairs
  uint8_t* dst_cr;
  int64_t luma_step;  // bytes between output rows
  int64_t chroma_step;
};

// The rows of one visible pair k: output luma rows 2k, 2k+1 and chroma row k.
struct output_pair_rows {
  const int16_t* luma[2];
  const int16_t* cb;
  const int16_t* cr;
  uint8_t* dst_luma[2];
  uint8_t* dst_cb;
  uint8_t* dst_cr;  // null for the plane of pairs and for packed rows
};

// Resolves a call of the converter for `code`. Returns 0 when the slot
// describes no visible rows to write (nothing is written then).
int plan_output_rows(const output_converter_slot* slot, void* output, const frame_planes* picture,
                     int32_t code, output_plan* plan);
output_pair_rows output_rows_of_pair(const output_plan& plan, int32_t pair);

// The walk of one call. K supplies the row kernels of one member set:
//   K::row(dst, src, n)              n samples of one plane row
//   K::pair(dst, cb, cr, n)          n (Cb, Cr) pairs
//   K::pixel_pair(d0, d1, y0, y1, cb, cr, w)   two packed rows sharing chroma
// The sample form (8, 10, 16 bits; byte order) is part of K.
template <class K>
void walk_planar_rows(const output_converter_slot* slot, void* output, const frame_planes* picture,
                      int32_t code) {
  output_plan plan;
  if (!plan_output_rows(slot, output, picture, code, &plan)) return;
  const int32_t w = plan.width;
  for (int32_t k = plan.first_pair; k < plan.end_pair; ++k) {
    const output_pair_rows r = output_rows_of_pair(plan, k);
    K::row(r.dst_luma[0], r.luma[0], w);
    K::row(r.dst_luma[1], r.luma[1], w);
    if (plan.chroma_planes == 2) {
      K::row(r.dst_cb, r.cb, w / 2);
      K::row(r.dst_cr, r.cr, w / 2);
    } else {
      K::pair(r.dst_cb, r.cb, r.cr, w / 2);
    }
  }
}

template <class K>
void walk_packed_rows(const output_converter_slot* slot, void* output, const frame_planes* picture,
                      int32_t code) {
  output_plan plan;
  if (!plan_output_rows(slot, output, picture, code, &plan)) return;
  for (int32_t k = plan.first_pair; k < plan.end_pair; ++k) {
    const output_pair_rows r = output_rows_of_pair(plan, k);
    K::pixel_pair(r.dst_luma[0], r.dst_luma[1], r.luma[0], r.luma[1], r.cb, r.cr, plan.width);
  }
}

}  // namespace vuk
