// The staged tuner service in the program's service role, on a file tuner
// playing a generated multiplex: on a fresh installation (its configuration
// seeded from the template) it starts and stops the tuner; beside the TV
// engine's schedule manager a schedule a little ahead on the lineup's channel
// is recorded into the recording folder, filed in the library's recordings
// and finished, the recording MPEG-TS of about the schedule's length.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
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
#include "testing/in_order.h"
#include "testing/temp_folder.h"
#include "tv/runtime/run_time_props.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"

using solvan::com::ComLibrary;
using solvan::com::ComPtr;
using solvan::com::CreateComObject;
using solvan::com::LoadComLibrary;
using solvan::objects::OleCheck;
using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::typelib::LoadTypeLibFile;
namespace fs = std::filesystem;

namespace {

// A missing file gives an empty text, so a log can be polled before the service has created it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Asks every 100 ms on the steady clock, which changes of the system time do not touch. The last
// call after the deadline catches a condition that came true during the final sleep.
bool Within(int seconds, const std::function<bool()>& predicate) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return predicate();
}

// The text and its ending NUL must fit the 32 bytes; the longest format used here needs 20.
std::string LocalText(std::time_t t, const char* format) {
  char buf[32];
  std::strftime(buf, sizeof buf, format, std::localtime(&t));
  return buf;
}

