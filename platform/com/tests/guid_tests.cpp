/*
 * Checks that GUID text parses and prints in one normal form, that malformed text is refused and
 * that created GUIDs are distinct version 4 values.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/com/com_base.h"

using solvan::com::CreateGuid;
using solvan::com::GuidFromString;
using solvan::com::GuidToString;
using solvan::com::MakeGuid;
using solvan::com::TryParseGuid;

TEST(Guid, ParsesAndPrintsTheBracedUpperCaseForm) {
  constexpr GUID lib = MakeGuid("{c6a348c4-2852-4658-a1de-010089bfd728}");
  EXPECT_EQ(GuidToString(lib), "{C6A348C4-2852-4658-A1DE-010089BFD728}");
  EXPECT_EQ(GuidFromString("C6A348C4-2852-4658-A1DE-010089BFD728"), lib);
}

TEST(Guid, RejectsMalformedTexts) {
  // In turn: empty, one digit short, a non-hexadecimal digit, a wrong separator, and a closing
  // brace without an opening one.
  for (const char* bad : {"", "{C6A348C4-2852-4658-A1DE-010089BFD72}", "{C6A348C4-2852-4658-A1DE-010089BFD72G}",
                          "{C6A348C4+2852-4658-A1DE-010089BFD728}", "C6A348C4-2852-4658-A1DE-010089BFD728}"}) {
    GUID g;
    EXPECT_FALSE(TryParseGuid(bad, g)) << bad;
    EXPECT_THROW(GuidFromString(bad), std::invalid_argument) << bad;
  }
}

TEST(Guid, CreatedGuidsDifferAndAreVersion4) {
  std::set<GUID> seen;
  for (int i = 0; i < 1000; ++i) {
    GUID g = CreateGuid();
    EXPECT_EQ(g.Data3 >> 12, 4);
    seen.insert(g);
  }
  // The set drops duplicates, so a single repeat would leave 999.
  EXPECT_EQ(seen.size(), 1000u);
}
