#include "core/setup_zeroing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vuk {
namespace {

// Each thread's share, run alone, zeroes one contiguous run of every span;
// the runs of all threads are disjoint, cover every span and touch nothing
// outside it.
TEST(SetupZeroing, SharesPartitionEverySpan) {
  struct span_case {
    int64_t offset, bytes;
  };
  const span_case spans_in[] = {{0, 1}, {7, 4095}, {4103, 4097}, {8256, 3 * 4096 + 5}, {20583, 100000}};
  for (int32_t threads : {1, 2, 3, 8, 32}) {
    SCOPED_TRACE(threads);
    std::vector<uint8_t> mem(130000);
    zero_spans spans{};
    for (const span_case& c : spans_in) zero_or_defer(&spans, mem.data() + c.offset, c.bytes);
    ASSERT_EQ(spans.count, 5);
    std::vector<int> owner(mem.size(), -1);
    for (int32_t t = 0; t < threads; ++t) {
      std::memset(mem.data(), 0xA5, mem.size());
      zero_thread_share(spans, t, threads);
      for (const span_case& c : spans_in) {
        int64_t first = -1, last = -1;
        for (int64_t i = c.offset; i < c.offset + c.bytes; ++i) {
          if (mem[static_cast<size_t>(i)] != 0) continue;
          ASSERT_EQ(owner[static_cast<size_t>(i)], -1) << i;
          owner[static_cast<size_t>(i)] = t;
          if (first < 0) first = i;
          last = i;
        }
        // One run, whose length is a whole number of pages unless it ends
        // the span.
        if (first >= 0) {
          for (int64_t i = first; i <= last; ++i) ASSERT_EQ(mem[static_cast<size_t>(i)], 0);
          if (last + 1 != c.offset + c.bytes) {
            EXPECT_EQ((last + 1 - first) % 4096, 0);
          }
        }
      }
      int64_t zeroed = 0;
      for (uint8_t b : mem) zeroed += b == 0;
      int64_t owned = 0;
      for (int o : owner) owned += o == t;
      EXPECT_EQ(zeroed, owned);
    }
    for (const span_case& c : spans_in)
      for (int64_t i = c.offset; i < c.offset + c.bytes; ++i)
        ASSERT_NE(owner[static_cast<size_t>(i)], -1) << i;
  }
}

// Whatever byte of a page is dirty, the page ends zeroed; nothing outside
// the region is written.
TEST(SetupZeroing, ZeroPagesClearsEveryDirtyByte) {
  std::vector<uint8_t> mem(5 * 4096);
  const auto misalign = static_cast<int64_t>(reinterpret_cast<uintptr_t>(mem.data()) % 4096);
  const int64_t first = 4096 - misalign + 100;  // 100 bytes into a page
  const int64_t bytes = 2 * 4096 + 50;
  for (int64_t dirty : {first, first + 7, first + 8, first + 3995, first + 3996, first + 4096,
                        first + bytes - 1}) {
    SCOPED_TRACE(dirty - first);
    std::fill(mem.begin(), mem.end(), 0);
    mem[static_cast<size_t>(first - 1)] = 1;
    mem[static_cast<size_t>(first + bytes)] = 1;
    mem[static_cast<size_t>(dirty)] = 0x80;
    zero_pages(mem.data() + first, bytes);
    EXPECT_EQ(mem[static_cast<size_t>(dirty)], 0);
    EXPECT_EQ(mem[static_cast<size_t>(first - 1)], 1);
    EXPECT_EQ(mem[static_cast<size_t>(first + bytes)], 1);
  }
}

// Without a list, or with a full one, the region is zeroed at once.
TEST(SetupZeroing, NoListOrFullListZeroesAtOnce) {
  std::vector<uint8_t> mem(1000, 0xA5);
  zero_or_defer(nullptr, mem.data(), 10);
  EXPECT_EQ(mem[9], 0);
  EXPECT_EQ(mem[10], 0xA5);
  zero_spans spans{};
  for (int i = 0; i < max_zero_spans; ++i) zero_or_defer(&spans, mem.data() + 100 + i, 1);
  EXPECT_EQ(mem[100], 0xA5);
  zero_or_defer(&spans, mem.data() + 500, 20);
  EXPECT_EQ(spans.count, max_zero_spans);
  EXPECT_EQ(mem[519], 0);
  EXPECT_EQ(mem[520], 0xA5);
  zero_or_defer(&spans, mem.data() + 600, 0);
  EXPECT_EQ(spans.count, max_zero_spans);
}

}  // namespace
}  // namespace vuk
