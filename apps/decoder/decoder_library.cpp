/*
 * Binds the linked decoder library's own functions into one constant table, matched to the
 * struct's fields by position.
 */
#include "decoder/decoder_library.h"

namespace vuk {

namespace {

constexpr decoder_library linked_library = {
    vd_get_h_size,    vd_inits_handle,      vd_parse_vuk_header, vd_get_cur_mem_size,
    vd_init_mem_data, vd_process_dec_frame, vd_stop_decoder,
};

}  // namespace

const decoder_library& linked_decoder_library() { return linked_library; }

}  // namespace vuk
