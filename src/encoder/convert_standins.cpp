/*
 * Keeps the input stage's settings in one record per thread, converts nothing and takes no work
 * memory. init_input_stage comes first, because the setters loop over the thread count it stores
 * in record 0. Preparing a frame only passes barriers.
 */
#include "encoder/convert_standins.h"

#include <algorithm>

namespace vuk {

uint8_t* init_input_stage(input_stage_context* ctx, uint8_t* next, int32_t, int32_t,
                          int32_t extra_columns, int32_t, int32_t threads, int32_t reduced,
                          int32_t, int32_t, int32_t converter_set) {
  // A count of 0 becomes 1, so record 0 is always filled.
  const int32_t t_count = std::clamp(threads, 1, max_threads);
  for (int32_t t = 0; t < t_count; ++t) {
    ctx[t] = input_stage_context{};
    ctx[t].format_code = 4;
    ctx[t].thread_count = t_count;
    ctx[t].converter_set = converter_set;
    ctx[t].extra_columns = extra_columns;
    ctx[t].reduced_mode = reduced;
  }
  // Nothing is laid out, which agrees with the size of 0 reported below.
  return next;
}

size_t input_stage_mem_size(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) { return 0; }

int select_input_converter(input_stage_context* ctx, int32_t code) {
  if (code < 1 || code > 11) return 0;
  // Codes 1 and 2 need converter set 1; a refused code returns 0 and leaves the earlier format in
  // place.
  if (code <= 2 && ctx[0].converter_set != 1) return 0;
  for (int32_t t = 0; t < ctx[0].thread_count; ++t) ctx[t].format_code = code;
  return 1;
}

void set_input_interlaced(input_stage_context* ctx, int32_t flag) {
  for (int32_t t = 0; t < ctx[0].thread_count; ++t) ctx[t].interlaced = flag;
}

void set_input_pitch(input_stage_context* ctx, const int32_t* pitches, int32_t count) {
  // At most four pitches are copied; a zero or negative count changes nothing.
  const int32_t n = std::min(count, 4);
  for (int32_t t = 0; t < ctx[0].thread_count; ++t)
    for (int32_t i = 0; i < n; ++i) ctx[t].input_pitch[i] = pitches[i];
}

void prepare_input_frame(input_stage_context* ctx, const void*, thread_sync* sync) {
  // Every thread must make the same number of passes, one to three, so both flags have to agree
  // across the records.
  barrier_sync(sync);
  if (ctx->extra_columns) barrier_sync(sync);
  if (ctx->reduced_mode) barrier_sync(sync);
}

const frame_planes* input_picture_planes(const input_stage_context* ctx) {
  return &ctx->input_planes;
}
uint8_t* const* input_analysis_planes(const input_stage_context* ctx) {
  return ctx->analysis_planes;
}

}  // namespace vuk
