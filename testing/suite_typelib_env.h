// For test programs whose items serve IDispatch: the suite's staged type
// library, held for the whole program. Include it in one source of the program.
#pragma once

#include <gtest/gtest.h>

#include "foundation/objects/intf_object.h"

namespace solvan::testing {

class SuiteTypeLibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { solvan::objects::UseSuiteTypeLibraryFile(SOLVAN_STAGE_DIR "/SolvanSuite.tlb"); }
};
inline ::testing::Environment* const kSuiteTypeLibraryEnvironment =
    ::testing::AddGlobalTestEnvironment(new SuiteTypeLibraryEnvironment);

}  // namespace solvan::testing
