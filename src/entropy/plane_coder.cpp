#include "entropy/plane_coder.h"

namespace vuk {

void reset_plane_contexts(plane_coder& pc) {
  reset_contexts(pc.contexts, plane_context_count);
  pc.qbase_run = 0;
  pc.qbase_last_sign = 0;
  pc.qbase_prev = 0;
  pc.qbase_prev_class = 0;
  pc.qbase_kept = 0;
}

}  // namespace vuk
