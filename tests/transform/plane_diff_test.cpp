/*
 * Subtracts constant-filled planes, one value pair at a time, and checks the output block and a
 * margin around it.
 */
#include "transform/plane_diff.h"

#include <gtest/gtest.h>

#include "core/threads.h"
#include "tests/transform/test_plane.h"

namespace vuk {
namespace {

using test::test_plane;

// out = sat16(a - b) over four rows, in whole units of 8 columns.
TEST(PlaneDiff, SaturatesAndWritesWholeUnits) {
  if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  struct row {
    int16_t a, b, want;
  };
  // The first two differences, 40000 and -40000, leave the 16-bit range and clamp.
  const row rows[] = {
      {30000, -10000, 32767}, {-30000, 10000, -32768}, {5, 7, -2}, {-32768, -32768, 0}};
  for (const row& r : rows) {
    // 99 equals no expected result, so missed or stray writes show.
    test_plane a(13, 5, 16, r.a), b(13, 5, 16, r.b), out(13, 5, 16, 99);
    subtract_planes_sat16(a.row(0), b.row(0), a.pitch, out.row(0), 13);
    for (int y = -1; y < 5; ++y)
      for (int x = -1; x < 20; ++x) {
        // Width 13 rounds up to 16 columns; row 4 must keep its fill.
        const bool written = y >= 0 && y < 4 && x >= 0 && x < 16;
        EXPECT_EQ(out.at(y, x), written ? r.want : 99)
            << r.a << "-" << r.b << " at " << y << "," << x;
      }
  }
}

}  // namespace
}  // namespace vuk
