// For tests that need something of the machine beyond the build (a display
// under xvfb-run, xdotool, the XTEST extension): without it the test skips,
// except on a CI machine (CI set and not empty), whose set-up installs every
// such tool, so that a lost one fails the run instead of hiding its tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace solvan::testing {

inline bool MissingToolsFail() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

}  // namespace solvan::testing

// Ends the current test (or fixture SetUp) as skipped, or as failed on a CI
// machine, with the text saying what is missing. One statement, as GTEST_SKIP.
#define SOLVAN_MISSING_TOOL(text)                                                                    \
  return ::testing::internal::AssertHelper(::solvan::testing::MissingToolsFail()                     \
                                               ? ::testing::TestPartResult::kFatalFailure            \
                                               : ::testing::TestPartResult::kSkip,                   \
                                           __FILE__, __LINE__, (text)) =                             \
             ::testing::Message() << (::solvan::testing::MissingToolsFail() ? "a CI machine must have it" : "")
