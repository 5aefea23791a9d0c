// The per-frame driver: thread 0 runs ve_process_enc_frame, every worker the
// same stages in encode_frame_worker.
#include "encoder/encoder_handle.h"

namespace vuk {

bool encode_frame_worker(thread_record* record) {
  // The stop code is seen at the frame's first barrier.
  return barrier_sync(&record->sync) == 0;
}

void encoder_worker_main(thread_record* record) {
  while (encode_frame_worker(record)) {
  }
}

}  // namespace vuk
