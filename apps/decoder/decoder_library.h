// The decoder library as the program sees it: a table of the calls it makes,
// the library's own functions by default. Tests substitute a fake decoder
// (pictures made from the packets, scripted refusals) to run the program
// without decoding real pictures.
#pragma once

#include <cstdint>

#include "vuk1dec.h"

namespace vuk {

struct decoder_library {
  uint64_t (*get_h_size)();
  void* (*inits_handle)(void* block, const decoder_settings* settings);
  int32_t (*parse_vuk_header)(const uint8_t* packet, stream_header_info* info);
  uint64_t (*get_cur_mem_size)(void* handle, const decoder_settings* settings);
  int32_t (*init_mem_data)(void* handle, void* memory);
  uint32_t (*process_dec_frame)(void* handle, const uint8_t* packet, uint64_t packet_size,
                                const int32_t* pitch, void* output);
  void (*stop_decoder)(void* handle);
};

// The library linked into the program.
const decoder_library& linked_decoder_library();

}  // namespace vuk
