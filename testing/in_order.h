// For tests: whether texts stand in a text one after another, as a log's
// lines do; the failure names the first one missing and shows the text.
//
//   EXPECT_TRUE(solvan::testing::InOrder(log, {"STARTING", "STARTED"}));
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace solvan::testing {

inline ::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "missing after position " << at << ": " << part << "\n" << text;
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace solvan::testing
