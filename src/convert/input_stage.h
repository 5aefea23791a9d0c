// The encoder's input stage: turns each caller picture into the 16-bit planes
// (sixteen times the 8-bit scale) and the 8-bit analysis planes, one band of
// rows per thread, extended to the coded size.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/border.h"

#include "core/frame_pool.h"
#include "core/kernel_set.h"
#include "core/threads.h"
#include "vuk1enc.h"

namespace vuk {

struct input_stage_context;

// Converts the calling thread's band of one caller picture. The third
// argument is not used; it keeps the shape of the other per-frame stages.
using input_converter = void (*)(const input_stage_context* ctx, const void* picture,
                                 thread_sync* sync);

// Caller picture format codes (the public header's VUK1ENC_INPUT_*).
constexpr int32_t input_rgb24 = VUK1ENC_INPUT_RGB24;
constexpr int32_t input_rgb32 = VUK1ENC_INPUT_RGB32;
constexpr int32_t input_packed422 = VUK1ENC_INPUT_PACKED;
constexpr int32_t input_yv12 = VUK1ENC_INPUT_YV12;
constexpr int32_t input_i420 = VUK1ENC_INPUT_I420;
constexpr int32_t input_i420p10 = VUK1ENC_INPUT_I420_10;
constexpr int32_t input_p010 = VUK1ENC_INPUT_P010;
constexpr int32_t input_i420p16 = VUK1ENC_INPUT_I420_16;
constexpr int32_t input_planes8 = VUK1ENC_INPUT_PLANES8;
constexpr int32_t input_planes10 = VUK1ENC_INPUT_PLANES10;
constexpr int32_t input_planes16 = VUK1ENC_INPUT_PLANES16;
constexpr int32_t input_code_count = 12;

// One per thread slot; all records share the planes and differ in the band.
struct input_stage_context {
  frame_planes input_planes;    // [plane_luma/cr/cb][0]: first interior sample
  uint8_t* analysis_planes[3];  // luma, Cr, Cb
  frame_planes reduced_input_planes;
  uint8_t* reduced_analysis_planes[3];
  int32_t convert_width;   // Wc, or the caller's W in reduced mode
  int32_t convert_height;  // Hc, or the caller's H in reduced mode
  int32_t reduced_width;
  int32_t input_pitch[4];  // caller pitches; units depend on the format code
  int32_t extra_chroma_columns;
  int32_t extra_chroma_rows;
  int32_t luma_pitch;
  int32_t chroma_pitch;
  int32_t reduced_luma_pitch;
  int32_t reduced_chroma_pitch;
  input_converter converter;
  int16_t* reduce_scratch;
  int32_t reduced_mode;
  int32_t reduced_first_pair;
  int32_t reduced_pair_count;
  int32_t first_chroma_row;
  int32_t chroma_row_count;
  int32_t band_position;
  int32_t thread_count;
  int32_t converter_set;
  int32_t interlaced;
  int32_t format_code;          // code of the installed converter
  int32_t pitch_set_by_caller;  // bit i: input_pitch[i] came from the caller
};

static_assert(sizeof(input_stage_context) == 472);
static_assert(offsetof(input_stage_context, convert_width) == 352);
static_assert(offsetof(input_stage_context, converter) == 408);

// --- Set-up -----------------------------------------------------------------

// Lays the planes out from `next` and fills records 0..T-1; returns the next
// free address. In reduced mode (a fast first pass) the converters fill
// full-size planes of full_width x full_height and the coded size is the
// reduced one. Installs the portable YV12 converter (code 4). The thread
// count must keep to the encoder's limit (at most one thread per 32 coded
// rows): every band then has at least 16 chroma rows and the top band the
// five picture rows that the extension reads without a barrier.
uint8_t* init_input_stage(input_stage_context* ctx, uint8_t* next, int32_t coded_width,
                          int32_t coded_height, int32_t extra_columns, int32_t extra_rows,
                          int32_t threads, int32_t reduced, int32_t full_width, int32_t full_height,
                          int32_t converter_set);

// Bytes that init_input_stage consumes from a 64-byte aligned start.
size_t input_stage_mem_size(int32_t reduced, int32_t coded_width, int32_t coded_height,
                            int32_t full_width, int32_t full_height, int32_t threads);

// Installs the converter for `code` in records 0..T-1 and returns 1; returns 0
// and changes nothing for an unknown code or an RGB code under the portable
// set. Pitches the caller has not set follow the new code's defaults.
int select_input_converter(input_stage_context* ctx, int32_t code);

void set_input_interlaced(input_stage_context* ctx, int32_t flag);

// Copies the first min(count, 4) pitches into records 0..T-1. A negative
// pitch, or one shorter than a row of the installed format, is ignored.
void set_input_pitch(input_stage_context* ctx, const int32_t* pitches, int32_t count);

// The pitch used while the caller has not set one (index 0 or 1).
int32_t default_input_pitch(int32_t code, int index, int32_t width);
// The shortest pitch that holds one row of the format (0: not read).
int32_t min_input_pitch(int32_t code, int index, int32_t width);

// --- Per frame --------------------------------------------------------------

// One thread's share of the input of one frame: conversion, extension to the
// coded size, reduction (fast first pass) and the analysis planes' borders.
// Passes 1 + (extra columns ? 1 : 0) + (reduced ? 1 : 0) barriers.
void prepare_input_frame(input_stage_context* ctx, const void* picture, thread_sync* sync);

const frame_planes* input_picture_planes(const input_stage_context* ctx);
uint8_t* const* input_analysis_planes(const input_stage_context* ctx);

// --- Converters ---------------------------------------------------------------

void convert_in_packed422_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_yv12_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_i420_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_i420p10_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_p010_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_i420p16_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_planes8_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_planes10_c(const input_stage_context*, const void*, thread_sync*);
void convert_in_planes16_c(const input_stage_context*, const void*, thread_sync*);

void convert_in_rgb24_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_rgb32_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_packed422_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_yv12_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_i420_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_i420p10_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_p010_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_i420p16_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_planes8_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_planes10_sse4(const input_stage_context*, const void*, thread_sync*);
void convert_in_planes16_sse4(const input_stage_context*, const void*, thread_sync*);

// Converter tables by format code (null: the set has no converter for it).
extern const input_converter input_converters_c[input_code_count];
extern const input_converter input_converters_sse4[input_code_count];

// The converter of `set` for format `code`; null when the set has none (an
// unknown code, or RGB in the portable set).
input_converter input_converter_for(kernel_set set, int32_t code);

// --- What a converter reads -----------------------------------------------------

// The caller rows one converter call handles and where they go.
struct input_band {
  int32_t first_pair;  // caller row pairs first_pair .. first_pair + pair_count - 1
  int32_t pair_count;
  int32_t width;       // the caller's W
  int32_t height;      // the caller's H
  int32_t extra_rows;  // e: the picture starts at luma row 2e, chroma row e
};
input_band converter_band(const input_stage_context& ctx);
// Internal row of caller luma row y / caller chroma row k; interlaced
// pictures put field 0 above field 1.
int32_t luma_dest_row(const input_band& b, int32_t y, int interlaced);
int32_t chroma_dest_row(const input_band& b, int32_t k, int interlaced);

enum class source_kind : int32_t { planar, p010, packed422, rgb };
enum class sample_kind : int32_t { u8, u10, u16 };

// The caller's buffer of one format, as byte pointers and byte pitches.
struct input_source {
  source_kind kind;
  sample_kind sample;
  const uint8_t* luma;
  const uint8_t* cr;  // P010: the interleaved Cb, Cr plane
  const uint8_t* cb;
  ptrdiff_t luma_pitch;
  ptrdiff_t chroma_pitch;
  int32_t interlaced;       // codes 4, 5 and 9 only
  int32_t bytes_per_pixel;  // RGB
};
input_source describe_input_source(const input_stage_context& ctx, int32_t code,
                                   const void* picture);

}  // namespace vuk
