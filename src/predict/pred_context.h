// The per-thread prediction context that both libraries' handles embed.
// Until the prediction passes exist it holds only the thread's band of
// macroblock rows and its kernel-set choice, which the stand-in stages use.
#pragma once

#include <cstdint>

namespace vuk {

struct pred_context {
  int32_t first_mb_row;
  int32_t mb_rows;
  int32_t simd;
  int32_t reserved;
};

}  // namespace vuk
