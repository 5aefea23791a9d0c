// The frame loop. A worker parks at the loop's first barrier between packets
// and leaves there when the decoder stops.
#include "decoder/decoder_handle.h"

namespace vuk {

uint32_t decode_packet(decoder_handle* h, const uint8_t*, uint64_t, const int32_t*, void*) {
  // Packets are not decoded yet: the decoder keeps awaiting a key packet.
  if (!h || h->state != handle_running) return 1;
  return h->error_flag != 0 ? h->error_flag : 1;
}

void decoder_worker_main(thread_record* record) {
  while (barrier_sync(&record->sync) == 0) {
  }
}

}  // namespace vuk
