#include "encoder/program_queries.h"

#include <cstring>

#include "encoder/metrics.h"

namespace vuk {

void get_psnr(encoder_handle* h, double psnr[4], int frame_class) {
  compute_psnr_summary(h->metrics, psnr, frame_class);
}

uint32_t get_recon_frame(encoder_handle* h, const uint8_t** picture) {
  const uint64_t width = static_cast<uint32_t>(h->settings.width) - h->width_pad;
  const uint64_t height = static_cast<uint32_t>(h->settings.height) - h->height_pad;
  const uint64_t n = width * height;
  // As a decoder outputs the stream: where the header says interlaced, the
  // fields that lie one above the other in the planes are interleaved.
  set_converter_interlaced(&h->recon_slot, h->settings.interlaced);
  convert_recon_picture(&h->recon_slot, h->recon_copy, get_current_frame(&h->pool));
  *picture = h->recon_copy;
  return static_cast<uint32_t>(n + n / 2);
}

void convert_recon_picture(const output_converter_slot* slot, void* destination,
                           const frame_planes* frame) {
  if (destination) slot->converter(slot, destination, frame);
}

void get_debug_stats(encoder_handle*, debug_stats* stats) {
  if (stats) std::memset(stats, 0, sizeof *stats);
}

}  // namespace vuk
