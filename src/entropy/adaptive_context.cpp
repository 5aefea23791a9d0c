#include "entropy/adaptive_context.h"

#include <algorithm>
#include <cstring>

namespace vuk {

namespace {

// 16 KiB of contexts at their reset value, small enough to stay in the
// first-level cache while it is copied over a run.
constexpr size_t reset_block_contexts = 4096;

constexpr std::array<adaptive_context, reset_block_contexts> make_reset_block() {
  std::array<adaptive_context, reset_block_contexts> b{};
  for (adaptive_context& c : b) c = {context_prob_reset, 0};
  return b;
}
constinit const std::array<adaptive_context, reset_block_contexts> reset_block =
    make_reset_block();

}  // namespace

// A key packet resets about 360,000 contexts per plane and a quarter of a
// million per side-information record in every partition, the fixed cost of
// its decoding: copies of the reset block write every context once with the
// C library's widest stores, whatever the optimisation level, and a
// sanitizer checks one range per copy.
void reset_contexts(adaptive_context* first, size_t count) {
  while (count > 0) {
    const size_t n = std::min(count, reset_block_contexts);
    std::memcpy(static_cast<void*>(first), reset_block.data(), n * sizeof(adaptive_context));
    first += n;
    count -= n;
  }
}

}  // namespace vuk
