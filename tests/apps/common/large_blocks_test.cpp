// The programs' large blocks: whole and writable at every size, and a block
// large enough for large pages carries the request on its mapping.
#include "common/large_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace vuk {
namespace {

// The VmFlags line of the mapping that holds `p`, or "" when not found.
std::string mapping_flags(const void* p) {
  const auto a = reinterpret_cast<uintptr_t>(p);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t lo = 0, hi = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> lo >> dash >> hi && dash == '-') {
      inside = a >= lo && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return "";
}

TEST(LargeBlocks, WholeAndWritableAtEverySize) {
  for (const size_t bytes : {size_t{1}, size_t{4096}, (size_t{4} << 20) - 1, size_t{4} << 20,
                             (size_t{64} << 20) + 17}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<uint8_t*>(allocate_large_block(bytes));
    ASSERT_NE(p, nullptr);
    for (size_t i = 0; i < bytes; i += 997) p[i] = static_cast<uint8_t>(i);
    p[bytes - 1] = 0xA5;
    for (size_t i = 0; i < bytes - 1; i += 997) EXPECT_EQ(p[i], static_cast<uint8_t>(i));
    EXPECT_EQ(p[bytes - 1], 0xA5);
    std::free(p);
  }
}

TEST(LargeBlocks, LargeBlockAsksForLargePages) {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!mode) GTEST_SKIP() << "no large pages on request here";
  void* p = allocate_large_block(size_t{64} << 20);
  ASSERT_NE(p, nullptr);
  const std::string flags = mapping_flags(static_cast<uint8_t*>(p) + (size_t{32} << 20));
  std::free(p);
  if (flags.empty()) GTEST_SKIP() << "no /proc/self/smaps";
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

}  // namespace
}  // namespace vuk
