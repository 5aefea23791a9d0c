/*
 * Fills large regions with zeros, at once or later in shares. zero_or_defer records a span, and
 * each thread then passes its own index to zero_thread_share, which clears one run of every span
 * through zero_span_share and zero_pages. The runs of different indexes do not overlap, so the
 * threads need no lock while they write.
 */
#include "core/setup_zeroing.h"

#include <algorithm>
#include <cstring>

namespace vuk {

namespace {

constexpr int64_t page_bytes = 4096;

bool all_zero(const uint8_t* p, int64_t bytes) {
  uint64_t any = 0;
  int64_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    any |= w;
  }
  for (; i < bytes; ++i) any |= p[i];
  return any == 0;
}

}  // namespace

void zero_pages(void* start, int64_t bytes) {
  auto* p = static_cast<uint8_t*>(start);
  while (bytes > 0) {
    const auto address = reinterpret_cast<uintptr_t>(p);
    // Bytes left in the current page: a start 4000 bytes into a page gives a first piece of 96,
    // and later pieces begin on page boundaries.
    const int64_t to_page = page_bytes - static_cast<int64_t>(address % page_bytes);
    const int64_t n = std::min(bytes, to_page);
    // A dirty page usually shows it in its first word.
    if (!all_zero(p, std::min<int64_t>(n, 8)) || !all_zero(p, n))
      std::memset(p, 0, static_cast<size_t>(n));
    p += n;
    bytes -= n;
  }
}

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

void zero_span_share(uint8_t* start, int64_t bytes, int32_t index, int32_t threads) {
  threads = std::max(threads, 1);
  // Rounding up to whole pages can leave late threads without work: 10000 bytes over 4 threads
  // give runs of 4096, so thread 2 gets the last 1808 bytes and thread 3 none.
  const int64_t run = (bytes / threads + page_bytes - 1) / page_bytes * page_bytes;
  const int64_t first = std::min(bytes, run * index);
  const int64_t end = index == threads - 1 ? bytes : std::min(bytes, first + run);
  if (end > first) zero_pages(start + first, end - first);
}

void zero_thread_share(const zero_spans& spans, int32_t index, int32_t threads) {
  for (int32_t i = 0; i < spans.count; ++i)
    zero_span_share(spans.start[i], spans.bytes[i], index, threads);
}

}  // namespace vuk
