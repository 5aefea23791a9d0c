/*
 * Checks how a kernel set is chosen in two steps: probed_selector combines the selector with the
 * SSE4.1 flag, and kernel_set_of maps the result to a set.
 */
#include "core/kernel_set.h"

#include <gtest/gtest.h>

#include <climits>

using namespace vuk;

// Probe, then set: 2 follows the processor, 0 stays a refusal, 1 is SIMD
// without asking, every other value is portable.
TEST(KernelSet, SelectorsChooseTheirSetAfterTheProbe) {
  struct row {
    int32_t selector;
    bool has_sse41;
    int32_t probed;
    kernel_set set;
  };
  const row rows[] = {
      {0, true, 0, kernel_set::portable},
      {0, false, 0, kernel_set::portable},
      {1, true, 1, kernel_set::simd},
      {1, false, 1, kernel_set::simd},
      {2, true, 1, kernel_set::simd},
      {2, false, 0, kernel_set::portable},
      {3, true, 3, kernel_set::portable},
      {-1, true, -1, kernel_set::portable},
      {INT_MAX, false, INT_MAX, kernel_set::portable},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.selector << (r.has_sse41 ? " with" : " without"));
    const int32_t probed = probed_selector(r.selector, r.has_sse41);
    EXPECT_EQ(probed, r.probed);
    // Takes the probed value, not the raw selector, because 2 has been resolved to 1 or 0 by then.
    EXPECT_EQ(kernel_set_of(probed), r.set);
  }
}
