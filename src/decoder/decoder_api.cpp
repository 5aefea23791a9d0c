// The library's exported functions: each passes its arguments to the named
// function that does the work.
#include "decoder/decoder_handle.h"

namespace {

// The cast checks nothing, so the pointer must be the one vd_inits_handle returned: a block 16
// bytes past a 64-byte boundary has its record 48 bytes further on.
vuk::decoder_handle* as_handle(void* handle) { return static_cast<vuk::decoder_handle*>(handle); }

}  // namespace

extern "C" {

VUK1DEC_API uint64_t vd_get_h_size(void) { return vuk::decoder_handle_block_size; }

VUK1DEC_API void* vd_inits_handle(void* block, const decoder_settings* settings) {
  return vuk::init_decoder_handle(block, settings);
}

// A refused query returns 0 and also cancels an earlier successful one, unless the decoder is
// running.
VUK1DEC_API uint64_t vd_get_cur_mem_size(void* handle, const decoder_settings* settings) {
  return vuk::size_decoder(as_handle(handle), settings);
}

// Each attempt with non-null memory uses up the size query, so even a failed start needs a new
// one.
VUK1DEC_API int32_t vd_init_mem_data(void* handle, void* memory) {
  return vuk::start_decoder(as_handle(handle), memory);
}

VUK1DEC_API int32_t vd_set_output_format(void* handle, int32_t code) {
  return vuk::change_output_format(as_handle(handle), code);
}

// A count above 4 is taken as 4; below 1, neither array is read.
VUK1DEC_API void vd_set_output_pitch(void* handle, const int32_t* pitches,
                                     const int32_t* line_counts, int32_t count) {
  vuk::change_output_pitches(as_handle(handle), pitches, line_counts, count);
}

// A null pitch skips the pitch update; a refused one leaves the packet undecoded.
VUK1DEC_API uint32_t vd_process_dec_frame(void* handle, const uint8_t* packet, uint64_t packet_size,
                                          const int32_t* pitch, void* output) {
  return vuk::decode_packet(as_handle(handle), packet, packet_size, pitch, output);
}

VUK1DEC_API void vd_stop_decoder(void* handle) { vuk::stop_decoder(as_handle(handle)); }

VUK1DEC_API void vd_get_cur_settings(void* handle, decoder_settings* out) {
  vuk::read_current_settings(as_handle(handle), out);
}

VUK1DEC_API int32_t vd_parse_vuk_header(const uint8_t* packet, stream_header_info* info) {
  return vuk::probe_packet_header(packet, info);
}

VUK1DEC_API uint32_t vd_get_version_n(void) { return vuk::version_number; }

}  // extern "C"
