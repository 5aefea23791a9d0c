// The library's exported functions: each passes its arguments to the named
// function that does the work.
#include "encoder/encoder_handle.h"

namespace {

// The cast checks nothing. The pointer must be the one ve_init_s_handle returned, not the caller's
// block: the record starts at the next 64-byte boundary, so a block at 0x1008 has its handle at
// 0x1040.
vuk::encoder_handle* as_handle(void* handle) { return static_cast<vuk::encoder_handle*>(handle); }

}  // namespace

extern "C" {

VUK1ENC_API uint32_t ve_get_h_size(void) {
  return static_cast<uint32_t>(vuk::encoder_handle_block_size);
}

// Returns 0 whether or not settings is null.
VUK1ENC_API int32_t ve_get_st_setting(encoder_settings* settings, int32_t preset) {
  if (settings) vuk::fill_preset(*settings, preset);
  return 0;
}

VUK1ENC_API void* ve_init_s_handle(void* block, const encoder_settings* settings) {
  return vuk::init_encoder_handle(block, settings);
}

// Comes before ve_init_mem_data and returns the bytes that call needs, or 0 when the settings are
// refused or the encoder is running.
VUK1ENC_API int64_t ve_get_cur_mem_size(void* handle, const encoder_settings* settings) {
  return vuk::size_encoder_pass(as_handle(handle), settings);
}

// Each attempt with a sized handle and non-null memory uses up the size query, even when it fails,
// so a retry has to query again.
VUK1ENC_API int32_t ve_init_mem_data(void* handle, void* memory) {
  return vuk::start_encoder_pass(as_handle(handle), memory);
}

VUK1ENC_API void ve_mod_compr_set(void* handle, const encoder_settings* settings) {
  vuk::change_running_settings(as_handle(handle), settings);
}

VUK1ENC_API void ve_set_input_format(void* handle, int32_t code) {
  vuk::change_input_format(as_handle(handle), code);
}

VUK1ENC_API void ve_set_input_pitch(void* handle, const int32_t* pitches, int32_t count) {
  vuk::change_input_pitches(as_handle(handle), pitches, count);
}

VUK1ENC_API uint32_t ve_process_enc_frame(void* handle, const void* picture, int32_t* key_frame,
                                          uint8_t* packet) {
  return vuk::encode_frame(as_handle(handle), picture, key_frame, packet);
}

// Returns the frame counter; workers are stopped only if running, so a second call just repeats
// the count.
VUK1ENC_API uint32_t ve_stop_encoder(void* handle) { return vuk::stop_encoder(as_handle(handle)); }

// Gives -1 while the encoder is running or when the settings carry no statistics block.
VUK1ENC_API int32_t ve_test_secondary_pass_encoder(void* handle, const encoder_settings* settings) {
  return vuk::plan_next_pass(as_handle(handle), settings);
}

VUK1ENC_API int32_t ve_get_vbr_por(void* handle) {
  return vuk::quality_level_of(as_handle(handle));
}

VUK1ENC_API uint32_t ve_get_version_n(void) { return vuk::version_number; }

}  // extern "C"
