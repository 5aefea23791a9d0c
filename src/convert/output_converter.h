// Output stage: writes a reconstructed picture from the internal 16-bit planes
// into a caller's buffer in one of thirteen layouts, split over threads by
// rows. Every thread owns one output_converter_slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"

namespace vuk {

constexpr int max_output_slots = 32;
constexpr int output_format_count = 13;  // codes 0 .. 12
// The encoder's reconstruction copy is a tightly packed 8-bit 4:2:0 picture.
constexpr int32_t encoder_recon_output_code = 6;

struct output_converter_slot;

// The output is the caller's buffer, or for codes 11 and 12 a pointer to three
// plane pointers (luma, Cb, Cr).
using output_converter_fn = void (*)(const output_converter_slot* slot, void* output,
                                     const frame_planes* picture);

struct output_converter_slot {
  int32_t coded_width;
  int32_t coded_height;
  // Pitch units: pixels for codes 0-4, bytes for codes 5-7, 11 and 12,
  // 16-bit words for codes 8-10.
  int32_t output_pitch[4];
  int32_t output_lines[4];
  int32_t lines_sign;  // output_lines[0] >> 24: negative exactly when the count is
  int32_t extra_chroma_columns;
  int32_t extra_chroma_rows;  // extra row pairs at the top of the coded picture
  int32_t luma_pitch;         // internal pitches, in samples
  int32_t chroma_pitch;
  int32_t reserved0;
  output_converter_fn converter;
  int32_t first_chroma_row;  // this slot's share, in row pairs of the coded picture
  int32_t chroma_row_count;
  int32_t band_position;  // 0 only, 1 top, 3 middle, 2 bottom
  int32_t slot_index;
  int32_t thread_count;
  int32_t converter_set;  // 1 SIMD, anything else portable
  int32_t interlaced;
  int32_t format_code;    // the code whose converter is installed
  int32_t pitches_given;  // bit i: output_pitch[i] came from the caller
  int32_t reserved1;
};

static_assert(sizeof(output_converter_slot) == 112);
static_assert(offsetof(output_converter_slot, output_pitch) == 8);
static_assert(offsetof(output_converter_slot, output_lines) == 24);
static_assert(offsetof(output_converter_slot, lines_sign) == 40);
static_assert(offsetof(output_converter_slot, converter) == 64);
static_assert(offsetof(output_converter_slot, first_chroma_row) == 72);
static_assert(offsetof(output_converter_slot, interlaced) == 96);

// Fills slot 0 and copies it into slots 1 .. n-1 with their own row shares
// (n is limited to max_output_slots; `slots` holds at least max(n, 1)
// records). Installs the portable code-7 converter and its default pitches
// and line counts; callers select a format right afterwards.
void init_output_converter(output_converter_slot* slots, int32_t coded_width, int32_t coded_height,
                           int32_t extra_columns, int32_t extra_rows, int32_t slot_count,
                           int32_t converter_set);

// Installs the converter of `code` in every slot. Returns 1 when it did; 0
// (nothing changes) for a code outside 0 .. 12, for a pitch the caller gave
// that is too small or odd for the code, for a planar single-buffer code
// (5-10) while the slots' first line count is below the visible height, or
// when no slot is set up.
int select_output_format(output_converter_slot* slots, int32_t code);

// Copies the first min(n, 4) pitches into every slot. A 0 means "no pitch
// given": that pitch follows the installed code's default again. Returns 0
// and changes nothing when a value is negative, below the visible row of its
// plane in the installed code's unit, or odd where code 12 needs 16-bit word
// rows; also 0 when no slot is set up. n < 1 changes nothing and returns 1.
int set_converter_pitches(output_converter_slot* slots, const int32_t* values, int32_t n);

// Copies the first min(n, 4) line counts into every slot (a first count of 0
// stands for the visible height) and derives lines_sign from the first one.
// Codes 5-10 place their chroma planes |first count| luma rows into the
// buffer, so while one of them is installed a first count whose magnitude is
// below the visible height is refused: 0, nothing changed. Also 0 when no
// slot is set up. With n < 1 it derives lines_sign again from the slots' own
// first count (and never reads `values`) and returns 1.
int set_converter_lines(output_converter_slot* slots, const int32_t* values, int32_t n);

void set_converter_interlaced(output_converter_slot* slots, int32_t flag);

// One thread's share of the output: runs the slot's converter into `output`;
// a null output writes nothing.
void run_output_converter(const output_converter_slot* slot, void* output,
                          const frame_planes* picture);

// Smallest acceptable output_pitch[index] for `code` and visible width W, in
// the code's unit (0 where the code reads no such pitch); also the default.
int32_t output_min_pitch(int32_t code, int32_t width, int index);

// The members. RGB exists only in the SIMD set.
void convert_out_yuy2_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_uyvy_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_yv12_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_i420_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_semiplanar8_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_semiplanar16_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_i420p10_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_i420p16_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_planes8_c(const output_converter_slot*, void*, const frame_planes*);
void convert_out_planes10_c(const output_converter_slot*, void*, const frame_planes*);

void convert_out_rgb24_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_rgb32_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_yuy2_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_uyvy_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_yv12_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_i420_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_semiplanar8_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_semiplanar16_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_i420p10_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_i420p16_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_planes8_sse4(const output_converter_slot*, void*, const frame_planes*);
void convert_out_planes10_sse4(const output_converter_slot*, void*, const frame_planes*);

}  // namespace vuk
