// The schedule manager in the real service process: a fresh data folder with
// one lineup of one channel and one tuner, and a stand-in tuner service that
// records by writing a small file. A schedule added shortly ahead is
// recorded, filed, finished and deleted; slot 0 of the run-time property
// block follows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "foundation/objects/intf_object.h"
#include "interfaces/library.h"
#include "interfaces/tv.h"
#include "platform/com/com_runtime.h"
#include "platform/process/child_process.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "testing/temp_folder.h"
#include "tv/runtime/run_time_props.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::registry::ScopedTestRegistry;
using solvan::typelib::LoadTypeLibFile;
using solvan::objects::OleCheck;
using solvan::files::kInstallKeyPath;
using solvan::tv::NewRunTimeProps;

namespace {

namespace fs = std::filesystem;

// Runs the service program as a child process and checks its work from outside, through its log,
// the shared property block, the listings database and the media library. The fixture writes
// folders, registry keys and configuration first, then starts the tools and the service that read
// them. Waiting is done by polling, and reading a file that does not exist yet gives an empty
// text, so a poll can begin before the log is made. The children are kept in one list, which is
// cleared before the folder and the test registry go.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each text appears after the one before it.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  // The search position moves past the whole match: a text of 4 characters found at 100 puts the
  // next search at 104. Two texts therefore cannot share characters. A failed ASSERT returns from
  // this helper alone; the test that called it goes on.
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t found = log.find(t, at);
    ASSERT_NE(found, std::string::npos) << "missing after position " << at << ": " << t << "\n" << log;
    at = found + t.size();
  }
}

