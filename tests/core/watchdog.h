// A bounded run for tests of code that can hang (a thread start that fails
// half way and joins the wrong workers): the body runs in a child process
// that an alarm ends after `seconds`, so a hang fails the calling test
// instead of stopping the suite. The body's own failures set the child's exit
// status; their messages come with the parent's failure.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

namespace vuk::test {

template <class F>
void expect_bounded(unsigned seconds, F&& body) {
  // The child runs the test again up to this point in a fresh process, so
  // the threads the body starts are its own.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        alarm(seconds);
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "")
      << "the body failed, or did not end within " << seconds << " s";
}

}  // namespace vuk::test