// Lays out an installation in a temporary folder, with the registry, the type libraries, linked
// plugins, a generated stream and a tuner configuration, and runs the real programs on it as child
// processes. The tests judge them by their log, the listings database, the recorded file and the
// media library.
class TunerServiceProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"root/tv", "data", "plugins/tv", "plugins/tuner", "library", "run", "rec", "ts"})
      fs::create_directories(base_ + f);
    const fs::path stage = fs::path(OVTV_PROGRAM).parent_path();
    fs::copy_file(stage / "wizard.xml", base_ + "root/wizard.xml");
    fs::create_directory_symlink(stage / "tv/graphs", base_ + "root/tv/graphs");
    for (const char* tlb : {"SolvanSuite.tlb", "plugins/SolvanTV/SolvanTV.tlb"}) {
      const std::string file = (stage / tlb).string();
      ASSERT_EQ(RegisterTypeLib(LoadTypeLibFile(file).get(), file), S_OK);
    }
    // The install key sends the programs to the test's own folders, so tv.log appears below base_.
    // The children inherit the environment set next; its bus address names a socket that is never
    // made, so the tuner manager finds no system bus and does no power handling.
    RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
    for (const char* f : {"root", "data", "plugins", "library"}) key.SetString(f, base_ + f + "/");
    ::setenv("SOLVAN_RUNTIME_DIR", (base_ + "run").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + base_ + "no-bus").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // The library server is loaded into the test process too, because the recording test opens the
    // media library itself. library_ holds it until TearDown.
    library_ = LoadComLibrary(SOLVAN_LIBRARY_SERVER);
    ASSERT_EQ(library_->register_server()(), S_OK);

    for (const char* f : {"SolvanTV.so", "SolvanTV.tlb", "SolvanTV.plugin"})
      fs::create_symlink(stage / "plugins/SolvanTV" / f, base_ + "plugins/tv/" + f);
    for (const char* f : {"TvTunerService.so", "TvTunerService.plugin"})
      fs::create_symlink(stage / "plugins/TvTunerService" / f, base_ + "plugins/tuner/" + f);
    // The channel made in ConfigureRecordings must name the same 506000 kHz. A recording of a
    // minute lasts far longer than these 4 seconds of stream.
    solvan::tv::testing::MakeMultiplex(base_ + "data/tv/streams/a/",
                                       {.frequency_khz = 506000, .services = 2, .seconds = 4});
    // Lineup 1 here goes with the listings.1.dat that ConfigureRecordings uses. No
    // configuration.xml is written at this point, which is what makes the first test a fresh
    // installation.
    std::ofstream(base_ + "data/tuner-configuration.xml")
        << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" "
           "instance=\"0\" graph=\"file-dvbt\" id=\"file-tuner\"/></group></tuner-config>\n";
  }
  void TearDown() override {
    children_.clear();  // ends any still running
    library_ = nullptr;
    ::unsetenv("SOLVAN_RUNTIME_DIR");
  }

  // The schedule manager and the tuner service in the service instance, with
  // the test's folders, and a lineup whose channel is the multiplex's first
  // service.
  void ConfigureRecordings() {
    // Has to run before the service is spawned, which reads these settings when it starts.
    // Recordings go to rec/ and the time-shift buffer to ts/, both below base_.
    std::ofstream(base_ + "data/configuration.xml")
        << "<?xml version=\"1.0\"?><configuration><general><plugin-properties>"
           "<plugin-property name=\"service-enabled\">True</plugin-property></plugin-properties></general>"
           "<users/><menu/><plugins><plugin plugin-id=\""
        << kCLSIDText_TVScheduleManagerPlugin
        << "\"><plugin-properties><plugin-property name=\"service-mode\">True</plugin-property>"
           "<plugin-property name=\"min-free-space\">0</plugin-property></plugin-properties></plugin>"
           "<plugin plugin-id=\""
        << kCLSIDText_TVService
        << "\"><plugin-properties><plugin-property name=\"service-mode\">True</plugin-property>"
           "<plugin-property name=\"ts-folder\">"
        << base_ << "ts/</plugin-property><plugin-property name=\"scheduled-folder\">" << base_
        << "rec/</plugin-property></plugin-properties></plugin></plugins></configuration>";
    // The lineup comes before the channel, since it provides the listings file that put-channel
    // writes to.
    ASSERT_EQ(Run(TVENGINE_PROGRAM, {"lineup-new", "Home", "{00000000-0000-0000-0000-000000000001}"}), 0);
    listings_ = base_ + "data/tv/listings.1.dat";
    ASSERT_EQ(Run(TVENGINE_PROGRAM, {"put-channel", listings_, "ExternalID=C1", "Number=1", "ShortName=ONE",
                                     "Frequency=dvbt:506000:8:-1:-1:1"}),
              0);
  }

  // Puts the program in front as its own first argument. The returned reference stays valid while
  // further children are added, because the vector holds pointers and not the processes
  // themselves.
  TChildProcess& Spawn(const std::string& program, std::vector<std::string> args,
                       const std::string& output = "stdout.txt") {
    args.insert(args.begin(), program);
    TChildOptions options{std::move(args)};
    // At idle priority a child would get only spare processor time, and the tests wait with time
    // limits.
    options.idle_priority = false;
    options.output = TChildOutput::Files;
    options.output_file = base_ + output;
    options.error_file = base_ + "stderr.txt";
    return *children_.emplace_back(std::make_unique<TChildProcess>(options));
  }
  int Run(const std::string& program, std::vector<std::string> args, const std::string& output = "stdout.txt") {
    // The old output goes first, so a program that writes nothing cannot pass off an earlier
    // result as its own.
    fs::remove(base_ + output);
    TChildProcess& tool = Spawn(program, std::move(args), output);
    // Waits without a limit, so it is meant for tools that end by themselves; the service is
    // started with Spawn.
    tool.Wait(-1);
    return tool.ExitCode();
  }
  // The exit code is dropped; a failing tool shows itself by the wrong text. The separate output
  // file leaves stdout.txt alone.
  std::string Output(const std::string& program, std::vector<std::string> args) {
    Run(program, std::move(args), "output.txt");
    return ReadFile(base_ + "output.txt");
  }

  // The order matters: base_ is made from folder_, and since members are destroyed in reverse, the
  // children go before the folder and the registry they use.
  solvan::registry::ScopedTestRegistry registry_;
  solvan::testing::TempFolder folder_{"scheduled-recording"};
  std::string base_ = folder_.Path();
  std::string listings_;
  std::shared_ptr<ComLibrary> library_;
  std::vector<std::unique_ptr<TChildProcess>> children_;
};

