#include "entropy/adaptive_context.h"

namespace vuk {

void reset_contexts(adaptive_context* first, size_t count) {
  for (size_t i = 0; i < count; ++i) reset_context(first[i]);
}

}  // namespace vuk
