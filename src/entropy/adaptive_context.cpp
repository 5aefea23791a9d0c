#include "entropy/adaptive_context.h"

#include <cstring>

namespace vuk {

// The key frames reset about a quarter of a million contexts per plane and
// per side-information record: whole blocks of reset contexts go in 16-byte
// stores whatever the optimisation level.
void reset_contexts(adaptive_context* first, size_t count) {
  constexpr size_t block = 16;
  adaptive_context pattern[block];
  for (adaptive_context& c : pattern) reset_context(c);
  size_t i = 0;
  for (; i + block <= count; i += block) std::memcpy(first + i, pattern, sizeof(pattern));
  for (; i < count; ++i) reset_context(first[i]);
}

}  // namespace vuk
