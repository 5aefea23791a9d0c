// The kernel-check harness itself (the families' own tests are registered by
// tests/main.cpp).
#include <gtest/gtest.h>

#include <cstring>

#include "tests/kcheck/kernel_check.h"

namespace {

// A 64-byte copy checked against memcpy; each self-test plants its own
// faulty member.
vuk::kcheck::kernel_case copy_case(const char* name, const vuk::kcheck::domain& values) {
  using namespace vuk::kcheck;
  kernel_case c;
  c.family = "selftest";
  c.name = name;
  c.inputs = {{64, values}};
  c.outputs = {{64, values}};
  c.reference = [](const args& a) { std::memcpy(a.out[0], a.in[0], 64); };
  c.simd = c.reference;
  return c;
}

}  // namespace

// The harness itself: a member that differs in one byte, writes past its
// footprint or outside its output, or is right only on aligned addresses must
// be caught.
TEST(KernelCheckHarness, CatchesDifferencesAndStrayWrites) {
  using namespace vuk::kcheck;
  kernel_case c = copy_case("copy", u8_domain());
  c.misalign = 1;
  EXPECT_EQ(check_case(c, 1), "");

  kernel_case differs = c;
  differs.simd = [](const args& a) {
    std::memcpy(a.out[0], a.in[0], 64);
    a.out[0][17] ^= 1;
  };
  EXPECT_NE(check_case(differs, 1).find("byte 17"), std::string::npos);

  kernel_case masked = differs;
  masked.compared = [](size_t, size_t b) { return b != 17; };
  EXPECT_EQ(check_case(masked, 1), "");

  kernel_case overrun = c;
  overrun.simd = [](const args& a) {
    std::memcpy(a.out[0], a.in[0], 64);
    a.out[0][64] = 0;
  };
  EXPECT_NE(check_case(overrun, 1).find("past the output"), std::string::npos);

  kernel_case underrun = c;
  underrun.simd = [](const args& a) {
    std::memcpy(a.out[0], a.in[0], 64);
    a.out[0][-1] = 0;
  };
  EXPECT_NE(check_case(underrun, 1).find("1 bytes before the output"), std::string::npos);

  kernel_case footprint = c;
  footprint.writable = [](size_t, size_t b) { return b < 32; };
  EXPECT_NE(check_case(footprint, 1).find("outside its footprint"), std::string::npos);
}

// Outputs of wider elements are compared over all their bytes: a member that
// differs only in the last element of a 16-bit output is caught.
TEST(KernelCheckHarness, ComparesTheLastElementOfWideOutputs) {
  using namespace vuk::kcheck;
  kernel_case c = copy_case("copy16", i16_domain());
  c.simd = [](const args& a) {
    std::memcpy(a.out[0], a.in[0], 64);
    a.out[0][63] ^= 0x40;
  };
  EXPECT_NE(check_case(c, 1).find("byte 63"), std::string::npos);
}

// A member that is right only when its buffers are 16-byte aligned (as if it
// used aligned loads) passes the aligned run and is caught by the misaligned one.
TEST(KernelCheckHarness, MisalignedRunCatchesAlignedOnlyMembers) {
  using namespace vuk::kcheck;
  kernel_case c = copy_case("aligned_only", u8_domain());
  c.simd = [](const args& a) {
    const auto at = reinterpret_cast<uintptr_t>(a.in[0]);
    std::memcpy(a.out[0], reinterpret_cast<const uint8_t*>(at & ~uintptr_t{15}), 64);
  };
  EXPECT_EQ(check_case(c, 1), "");
  c.misalign = 3;
  EXPECT_NE(check_case(c, 1).find("offset=3"), std::string::npos);
}

#if defined(__SANITIZE_ADDRESS__)
// Inputs end flush with their allocation, so a member that reads one byte
// past its input is reported by AddressSanitizer.
TEST(KernelCheckHarnessDeathTest, OverReadOfAnInputIsReported) {
  using namespace vuk::kcheck;
  kernel_case c = copy_case("over_read", u8_domain());
  c.simd = [](const args& a) {
    std::memcpy(a.out[0], a.in[0] + 1, 63);
    a.out[0][63] = a.in[0][64];
  };
  EXPECT_DEATH(check_case(c, 1), "heap-buffer-overflow");
}
#endif

TEST(KernelCheckHarness, PatternsStayInsideTheirDomain) {
  using namespace vuk::kcheck;
  const domain d = i16_range(-5, 1023);
  for (pattern p : {pattern::random, pattern::all_min, pattern::all_max, pattern::alternating,
                    pattern::steps, pattern::random_extremes}) {
    int16_t v[100];
    fill_pattern(reinterpret_cast<uint8_t*>(v), sizeof v, d, p, 5);
    for (int16_t x : v) {
      EXPECT_GE(x, -5);
      EXPECT_LE(x, 1023);
    }
  }
}
