// The large zero fills of set-up, spread over the threads that run the
// frames. A layout that is handed a span list records its region there
// instead of zeroing it; once the workers run, every thread zeroes its share
// (`zero_thread_share`) and all meet at one barrier before the first frame,
// so the pages fault in on several threads at once; pages that already read
// as zeros (fresh from the system) are left unwritten.
#pragma once

#include <cstdint>

namespace vuk {

constexpr int max_zero_spans = 8;

struct zero_spans {
  uint8_t* start[max_zero_spans];
  int64_t bytes[max_zero_spans];
  int32_t count;
};

// Zeroes `bytes` from `start` page by page, writing only the pages that hold
// a non-zero byte: a page that the caller's allocator handed over untouched
// is only read (the system maps its shared zero page), so it takes no memory
// until a frame writes it.
void zero_pages(void* start, int64_t bytes);

// Zeroes `bytes` from `start` at once when `spans` is null or full, else
// records the region for the threads' shares. Nothing may be written into a
// recorded region before the shares have been zeroed.
void zero_or_defer(zero_spans* spans, void* start, int64_t bytes);

// Zeroes share `index` of `threads` of one region: the region is cut into
// `threads` runs, multiples of 4 KiB but the last, run i going to thread i.
void zero_span_share(uint8_t* start, int64_t bytes, int32_t index, int32_t threads);

// Zeroes share `index` of every recorded span: each span is cut into
// `threads` runs, multiples of 4 KiB but the last, run i going to thread i.
// The shares of all threads together cover every span once. Pages that
// already hold zeros only are read, not written.
void zero_thread_share(const zero_spans& spans, int32_t index, int32_t threads);

}  // namespace vuk
