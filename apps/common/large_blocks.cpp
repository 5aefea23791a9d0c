#include "common/large_blocks.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace vuk {

namespace {
constexpr uintptr_t page_bytes = 4096;
// Below this the hint cannot cover one whole large page.
constexpr size_t hint_threshold = size_t{4} << 20;
}  // namespace

void* allocate_large_block(size_t bytes) {
  void* block = std::malloc(bytes);
#ifdef MADV_HUGEPAGE
  if (block && bytes >= hint_threshold) {
    // Only a hint: a system that refuses it gives ordinary pages.
    const auto start = (reinterpret_cast<uintptr_t>(block) + page_bytes - 1) & ~(page_bytes - 1);
    const auto end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(page_bytes - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  }
#endif
  return block;
}

}  // namespace vuk
