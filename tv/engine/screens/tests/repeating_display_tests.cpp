// The real program on a virtual X server: the home menu launches the TV
// module stand-in, which opens the repeating-recording screen on a new
// season recording; arrows and Return alone reach "Record", the save
// announces the change, and the series and its showing are in the listings
// file.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/path_utils.h"
#include "platform/process/child_process.h"
#include "testing/program_display.h"
#include "tv/engine/db/listings_database.h"

namespace {

namespace fs = std::filesystem;

using solvan::testing::ReadTextFile;

const char* const kOpener = "{8C1F4A2D-6B3E-4D57-A9C8-2E7F1B3D5A94}";

class RepeatingDisplayTest : public solvan::testing::ProgramDisplayTest {
 protected:
  RepeatingDisplayTest() : ProgramDisplayTest(OVTV_PROGRAM, "repeating-display") {}

  void SetUp() override {
    ProgramDisplayTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LinkMainMenu(MAIN_MENU_FOLDER);
    fs::create_directory_symlink(OPENER_FOLDER, base_ + "plugins/RepeatingOpener");
    // One group below the root: the TV module stand-in.
    AddRootMenuItems(std::string("<menu-item id=\"17901\" caption=\"Television\" image=\"group-tv\" plugin-id=\"") +
                     kOpener + "\"/>");

    // A listings file with one programme two hours ahead, and one tuner.
    listings_ = base_ + "data/tv/listings.1.dat";
    fs::create_directories(base_ + "data/tv");
    std::ofstream(base_ + "data/tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" "
           "graph=\"g\" id=\"x\"/></group></tuner-config>";
    const DATE now = solvan::oleauto::DateFromUnix(std::time(nullptr));
    const DATE start = std::floor(now * 24 + 2) / 24;
    {
      solvan::com::ComPtr<IDB> db = solvan::tv::OpenListingsDatabase(listings_);
      db->ExecArgs("insert into channels ( channel_id , number , short_name , wanted ) values ( 4 , 7 , 'KABC' , 1 )",
                   {});
      db->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , search_title , "
                   "schedule_id ) values ( 12 , 4 , ? , ? , 'News' , 'news' , 0 )",
                   {DateTimeToPacked(start), DateTimeToPacked(start + 1.0 / 24)});
    }
    ::setenv("SOLVAN_REPEATING_OPENER", (listings_ + "|" + SUITE_TYPELIB + "|" + TV_TYPELIB).c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_REPEATING_OPENER");
    ProgramDisplayTest::TearDown();
  }

  // What Debian's sqlite3 prints for the query on the listings file.
  std::string Sqlite3(const std::string& sql) {
    solvan::process::TChildOptions options;
    options.argv = {SOLVAN_SQLITE3, listings_, sql};
    options.idle_priority = false;
    options.output = solvan::process::TChildOutput::Pipe;
    solvan::process::TChildProcess child(options);
    std::string out = child.ReadAllOutput();
    child.Wait(-1);
    return out;
  }
  std::string listings_;
};

TEST_F(RepeatingDisplayTest, KeysAloneRecordASeason) {
  pid_ = run_.Start({"-no-splash", "-debug"});
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(Showing("OrvelMainGroup"));
  Press({XK_Return});
  ASSERT_TRUE(Showing("TV-Repeating"));
  // From "Keep" down past the options that follow it to "Record".
  Press({XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Down, XK_Return});
  // The change notice follows the save; the file is read only then, so that
  // no reader stands in the save's way.
  ASSERT_TRUE(Eventually([&] {
    return ReadTextFile(DebugLog()).find("RECEIVE : tv.event.program-changed : ") != std::string::npos;
  })) << Diagnosis();
  EXPECT_EQ(Sqlite3("select title , rs_type from repeating_schedules"), "News|1\n");
  EXPECT_EQ(Sqlite3("select program_id , deleted from schedules where rs_id > 0"), "12|0\n");
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
