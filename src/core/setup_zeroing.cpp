#include "core/setup_zeroing.h"

#include <algorithm>
#include <cstring>

namespace vuk {

namespace {

constexpr int64_t page_bytes = 4096;

}  // namespace

void zero_or_defer(zero_spans* spans, void* start, int64_t bytes) {
  if (bytes <= 0) return;
  if (!spans || spans->count >= max_zero_spans) {
    std::memset(start, 0, static_cast<size_t>(bytes));
    return;
  }
  spans->start[spans->count] = static_cast<uint8_t*>(start);
  spans->bytes[spans->count] = bytes;
  ++spans->count;
}

void zero_thread_share(const zero_spans& spans, int32_t index, int32_t threads) {
  threads = std::max(threads, 1);
  for (int32_t i = 0; i < spans.count; ++i) {
    const int64_t bytes = spans.bytes[i];
    const int64_t run = (bytes / threads + page_bytes - 1) / page_bytes * page_bytes;
    const int64_t first = std::min(bytes, run * index);
    const int64_t end = index == threads - 1 ? bytes : std::min(bytes, first + run);
    if (end > first) std::memset(spans.start[i] + first, 0, static_cast<size_t>(end - first));
  }
}

}  // namespace vuk
