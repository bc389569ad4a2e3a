// What the TV screens' display tests share: the real program on a virtual X
// server with the home menu and one item, "Television", that launches a TV
// module stand-in; a listings file with one tuner; the stand-in told through
// SOLVAN_SCREEN_OPENER which screen to open; readers of the message spy's
// file and of the listings file (through Debian's sqlite3) with one
// channel and the showings a test adds; keys pressed
// through XTEST. Without a display or XTEST the test skips.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/path_utils.h"
#include "platform/registry/registry.h"
#include "testing/missing_tool.h"
#include "testing/program_run.h"
#include "testing/x_input.h"
#include "tv/engine/db/listings_database.h"
#include "tv/engine/screens/tests/sqlite3_tool.h"

// Last: Xlib defines plain words (None, Status) as macros.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tvscreens {

class DisplayTest : public ::testing::Test {
 protected:
  // stem names the temporary folder; the stand-in of that id is in
  // opener_folder (a staged plug-in folder).
  DisplayTest(const char* stem, const char* opener_id, std::string opener_folder)
      : run_(OVTV_PROGRAM, stem), opener_id_(opener_id), opener_folder_(std::move(opener_folder)) {}

  void SetUp() override {
    namespace fs = std::filesystem;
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
    fs::create_directory_symlink(opener_folder_, base_ + "plugins/" + fs::path(opener_folder_).filename().string());
    // One group below the root: the TV module stand-in.
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = solvan::testing::ReadTextFile(template_file);
    const size_t at = text.find("<menu-items>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 12, std::string("<menu-item id=\"17901\" caption=\"Television\" image=\"group-tv\" plugin-id=\"") +
                             opener_id_ + "\"/>");
    std::ofstream(template_file, std::ios::binary) << text;

    listings_ = base_ + "data/tv/listings.1.dat";
    fs::create_directories(base_ + "data/tv");
    std::ofstream(base_ + "data/tuner-configuration.xml")
        << "<?xml version=\"1.0\"?><tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" "
           "graph=\"g\" id=\"x\"/></group></tuner-config>";
    Listings()->ExecArgs(
        "insert into channels ( channel_id , number , short_name , wanted ) values ( 4 , 7 , 'KABC' , 1 )", {});
    // Debugging on: the message spy's file shows which screens are shown.
    solvan::registry::RegKey::Create(solvan::registry::RegRoot::LocalMachine, solvan::files::kInstallKeyPath)
        .SetString("ovtv", std::string(solvan::files::kDebugSwitchWord));
  }
  void TearDown() override {
    ::unsetenv("SOLVAN_SCREEN_OPENER");
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      run_.Wait(pid_, 30);
    }
    if (x_ != nullptr) XCloseDisplay(x_);
  }

  // The general plug-in of that id in folder (a staged plug-in folder),
  // loaded when the program starts.
  void AddGeneralPlugin(const std::string& folder, const char* id) {
    namespace fs = std::filesystem;
    fs::create_directory_symlink(folder, base_ + "plugins/" + fs::path(folder).filename().string());
    const std::string template_file = base_ + "root/wizard.xml";
    std::string text = solvan::testing::ReadTextFile(template_file);
    const size_t at = text.find("<plugins>");
    ASSERT_NE(at, std::string::npos) << text;
    text.insert(at + 9, std::string("<plugin plugin-id=\"") + id + "\"><plugin-properties/></plugin>");
    std::ofstream(template_file, std::ios::binary) << text;
  }

  // The whole hours from now: a reading ahead of the real clock, so that the
  // program's own clock sees the showings as later ones.
  static DATE HoursAhead(int hours) {
    const DATE now = solvan::oleauto::DateFromUnix(std::time(nullptr));
    return std::floor(now * 24 + hours) / 24;
  }
  solvan::com::ComPtr<IDB> Listings() { return solvan::tv::OpenListingsDatabase(listings_); }
  // A showing of that many hours on the one channel, "KABC" (channel id 4).
  void AddShowing(int id, DATE start, const std::string& title, const std::string& subtitle = "",
                  const std::string& search_title = "", int hours = 1) {
    Listings()->ExecArgs("insert into programs ( id , channel_id , start_time , end_time , title , subtitle , "
                         "search_title , schedule_id ) values ( ? , 4 , ? , ? , ? , ? , ? , 0 )",
                         {id, DateTimeToPacked(start), DateTimeToPacked(start + hours / 24.0), title, subtitle,
                          search_title});
  }

  // Starts the program; the stand-in opens its screen with the values (and
  // the listings file and type libraries) when the home menu launches it,
  // which Return on "Television" does.
  void Launch(const std::vector<std::pair<std::string, std::string>>& values) {
    std::string setting = "listings=" + listings_ + "|suite-typelib=" + SUITE_TYPELIB + "|tv-typelib=" + TV_TYPELIB;
    for (const auto& [name, value] : values) setting += "|" + name + "=" + value;
    ::setenv("SOLVAN_SCREEN_OPENER", setting.c_str(), 1);
    pid_ = run_.Start({"-no-splash", "-debug"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(Showing("OrvelMainGroup"));
    Press({XK_Return});
  }

  std::string DebugLog() const { return base_ + "data/logs/OVTV.debug.log"; }
  std::string Diagnosis() const {
    return solvan::testing::ReadTextFile(run_.UiLog()) + solvan::testing::ReadTextFile(run_.Stderr());
  }
  bool Ended() {
    siginfo_t info{};
    return pid_ <= 0 || (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_);
  }
  // What Debian's sqlite3 prints for the query on the listings file.
  std::string Sqlite3(const std::string& sql) { return tvscreens::Sqlite3(listings_, sql); }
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
  // Whether the spy's file holds the text at least count times.
  bool Logged(const std::string& text, int count = 1) {
    return Eventually([&] {
      const std::string log = solvan::testing::ReadTextFile(DebugLog());
      int n = 0;
      for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
      return n >= count;
    });
  }
  // Waits until the screen has been shown count times, then gives the
  // program's window the keyboard.
  ::testing::AssertionResult Showing(const std::string& screen, int count = 1) {
    if (!Logged("screen.show : FROM screen." + screen + " ", count))
      return ::testing::AssertionFailure() << screen << " not shown\n" << Diagnosis();
    return solvan::testing::FocusFullScreenWindow(x_) ? ::testing::AssertionSuccess()
                                                      : ::testing::AssertionFailure() << "no main window\n"
                                                                                      << Diagnosis();
  }
  void Press(std::initializer_list<KeySym> keys) { solvan::testing::PressKeys(x_, keys); }

  solvan::testing::ProgramRun run_;
  std::string base_ = run_.Base();
  std::string listings_;
  Display* x_ = nullptr;
  pid_t pid_ = -1;

 private:
  std::string opener_id_, opener_folder_;
};

}  // namespace tvscreens