class ScheduleManagerService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Opening an output file does not create its folder, so the folders come before the files
    // written below.
    for (const char* f : {"root", "data", "plugins/tv", "plugins/tuner", "library", "run", "rec"})
      fs::create_directories(base_ + f);
    const fs::path stage = fs::path(OVTV_PROGRAM).parent_path();
    fs::copy_file(stage / "wizard.xml", base_ + "root/wizard.xml");
    for (const char* tlb : {"SolvanSuite.tlb", "plugins/SolvanTV/SolvanTV.tlb"}) {
      const std::string file = (stage / tlb).string();
      ASSERT_EQ(RegisterTypeLib(LoadTypeLibFile(file).get(), file), S_OK);
    }
    // The keys must be in place before the first child starts, since the programs find their
    // folders through them.
    RegKey key = RegKey::Create(RegRoot::LocalMachine, kInstallKeyPath);
    key.SetString("root", base_ + "root/");
    key.SetString("data", base_ + "data/");
    key.SetString("plugins", base_ + "plugins/");
    key.SetString("library", base_ + "library/");
    ::setenv("SOLVAN_RUNTIME_DIR", (base_ + "run").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // The media library is created by class from the registry.
    library_ = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    // The test body later creates the library object by its class, which depends on this
    // registration.
    ASSERT_EQ(library_->register_server()(), S_OK);

    // The engine and its plug-in description as staged, the stand-in tuner service.
    for (const char* f : {"SolvanTV.so", "SolvanTV.tlb", "SolvanTV.plugin"})
      fs::create_symlink(stage / "plugins/SolvanTV" / f, base_ + "plugins/tv/" + f);
    fs::copy_file(TUNER_FIXTURE, base_ + "plugins/tuner/tuner.so");
    // main-file has to name the copy made just above, and plugin-id has to be the id under which
    // configuration.xml keeps this service's properties. The stream is a temporary, closed at the
    // end of the statement, so the text is written out before a child reads it.
    std::ofstream(base_ + "plugins/tuner/tuner.plugin")
        << "<?xml version=\"1.0\"?><plugin-description version=\"1\"><plugin-name>TV Tuner Service</plugin-name>"
           "<plugin-id>"
        << kCLSIDText_TVService << "</plugin-id><short-description>tuners</short-description>"
           "<plugin-version>1.0</plugin-version><plugin-type>general</plugin-type>"
           "<program-details><main-file>tuner.so</main-file></program-details></plugin-description>";
    // Both plug-ins need service-mode set to True to run under -service; the schedule manager's
    // own default is False. The scheduled-folder is the one whose files the test counts at the
    // end.
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general><plugin-properties>"
           "<plugin-property name=\"service-enabled\">True</plugin-property></plugin-properties></general>"
           "<users/><menu/><plugins>"
           "<plugin plugin-id=\""
        << kCLSIDText_TVScheduleManagerPlugin << "\"><plugin-properties>"
           "<plugin-property name=\"service-mode\">True</plugin-property>"
           "<plugin-property name=\"min-free-space\">0</plugin-property></plugin-properties></plugin>"
           "<plugin plugin-id=\""
        << kCLSIDText_TVService << "\"><plugin-properties>"
           "<plugin-property name=\"service-mode\">True</plugin-property>"
           "<plugin-property name=\"scheduled-folder\">"
        << base_ << "rec</plugin-property></plugin-properties></plugin></plugins></configuration>";
    // The group's lineup 1 is the lineup created below, whose listings file carries the same 1 in
    // its name.
    std::ofstream(base_ + "data/tuner-configuration.xml")
        << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\"><tuner device=\"a\" instance=\"0\" "
           "graph=\"g\" id=\"t1\"/></group></tuner-config>\n";
    // One lineup with one channel.
    ASSERT_EQ(RunTool(TVENGINE_PROGRAM, {"lineup-new", "Home", "{00000000-0000-0000-0000-000000000001}"}), 0);
    listings_ = base_ + "data/tv/listings.1.dat";
    ASSERT_EQ(RunTool(TVENGINE_PROGRAM, {"put-channel", listings_, "ExternalID=C1", "Number=1", "ShortName=ONE"}), 0);
  }
  void TearDown() override {
    children_.clear();  // ends any still running
    library_ = nullptr;
    ::unsetenv("SOLVAN_RUNTIME_DIR");
  }

  // A child with its output appended to the folder's files.
  TChildProcess& Spawn(const std::string& program, std::vector<std::string> args,
                       const std::string& output = "stdout.txt") {
    args.insert(args.begin(), program);
    TChildOptions options{std::move(args)};
    options.idle_priority = false;
    options.output = TChildOutput::Files;
    options.output_file = base_ + output;
    options.error_file = base_ + "stderr.txt";
    // The list holds pointers, so the returned reference stays good while later calls make the
    // list grow. The test relies on this: it keeps the service's reference while it runs tools.
    // The reference ends when TearDown clears the list.
    return *children_.emplace_back(std::make_unique<TChildProcess>(options));
  }
  int RunTool(const std::string& program, std::vector<std::string> args) {
    TChildProcess& tool = Spawn(program, std::move(args));
    tool.Wait(-1);
    return tool.ExitCode();
  }

  // Runs until the predicate holds; false after the time.
  static bool Within(int seconds, const std::function<bool()>& predicate) {
    // A steady clock keeps the limit right if the system time is changed meanwhile. The predicate
    // may run up to about 50 times a second, so it must bear being repeated.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (predicate()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A last look after the deadline catches a change made during the final sleep, and a wait of 0
    // seconds still tests the predicate once.
    return predicate();
  }

  std::string Sqlite3(const std::string& file, const std::string& sql) {
    // Spawn appends to its output file, so the previous query's answer is removed first; it is no
    // error if there is none. The exit code is not looked at: a failed query shows up as a text
    // that does not match.
    fs::remove(base_ + "sqlite3.txt");
    Spawn(SOLVAN_SQLITE3, {file, sql}, "sqlite3.txt").Wait(-1);
    return ReadFile(base_ + "sqlite3.txt");
  }

  // The order of these members matters: base_ is built from folder_, and destruction runs from the
  // bottom up, so the folder and the test registry outlast the library and the children.
  ScopedTestRegistry registry_;
  solvan::testing::TempFolder folder_{"schedule-manager-service"};
  std::string base_ = folder_.Path();
  std::string listings_;
  std::shared_ptr<ComLibrary> library_;
  std::vector<std::unique_ptr<TChildProcess>> children_;
};

