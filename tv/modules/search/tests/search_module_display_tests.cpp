// The real program on a virtual X server, from the shipped template's home
// menu: its "Search TV" entry, shown since a file tuner and a lineup are
// configured, opens the search over a real listings file of tomorrow; OK on
// "Search by title" and on "All programmes" reaches the on-screen keyboard,
// a title typed there lists its showings grouped by title, and OK on a group
// opens its programmes on the programme screen. CTest runs it at 1920x1080
// and 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/path_utils.h"
#include "testing/guide_listings.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"
#include "tv/modules/common/tests/module_display_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::testing::ReadTextFile;

class SearchDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  SearchDisplayTest() : ModuleDisplayTest(OVTV_PROGRAM, "search-module-display") {}

  void SetUp() override {
    if (!SetUpModule(SEARCH_FOLDER, "TvSearchModule", {"TvSearchModule.so", "TvSearchModule.plugin", "TvSearchModule.tlb"}))
      return;
    const std::string listings = base_ + "data/tv/listings.1.dat";
    solvan::tv::AcquireTVTypeLibrary();
    // The guide's day a day from now, so that all of it is to come.
    guidetest::ImportGuideListings(listings, 1, std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr))) + 1);
    solvan::tv::ReleaseTVTypeLibrary();
    // "Nine Live" once more a day later: its group holds two showings.
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(listings);
    ComPtr<IDBTable> live =
        db->GetTable("select channel_id , start_time , end_time from programs where title = 'Nine Live'");
    ASSERT_FALSE(live->Eof());
    const auto next_day = [&](int field) { return DateTimeToPacked(PackedToDateTime(std::atoi(live->Field(field))) + 1); };
    db->ExecArgs("insert into programs ( channel_id , start_time , end_time , title , sort_title , search_title , "
                 "schedule_id ) values ( ? , ? , ? , 'Nine Live' , 'Nine Live' , 'nine live' , 0 )",
                 {std::atoi(live->Field(0)), next_day(1), next_day(2)});
  }
  // The results' selected index as the count-th change of it logged.
  std::string Selected(size_t count) {
    static const std::string kChange = "control.menu.selection-changed : FROM ResultsMenu ";
    if (!Holds(DebugLog(), kChange, count)) return "none";
    const std::string log = ReadTextFile(DebugLog());
    size_t at = std::string::npos;
    for (size_t n = 0; n < count; ++n) at = log.find(kChange, at + 1);
    const size_t from = log.find("  selected = ", at);
    if (from == std::string::npos) return "none";
    return log.substr(from + 13, log.find_first_of("\r\n", from) - from - 13);
  }
  ::testing::AssertionResult Logged(const std::string& part, size_t count = 1) {
    if (Holds(DebugLog(), part, count)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << part << "\" #" << count << " not logged\n"
                                         << ReadTextFile(DebugLog()) << Diagnosis();
  }
};

TEST_F(SearchDisplayTest, ATitleTypedOnTheOnScreenKeyboardListsItsGroupsAndOKOpensOne) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Search TV" is the only group whose module is here.
  Press({XK_Return});
  ASSERT_TRUE(Showing("TVSearch"));
  // The mode menu's first entry searches titles, the categories' first all
  // programmes; then the keyboard has the focus.
  PressHandled({XK_Return});
  ASSERT_TRUE(Logged("control.menu.enter : FROM categorymodemenu "));
  PressHandled({XK_Return});
  ASSERT_TRUE(Logged("control.keyboard.enter : FROM search-keyboard "));
  PressHandled({XK_n, XK_i, XK_n, XK_e});
  ASSERT_TRUE(Logged("control.keyboard.text : FROM search-keyboard ", 4));
  // The last key typed, "e", ends its row of keys: right of it lie the results.
  PressHandled({XK_Right});
  ASSERT_TRUE(Logged("control.menu.enter : FROM ResultsMenu "));
  // Four showings of three titles, one entry a title: down from the first
  // wraps after the third. Up wraps back to "Nine Live (2)", the last in
  // title order, and OK opens its showings.
  const char* const downs[] = {"1", "2", "0"};
  for (size_t n = 0; n < 3; ++n) {
    PressHandled({XK_Down});
    EXPECT_EQ(Selected(n + 1), downs[n]) << Diagnosis();
  }
  PressHandled({XK_Up});
  EXPECT_EQ(Selected(4), "2") << Diagnosis();
  PressHandled({XK_Return});
  ASSERT_TRUE(Showing("tv-program"));
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
