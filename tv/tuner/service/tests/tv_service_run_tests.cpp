// The staged tuner service in the program's service role on a fresh
// installation (its configuration seeded from the template) with one file
// tuner playing a generated multiplex: it starts the tuner, says so in
// tv.log, and stops it on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/install_folders.h"
#include "platform/process/child_process.h"
#include "platform/registry/registry.h"
#include "platform/registry/testing.h"
#include "platform/typelib/typelib.h"
#include "testing/in_order.h"
#include "testing/temp_folder.h"
#include "tv/runtime/run_time_props.h"
#include "tv/tuner/devices/testing/multiplex_maker.h"

using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;
using solvan::registry::RegKey;
using solvan::registry::RegRoot;
using solvan::typelib::LoadTypeLibFile;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
  // A file that does not exist reads as an empty text, so the log can be polled before the service
  // has created it.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Within(int seconds, const std::function<bool()>& predicate) {
  // The steady clock is not affected when the system time is set during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look after the deadline, so a change during the final 50 ms pause still counts.
  return predicate();
}

TEST(TunerServiceProgram, TheServiceRoleStartsAndStopsTheTuners) {
  // Stands before the type library is registered and the install key written, and outlives the
  // service, which is declared later.
  solvan::registry::ScopedTestRegistry registry;
  solvan::testing::TempFolder folder("tv-service-run");
  const std::string base = folder.Path();
  for (const char* f : {"root/tv", "data", "plugins/tuner", "library", "run"}) fs::create_directories(base + f);
  // The staged files are found next to the program: its folder is the root of the stage.
  const fs::path stage = fs::path(OVTV_PROGRAM).parent_path();
  fs::copy_file(stage / "wizard.xml", base + "root/wizard.xml");
  fs::create_directory_symlink(stage / "tv/graphs", base + "root/tv/graphs");
  for (const char* f : {"TvTunerService.so", "TvTunerService.plugin"})
    fs::create_symlink(stage / "plugins/TvTunerService" / f, base + "plugins/tuner/" + f);
  const std::string suite = (stage / "SolvanSuite.tlb").string();
  ASSERT_EQ(RegisterTypeLib(LoadTypeLibFile(suite).get(), suite), S_OK);
  RegKey key = RegKey::Create(RegRoot::LocalMachine, solvan::files::kInstallKeyPath);
  // The values end in a slash, so that a file name can be put straight behind them, as in base +
  // "data/" + "tuner-configuration.xml".
  for (const char* f : {"root", "data", "plugins", "library"}) key.SetString(f, base + f + "/");
  ::setenv("SOLVAN_RUNTIME_DIR", (base + "run").c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + base + "no-bus").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  solvan::tv::testing::MakeMultiplex(base + "data/tv/streams/a/", {.frequency_khz = 506000, .services = 2, .seconds = 4});
  // Must be complete before the process starts. The temporary stream closes the file at the end of
  // the statement.
  std::ofstream(base + "data/tuner-configuration.xml")
      << "<?xml version=\"1.0\"?>\n<tuner-config><group lineup=\"1\"><tuner device=\"Solvan File Tuner\" "
         "instance=\"0\" graph=\"file-dvbt\" id=\"file-tuner\"/></group></tuner-config>\n";

  TChildOptions options{{OVTV_PROGRAM, "-service", "-no-splash"}};
  options.idle_priority = false;
  // Sent to files, so that the output can be shown when the start fails, and no pipe can fill up
  // and stall the service.
  options.output = TChildOutput::Files;
  options.output_file = base + "stdout.txt";
  options.error_file = base + "stderr.txt";
  auto service = std::make_unique<TChildProcess>(options);
  const std::string tv_log = base + "data/logs/tv.log";
  // The best profile is the last of the start lines checked below, so once it is there the earlier
  // ones can be read too. On a timeout the message carries tv.log, the program's own log and its
  // error output.
  ASSERT_TRUE(Within(90, [&] { return ReadFile(tv_log).find("  best       :") != std::string::npos; }))
      << ReadFile(tv_log) << ReadFile(base + "data/logs/OVTV.service.log") << ReadFile(base + "stderr.txt");
  EXPECT_TRUE(solvan::testing::InOrder(
      ReadFile(tv_log), {"TV SERVICE STARTING ************************************", "Solvan ", "Timeshift is always on",
                         "All tuners started successfully", "Quality profiles", "  default    : 5000 Kbps",
                         "  best       : 16000 Kbps"}));
  // This process and the service share the runtime folder set above, so the slot written there can
  // be read here. It is not 0 while the tuners are up.
  EXPECT_NE(solvan::tv::NewRunTimeProps()->GetValue(RunTimeSlotTunerStartState), 0);

  ::kill(service->pid(), SIGTERM);
  // Waits for the process to end before the log and the slot are read, since both still change
  // during the shutdown.
  ASSERT_TRUE(service->Wait(60000)) << ReadFile(tv_log);
  EXPECT_TRUE(solvan::testing::InOrder(ReadFile(tv_log), {"Quality profiles", "Restarting services"}));
  // Back at 0 shows that the service took its tuners down in order, and did not just die from the
  // signal with the slot still set.
  EXPECT_EQ(solvan::tv::NewRunTimeProps()->GetValue(RunTimeSlotTunerStartState), 0);
  ::unsetenv("SOLVAN_RUNTIME_DIR");
}

}  // namespace
