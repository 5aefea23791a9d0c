// Queries of a running encoder that only the encoder program uses: quality
// figures, the reconstruction as 8-bit 4:2:0 and the debug counters. They
// are library code but not part of the exported interface; the program,
// which contains the library, calls them between frames on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "convert/output_converter.h"
#include "core/frame_pool.h"
#include "encoder/encoder_handle.h"

namespace vuk {

// Per-mode counters of a debug report: an extra-bits counter, then one block
// of 32 counters per prediction mode (the first 20 are the predictor
// counters a report shows).
constexpr int debug_mode_count = 16;
constexpr int debug_block_counters = 32;
constexpr int debug_predictor_counters = 20;
struct debug_stats {
  uint64_t extra_bits;
  uint64_t counters[debug_mode_count][debug_block_counters];
};
static_assert(sizeof(debug_stats) == 4104);

// PSNR figures (Y, Cb, Cr, total, dB) of a frame class (0 key frames, 1
// other frames, 2 all) over the frames of the pass so far.
void get_psnr(encoder_handle* h, double psnr[4], int frame_class);

// Converts the reconstruction of the picture just coded into the spare
// buffer at the end of the work memory as tightly packed 8-bit 4:2:0 at the
// size the library codes without its pads (the halved size in a fast first
// pass), the fields of an interlaced stream interleaved as a decoder writes
// them; points *picture at it and returns its byte count.
uint32_t get_recon_frame(encoder_handle* h, const uint8_t** picture);

// Runs the slot's converter on `frame` into `destination`; nothing for a
// null destination.
void convert_recon_picture(const output_converter_slot* slot, void* destination,
                           const frame_planes* frame);

// This encoder keeps no per-mode counters: clears the record (if any).
void get_debug_stats(encoder_handle* h, debug_stats* stats);

}  // namespace vuk