TEST_F(TunerServiceProgram, AFreshInstallationStartsAndStopsTheTuners) {
  TChildProcess& service = Spawn(OVTV_PROGRAM, {"-service", "-no-splash"});
  const std::string tv_log = base_ + "data/logs/tv.log";
  // The "best" line is the last one the check below looks for, so once it is there the earlier
  // ones can be read without a further wait.
  ASSERT_TRUE(Within(90, [&] { return ReadFile(tv_log).find("  best       :") != std::string::npos; }))
      << ReadFile(tv_log) << ReadFile(base_ + "data/logs/OVTV.service.log") << ReadFile(base_ + "stderr.txt");
  EXPECT_TRUE(solvan::testing::InOrder(
      ReadFile(tv_log), {"TV SERVICE STARTING ************************************", "Solvan ", "Timeshift is always on",
                         "All tuners started successfully", "Quality profiles", "  default    : 5000 Kbps",
                         "  best       : 16000 Kbps"}));
  // Read from the test's process while the service runs, so this also shows that the value crosses
  // processes. After the stop the same slot must be back at 0.
  EXPECT_NE(solvan::tv::NewRunTimeProps()->GetValue(RunTimeSlotTunerStartState), 0);

  ::kill(service.pid(), SIGTERM);
  ASSERT_TRUE(service.Wait(60000)) << ReadFile(tv_log);
  // A stop by SIGTERM also logs "Restarting services", though the process ends.
  EXPECT_TRUE(solvan::testing::InOrder(ReadFile(tv_log), {"Quality profiles", "Restarting services"}));
  EXPECT_EQ(solvan::tv::NewRunTimeProps()->GetValue(RunTimeSlotTunerStartState), 0);
}