// The text is in local time and names no zone, so its reader has to work in the same zone as the
// test. A time such as 2026-12-19 06:30:00 takes 19 characters and a closing null, which fits the
// 32.
std::string LocalText(std::time_t t) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
  return buf;
}

TEST_F(ScheduleManagerService, ARecordingIsMadeFiledAndFinished) {
  ComPtr<IRunTimeProps> props = NewRunTimeProps();
  // 77 is a marker that the service must overwrite. Without it, the 0 expected after the start
  // could be a value that was there before.
  props->SetValue(RunTimeSlotNextRecording, 77);
  TChildProcess& service = Spawn(OVTV_PROGRAM, {"-service", "-no-splash"});
  const std::string tv_log = base_ + "data/logs/tv.log";
  ASSERT_TRUE(Within(60, [&] { return ReadFile(tv_log).find("STARTUP : Starting scheduler") != std::string::npos; }))
      << ReadFile(tv_log) << ReadFile(base_ + "data/logs/OVTV.service.log") << ReadFile(base_ + "stderr.txt");
  EXPECT_EQ(props->GetValue(RunTimeSlotNextRecording), 0);

  // Ten seconds ahead, the engine sees it at its next poll; long enough to
  // round to one minute, so that its space is reckoned.
  const std::time_t now = std::time(nullptr);
  // From 10 to 45 seconds ahead makes a recording of 35 seconds, which rounds up to one minute;
  // under 30 seconds would round to none.
  ASSERT_EQ(RunTool(TVENGINE_PROGRAM, {"add", listings_, LocalText(now + 10), LocalText(now + 45), "title=News",
                                       "channel=1"}),
            0)
      << ReadFile(base_ + "stdout.txt");
  // The slot holds -1 just while the recording runs, and the wait ends after that, so the flag
  // keeps what an earlier poll saw.
  bool was_recording = false;
  ASSERT_TRUE(Within(120, [&] {
    was_recording = was_recording || props->GetValue(RunTimeSlotNextRecording) == -1;
    return ReadFile(tv_log).find("FINISHED : Recording finished") != std::string::npos;
  })) << ReadFile(tv_log);
  EXPECT_TRUE(was_recording);
  // The log line and the slot are written separately, so the slot gets some time to follow.
  EXPECT_TRUE(Within(20, [&] { return props->GetValue(RunTimeSlotNextRecording) == 0; }));

  ExpectInOrder(ReadFile(tv_log), {"TV SCHEDULER MANAGER STARTING", "WAIT", "START : Start recording", "STARTED",
                                   "SPACE : recording size", "ADD : Add recording", "ADDED", "STOP : Stop recording",
                                   "FINISHED : Recording finished"});
  // The finished schedule stays in the table, marked as deleted. The exact text also shows that
  // there is a single row.
  EXPECT_EQ(Sqlite3(listings_, "select title , deleted , deleted_by , reason from schedules"),
            "News|1|System|Finished\n");
  // The recording and its entry.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(base_ + "rec")) files.push_back(e.path().string());
  ASSERT_EQ(files.size(), 1u);
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection("SolvanTVRecordings", VARIANT_FALSE, section.put()));
  ASSERT_TRUE(section);
  ComPtr<ISLItem> entry;
  // files[0] is spelled from base_ and "rec", the same text the service was given as its
  // scheduled-folder.
  OleCheck(section->FindItemByLocation(files[0], entry.put()));
  ASSERT_TRUE(entry);
  std::string name;
  OleCheck(entry->get_Name(&name));
  EXPECT_EQ(name, "News");

  ::kill(service.pid(), SIGTERM);
  // The log is read after the process has ended, when its last lines have been written.
  ASSERT_TRUE(service.Wait(30000));
  EXPECT_NE(ReadFile(tv_log).find("SHUTDOWN : Shutting down"), std::string::npos);
  EXPECT_EQ(props->GetValue(RunTimeSlotNextRecording), 0);
}

}  // namespace
