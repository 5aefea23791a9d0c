/*
 * Binds the table of encoder calls to the functions linked into the program; callers go through
 * the table and do not name those functions.
 */
#include "encoder/encoder_library.h"

namespace vuk {

namespace {

encoder_handle* handle_of(void* handle) { return static_cast<encoder_handle*>(handle); }

// Entries are matched by position, so they must keep the field order of encoder_library. The last
// three need a lambda because the table passes the handle as void* and these functions take an
// encoder_handle*.
constexpr encoder_library linked_library = {
    ve_get_h_size,
    ve_init_s_handle,
    ve_get_cur_mem_size,
    ve_init_mem_data,
    ve_process_enc_frame,
    ve_stop_encoder,
    ve_test_secondary_pass_encoder,
    ve_get_vbr_por,
    [](void* h, const uint8_t** picture) { return get_recon_frame(handle_of(h), picture); },
    [](void* h, double psnr[4], int frame_class) { get_psnr(handle_of(h), psnr, frame_class); },
    [](void* h, debug_stats* stats) { get_debug_stats(handle_of(h), stats); },
};

}  // namespace

const encoder_library& linked_encoder_library() { return linked_library; }

}  // namespace vuk