TEST_F(TunerServiceProgram, AScheduleIsRecordedFiledAndFinished) {
  // A failed ASSERT inside the helper only leaves the helper; this wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(ConfigureRecordings());
  TChildProcess& service = Spawn(OVTV_PROGRAM, {"-service", "-no-splash"});
  const std::string tv_log = base_ + "data/logs/tv.log";
  // Scheduler and tuners are waited for together, so the test does not depend on which of them is
  // ready first.
  ASSERT_TRUE(Within(90, [&] {
    const std::string log = ReadFile(tv_log);
    return log.find("STARTUP : Starting scheduler") != std::string::npos &&
           log.find("  best       :") != std::string::npos;
  })) << ReadFile(tv_log) << ReadFile(base_ + "data/logs/OVTV.service.log") << ReadFile(base_ + "stderr.txt");
  ASSERT_NE(ReadFile(tv_log).find("All tuners started successfully"), std::string::npos) << ReadFile(tv_log);

  // A programme of the guide and its schedule: a minute, starting at the
  // first whole minute at least a minute and a half ahead.
  const std::time_t start = (std::time(nullptr) + 90 + 59) / 60 * 60;
  const std::time_t end = start + 60;
  const std::string put = Output(TVENGINE_PROGRAM, {"put-program", listings_, "ChannelExternalID=C1",
                                                    "StartTime=" + LocalText(start, "%Y-%m-%d %H:%M"),
                                                    "EndTime=" + LocalText(end, "%Y-%m-%d %H:%M"), "Title=News"});
  std::smatch id;
  // The match points into put, which therefore has to stay alive and unchanged while id is used.
  ASSERT_TRUE(std::regex_search(put, id, std::regex("\nid ([0-9]+)\n"))) << put;
  // The programme's id ties the schedule to the guide entry, which the check of the recorded
  // programme's key relies on.
  ASSERT_EQ(Run(TVENGINE_PROGRAM, {"add", listings_, LocalText(start, "%Y-%m-%d %H:%M:%S"),
                                   LocalText(end, "%Y-%m-%d %H:%M:%S"), "title=News", "channel=1",
                                   "program=" + id[1].str()}),
            0)
      << ReadFile(base_ + "stdout.txt");
  // The limit is the time left until the schedule ends plus two minutes for stopping and filing.
  ASSERT_TRUE(Within(static_cast<int>(end - std::time(nullptr)) + 120, [&] {
    return ReadFile(tv_log).find("FINISHED : Recording finished") != std::string::npos;
  })) << ReadFile(tv_log);
  // The quoted path is left open after "rec/", so the folder is checked but not the file name.
  EXPECT_TRUE(solvan::testing::InOrder(
      ReadFile(tv_log), {"START : Start recording", "START RECORDING : News", "Started recording on tuner 0 to \"" + base_ + "rec/",
                         "STARTED", "STOP : Stop recording", "Finished recording on tuner 0 to \"" + base_ + "rec/",
                         "FINISHED : Recording finished"}));
  EXPECT_EQ(ReadFile(tv_log).find("is not from the tuner service"), std::string::npos);

  // A finished schedule stays in the table, marked as deleted by the system with its reason. The
  // sqlite3 tool separates columns with "|" and ends the row with a newline.
  EXPECT_EQ(Output(SOLVAN_SQLITE3, {listings_, "select title , deleted , deleted_by , reason from schedules"}),
            "News|1|System|Finished\n");
  // Both outputs keep their newline, so they can be compared whole. The check for an empty key
  // matters because two empty results would be equal.
  const std::string key = Output(SOLVAN_SQLITE3, {listings_, "select external_id from programs"});
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(Output(SOLVAN_SQLITE3, {listings_, "select equality_key from recorded_programs"}), key);

  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(base_ + "rec"))
    if (e.path().extension() == ".dvr-ms") files.push_back(e.path().string());
  // Exactly one file: a recording started again under a numbered name would show up as a second.
  ASSERT_EQ(files.size(), 1u);
  const std::string discovered = Output(GST_DISCOVERER, {files[0]});
  // The content is a transport stream in spite of the .dvr-ms extension.
  EXPECT_NE(discovered.find("container #0: MPEG-2 Transport Stream"), std::string::npos) << discovered;
  std::smatch duration;
  ASSERT_TRUE(std::regex_search(discovered, duration, std::regex("Duration: ([0-9]+):([0-9]+):([0-9.]+)")))
      << discovered;
  // Hours, minutes and seconds are added up, the seconds with their fraction: 0:01:00.5 gives
  // 60.5.
  const double seconds = std::stoi(duration[1]) * 3600 + std::stoi(duration[2]) * 60 + std::stod(duration[3]);
  // Accepts 45 to 75 seconds, since starting and stopping are not exact to the second.
  EXPECT_NEAR(seconds, 60, 15) << discovered;

  // The library is opened here while the service is still running. These pointers are released
  // when the test body ends, before TearDown lets go of the library server they come from.
  ComPtr<ISolvanLibrary> library = CreateComObject<ISolvanLibrary>(CLSID_MediaLibrary);
  ComPtr<ISLSection> section;
  OleCheck(library->OpenSection("SolvanTVRecordings", VARIANT_FALSE, section.put()));
  ASSERT_TRUE(section);
  ComPtr<ISLItem> entry;
  // Searching by the path found on disk ties the library entry to this very file. OleCheck covers
  // a failed call, the ASSERT a call that succeeds without an item.
  OleCheck(section->FindItemByLocation(files[0], entry.put()));
  ASSERT_TRUE(entry);
  std::string name;
  OleCheck(entry->get_Name(&name));
  EXPECT_EQ(name, "News");

  ::kill(service.pid(), SIGTERM);
  EXPECT_TRUE(service.Wait(60000)) << ReadFile(tv_log);
  // The service is stopped only after the recording has finished, so the two lines must appear in
  // this order.
  EXPECT_TRUE(solvan::testing::InOrder(ReadFile(tv_log), {"FINISHED : Recording finished", "Restarting services"}));
}

}  // namespace
