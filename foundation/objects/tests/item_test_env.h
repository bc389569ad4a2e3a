// The suite's staged type library, which every item and list serves IDispatch from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "foundation/objects/intf_object.h"

class ItemTestBase : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* stage = std::getenv("SOLVAN_STAGE_DIR");
    if (!stage || !*stage) stage = SOLVAN_TEST_STAGE_DIR;
    solvan::objects::UseSuiteTypeLibraryFile(std::string(stage) + "/SolvanSuite.tlb");
  }
};
