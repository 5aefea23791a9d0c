// The test program's main(): registers one test per kernel family of the
// kernel-check harness (the families register their cases when the program
// starts), then runs every test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "core/threads.h"
#include "tests/kcheck/kernel_check.h"

namespace {

uint64_t harness_seed() {
  if (const char* s = std::getenv("VUK_KCHECK_SEED")) return std::strtoull(s, nullptr, 0);
  return 20261217;
}

class family_check : public ::testing::Test {
 public:
  explicit family_check(std::string family) : family_(std::move(family)) {}
  void TestBody() override {
    if (!vuk::probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
    int cases = 0;
    for (const auto& c : vuk::kcheck::registered_cases()) {
      if (c.family != family_) continue;
      ++cases;
      const std::string msg = vuk::kcheck::check_case(c, harness_seed());
      EXPECT_TRUE(msg.empty()) << msg;
    }
    EXPECT_GT(cases, 0);
  }

 private:
  std::string family_;
};

void register_family_tests() {
  std::map<std::string, int> families;
  for (const auto& c : vuk::kcheck::registered_cases()) families[c.family]++;
  for (const auto& [family, count] : families) {
    (void)count;
    ::testing::RegisterTest("KernelCheck", family.c_str(), nullptr, nullptr, __FILE__, __LINE__,
                            [f = family]() -> ::testing::Test* { return new family_check(f); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  register_family_tests();
  return RUN_ALL_TESTS();
}
