// The real program on a virtual X server: the home menu launches the TV
// module stand-in, which opens the repeating-recording screen on a new
// season recording; arrows and Return alone reach "Record", the save
// announces the change, the series and its showing are in the listings
// file, and Return on the outcome page closes the screen.
// CTest runs it at 1920x1080 and at 1280x720; without a display or XTEST it
// skips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "platform/process/child_process.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"
#include "tv/engine/db/listings_database.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;

using solvan::files::kDebugSwitchWord;
using solvan::files::kInstallKeyPath;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::testing::ReadTextFile;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

const char* const kOpener = "{8C1F4A2D-6B3E-4D57-A9C8-2E7F1B3D5A94}";

class RepeatingDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    x_ = XOpenDisplay(nullptr);
    if (x_ == nullptr) SOLVAN_MISSING_TOOL("no display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x_, &event, &error, &major, &minor)) SOLVAN_MISSING_TOOL("no XTEST");
    fs::create_directories(base_ + "root/themes");
    fs::copy(std::string(SOLVAN_SOURCE_DIR) + "/themes/default", base_ + "root/themes/default",
             fs::copy_options::recursive);
    const std::string menu = std::string(MAIN_MENU_FOLDER) + "/";
    fs::create_directories(base_ + "plugins/OrvelMainMenuModule");
    for (const char* f : {"OrvelMainMenuModule.so", "OrvelMainMenuModule.plugin", "OrvelMainMenuModule.tlb"})
      fs::create_symlink(menu + f, base_ + "plugins/OrvelMainMenuModule/" + f);
    fs::create_directory_symlink(OPENER_FOLDER, base_ + "plugins/RepeatingOpener");
    // One group below the root: the TV module stand-in.
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = ReadTextFile(template_file);
    const size_t at = text.find("<menu-items>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 12, std::string("<menu-item id=\"17901\" caption=\"Television\" image=\"group-tv\" plugin-id=\"") +
                             kOpener + "\"/>");
    std::ofstream(template_file, std::ios::binary) << text;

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
    // Debugging on: the message spy's file shows which screens are shown.
    RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath).SetString("ovtv", std::string(kDebugSwitchWord));
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_REPEATING_OPENER");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  std::string DebugLog() const { return base_ + "data/logs/OVTV.debug.log"; }
  std::string Diagnosis() const { return ReadTextFile(run_.UiLog()) + ReadTextFile(run_.Stderr()); }
  bool Ended() {
    siginfo_t info{};
    return pid_ <= 0 || (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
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
  // Waits (generously: the machine may be loaded) until the check holds.
  template <class Check>
  bool Eventually(Check check) {
    for (int i = 0; i < 90 * 20; ++i) {
      if (check()) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  ::testing::AssertionResult Showing(const std::string& screen) {
    if (!Eventually([&] { return ReadTextFile(DebugLog()).find("screen.show : FROM screen." + screen + " ") !=
                                 std::string::npos; }))
      return ::testing::AssertionFailure() << screen << " not shown\n" << Diagnosis();
    return solvan::testing::FocusFullScreenWindow(x_) ? ::testing::AssertionSuccess()
                                                      : ::testing::AssertionFailure() << "no main window\n"
                                                                                      << Diagnosis();
  }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }

  solvan::testing::ProgramRun run_{OVTV_PROGRAM, "repeating-display"};
  std::string base_ = run_.Base();
  std::string listings_;
  Display* x_ = nullptr;
  pid_t pid_ = -1;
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
  // The outcome page is up: its button menu has the focus, and Return on
  // its only button, "Continue", closes the screen and brings the home menu
  // back.
  EXPECT_NE(ReadTextFile(DebugLog()).find("control.menu.enter : FROM confirmation-buttons "), std::string::npos)
      << Diagnosis();
  Press({XK_Return});
  ASSERT_TRUE(Eventually([&] {
    return ReadTextFile(DebugLog()).find("screen.close : FROM screen.TV-Repeating ") != std::string::npos;
  })) << Diagnosis();
  EXPECT_EQ(Count(ReadTextFile(DebugLog()), "screen.showing : FROM screen.OrvelMainGroup "), 2) << Diagnosis();
  EXPECT_FALSE(Ended()) << Diagnosis();
}

}  // namespace
