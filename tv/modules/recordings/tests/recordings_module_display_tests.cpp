// The real program on a virtual X server, from the shipped template's home
// menu: its "Scheduled Recordings" entry, shown since a file tuner and a
// lineup are configured, opens the module on its start page over a real
// listings file with one coming recording; OK on "To-do list", on the entry
// for all and on the recording opens its programme on the programme screen,
// and Back returns step by step to the start page. CTest runs it at
// 1920x1080 and 1280x720; without a display or XTEST it skips.
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/guide_listings.h"
#include "tv/engine/common/tv_utility.h"
#include "tv/engine/db/listings_database.h"
#include "tv/modules/common/tests/module_display_fixture.h"

namespace {

using solvan::com::ComPtr;
using solvan::testing::ReadTextFile;

class RecordingsDisplayTest : public tvmodtest::ModuleDisplayTest {
 protected:
  RecordingsDisplayTest() : ModuleDisplayTest(OVTV_PROGRAM, "recordings-module-display") {}

  void SetUp() override {
    if (!SetUpModule(RECORDINGS_FOLDER, "TvRecordingsModule",
                     {"TvRecordingsModule.so", "TvRecordingsModule.plugin", "TvRecordingsModule.tlb"}))
      return;
    const std::string listings = base_ + "data/tv/listings.1.dat";
    solvan::tv::AcquireTVTypeLibrary();
    // The guide's day starts a day from now, so that all of it is to come.
    guidetest::ImportGuideListings(listings, 1, std::floor(solvan::oleauto::DateFromUnix(std::time(nullptr))) + 1);
    solvan::tv::ReleaseTVTypeLibrary();
    // The first programme of that day, to be recorded.
    ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(listings);
    ComPtr<IDBTable> first = db->GetTable("select id , channel_id , start_time , end_time , title from programs "
                                          "order by start_time limit 1");
    ASSERT_FALSE(first->Eof());
    const std::string title = first->Field(4);
    db->ExecArgs("insert into schedules ( schedule_id , deleted , tuner_id , program_id , channel_id , rs_id , "
                 "title , start_time , end_time , hard_padding_before , hard_padding_after , soft_padding_before , "
                 "soft_padding_after , delete_on_conflict , wake_up , keep_until , status ) values ( 1 , 0 , 1 , ? , "
                 "? , 0 , ? , ? , ? , 0 , 0 , 0 , 0 , 0 , 1 , 0 , 'NEW' )",
                 {std::atoi(first->Field(0)), std::atoi(first->Field(1)), title, std::atoi(first->Field(2)),
                  std::atoi(first->Field(3))});
    db->ExecArgs("update programs set schedule_id = 1 where id = ?", {std::atoi(first->Field(0))});
  }
  ::testing::AssertionResult OnPage(const std::string& page, size_t count = 1) {
    // The page's line, whichever line end the log writes.
    const auto shown = [&] {
      const std::string log = ReadTextFile(DebugLog());
      return solvan::testing::Occurrences(log, "  page = " + page + "\n") +
                 solvan::testing::Occurrences(log, "  page = " + page + "\r\n") >=
             count;
    };
    if (Eventually(shown)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "page " << page << " #" << count << " not shown\n" << Diagnosis();
  }
};

TEST_F(RecordingsDisplayTest, TheHomeMenuOpensTheModuleAndItsKeysReachARecordingsProgramme) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  // "Scheduled Recordings" is the only group whose module is here.
  Press({XK_Return});
  ASSERT_TRUE(Showing("TV-ScheduledRecordings"));
  // The start menu's first entry is the to-do list; its first entry all
  // recordings, whose first is the one coming.
  PressHandled({XK_Return});
  ASSERT_TRUE(OnPage("list"));
  PressHandled({XK_Return});
  ASSERT_TRUE(OnPage("list-details"));
  PressHandled({XK_Return});
  ASSERT_TRUE(Showing("tv-program"));
  // Back closes the programme, then returns to the days and to the start.
  PressHandled({XK_Escape});
  ASSERT_TRUE(Holds(DebugLog(), "screen.close : FROM screen.tv-program ")) << Diagnosis();
  PressHandled({XK_Escape});
  ASSERT_TRUE(OnPage("list", 2));
  PressHandled({XK_Escape});
  ASSERT_TRUE(OnPage("start", 2));
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
