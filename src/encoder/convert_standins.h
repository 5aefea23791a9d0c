// Stand-in for the input stage until its module (src/convert) lands: the
// same names and signatures, no conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

// One record per thread, held in an array whose first entry also supplies the thread count to the
// setters. Set-up clears each record before filling it, so pitches and the interlaced flag start
// at zero.
struct input_stage_context {
  frame_planes input_planes;
  uint8_t* analysis_planes[3];
  int32_t input_pitch[4];
  // Starts at 4 and changes only when select_input_converter accepts a code.
  int32_t format_code;
  int32_t interlaced;
  int32_t thread_count;
  int32_t converter_set;
  // Tested only for non-zero when a frame is prepared: it adds one barrier pass, as does
  // reduced_mode.
  int32_t extra_columns;
  int32_t reduced_mode;
};

uint8_t* init_input_stage(input_stage_context* ctx, uint8_t* next, int32_t coded_width,
                          int32_t coded_height, int32_t extra_columns, int32_t extra_rows,
                          int32_t threads, int32_t reduced, int32_t full_width,
                          int32_t full_height, int32_t converter_set);
size_t input_stage_mem_size(int32_t reduced, int32_t coded_width, int32_t coded_height,
                            int32_t full_width, int32_t full_height, int32_t threads);
// Returns 1 when the code was stored in every thread's record, 0 when it was refused.
int select_input_converter(input_stage_context* ctx, int32_t code);
void set_input_interlaced(input_stage_context* ctx, int32_t flag);
void set_input_pitch(input_stage_context* ctx, const int32_t* pitches, int32_t count);
// Takes the calling thread's own record and sync, not the whole array.
void prepare_input_frame(input_stage_context* ctx, const void* picture, thread_sync* sync);
const frame_planes* input_picture_planes(const input_stage_context* ctx);
uint8_t* const* input_analysis_planes(const input_stage_context* ctx);

}  // namespace vuk
