// The encoder library as the program sees it: a table of the calls it makes,
// the library's own functions by default. Tests substitute scripted answers
// (multi-pass decisions, refusals, dropped frames, lengths) without running
// a whole encoder.
#pragma once

#include <cstdint>

#include "encoder/program_queries.h"
#include "vuk1enc.h"

namespace vuk {

struct encoder_library {
  uint32_t (*get_h_size)();
  void* (*init_s_handle)(void* block, const encoder_settings* settings);
  int64_t (*get_cur_mem_size)(void* handle, const encoder_settings* settings);
  int32_t (*init_mem_data)(void* handle, void* memory);
  uint32_t (*process_enc_frame)(void* handle, const void* picture, int32_t* key_frame,
                                uint8_t* packet);
  uint32_t (*stop_encoder)(void* handle);
  int32_t (*test_secondary_pass_encoder)(void* handle, const encoder_settings* settings);
  int32_t (*get_vbr_por)(void* handle);
  uint32_t (*get_recon_frame)(void* handle, const uint8_t** picture);
  void (*get_psnr)(void* handle, double psnr[4], int frame_class);
  void (*get_debug_stats)(void* handle, debug_stats* stats);
};

// The library linked into the program.
const encoder_library& linked_encoder_library();

}  // namespace vuk
