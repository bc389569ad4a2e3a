/*
 * Checks the two marker files through which something outside the program can refuse its start or
 * end it while it runs. The fixture gives each test a private runtime folder, and a marker counts
 * by merely existing there. Some tests call the functions in this process, with the shared message
 * loop turning; others start the probe program, which shares the folder, and judge it by its exit
 * status or its log. The watcher hands its quit request to the loop, so nothing is asked until the
 * loop runs.
 */
#include "host/runtime/ipc/outside_quit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/loop/message_loop.h"
#include "platform/process/child_process.h"
#include "testing/temp_folder.h"

using solvan::loop::MessageLoop;
using solvan::ipc::CanStartMarkerPath;
using solvan::ipc::KillSwitchWatching;
using solvan::ipc::StartIsBlocked;
using solvan::ipc::kCanStartMarker;
using solvan::ipc::kKillSwitchMarker;
using solvan::process::TChildOptions;
using solvan::process::TChildProcess;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class RuntimeFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_);
    fs::permissions(dir_, fs::perms::owner_all);
    ::setenv("SOLVAN_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // Stops the watcher before the variable and the folder it depends on go away. It also clears
    // the way for the next test, since a second start would keep the old watcher.
    StopKillSwitch();
    ::unsetenv("SOLVAN_RUNTIME_DIR");
  }
  void Touch(std::string_view marker) { std::ofstream(dir_ / std::string(marker)); }
  solvan::testing::TempFolder folder_{"solvan-quit"};
  fs::path dir_ = folder_.File("run");
};

// The probe program started with the arguments.
std::unique_ptr<TChildProcess> StartProbe(const std::vector<std::string>& args) {
  TChildOptions options{{QUIT_PROBE}, "", false};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return std::make_unique<TChildProcess>(options);
}

// Runs the probe program; answers its exit status (-1 when it did not end in
// time: it is ended then).
int RunProbe(const std::vector<std::string>& args, int timeout_ms) {
  std::unique_ptr<TChildProcess> probe = StartProbe(args);
  return probe->Wait(timeout_ms) ? probe->ExitCode() : -1;
}

}  // namespace

TEST_F(RuntimeFolderTest, StartBlockingMarker) {
  EXPECT_TRUE(CanStart());
  EXPECT_FALSE(StartIsBlocked(true));
  // The marker works against its name: while the file exists, starting is not allowed.
  Touch(kCanStartMarker);
  EXPECT_EQ(CanStartMarkerPath(), (dir_ / "solvan.can-start").string());
  EXPECT_FALSE(CanStart());
  // A refused service instance ends quietly, showing nothing.
  EXPECT_TRUE(StartIsBlocked(true));
  // The probe exits with 3 when refused and 0 when allowed. One that hangs gives -1, so it cannot
  // pass for either.
  EXPECT_EQ(RunProbe({"start", "service"}, 60000), 3);
  fs::remove(dir_ / std::string(kCanStartMarker));
  EXPECT_EQ(RunProbe({"start", "service"}, 60000), 0);

  // A runtime folder that cannot be used allows the start.
  std::ofstream(dir_ / "not-a-folder");
  ::setenv("SOLVAN_RUNTIME_DIR", (dir_ / "not-a-folder").c_str(), 1);
  EXPECT_TRUE(CanStart());
}

TEST_F(RuntimeFolderTest, QuitMarkerEndsTheRunningLoop) {
  MessageLoop& loop = MessageLoop::Instance();
  // Counts 1 for the first callback and 100 for the second, so exactly 1 at the end shows that the
  // first ran once and the second never did.
  int quits = 0;
  StartKillSwitch([&] {
    ++quits;
    loop.Quit();
  });
  ASSERT_TRUE(KillSwitchWatching());
  StartKillSwitch([&] { quits += 100; });  // a second start keeps the first watcher

  Clock::time_point touched;
  std::thread outside([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Written by the other thread and read only after the join, which makes the plain variable
    // good to use here.
    touched = Clock::now();
    Touch(kKillSwitchMarker);
  });
  // A safety net: the loop ends after 5 s whatever happens.
  auto guard = loop.AddTimer(5000, false, [&] { loop.Quit(); });
  loop.Run();
  auto ended = Clock::now();
  outside.join();
  // The loop is shared by the whole process, so a timer left behind would end a later test's run.
  loop.KillTimer(guard);
  EXPECT_EQ(quits, 1);
  // If the safety net had ended the loop, about 4850 ms would lie between the touch at 150 ms and
  // the end at 5000 ms, which is over this limit.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - touched).count(), 4000);
  EXPECT_FALSE(KillSwitchWatching()) << "the watcher ends after its one request";
}

TEST_F(RuntimeFolderTest, QuitMarkerPresentAtStartEndsAtTheFirstTurn) {
  Touch(kKillSwitchMarker);
  MessageLoop& loop = MessageLoop::Instance();
  bool asked = false;
  StartKillSwitch([&] {
    asked = true;
    loop.Quit();
  });
  // With the marker already there no watcher stays active; the request is simply queued for the
  // loop.
  EXPECT_FALSE(KillSwitchWatching());
  EXPECT_FALSE(asked) << "the request waits for the loop";
  auto guard = loop.AddTimer(5000, false, [&] { loop.Quit(); });
  auto start = Clock::now();
  loop.Run();
  loop.KillTimer(guard);
  EXPECT_TRUE(asked);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 4000);
}

TEST_F(RuntimeFolderTest, ProgramEndsWithANormalShutdownLog) {
  const std::string log = (dir_ / "probe.log").string(), ready = (dir_ / "ready").string();
  std::unique_ptr<TChildProcess> probe = StartProbe({"run", log, ready});
  auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!fs::exists(ready) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The probe writes this file from a task posted to its loop, so its existence shows that the
  // watcher has started and the loop is turning.
  ASSERT_TRUE(fs::exists(ready));
  auto touched = Clock::now();
  Touch(kKillSwitchMarker);
  // Start and end share one 10 s deadline: a probe ready after 3 s has 7 s left to finish. A
  // deadline already passed becomes 0 below, not a negative time-out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  const bool ended = probe->Wait(static_cast<int>(std::max<int64_t>(left, 0)));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - touched).count();
  ASSERT_TRUE(ended) << "the probe did not end";
  EXPECT_EQ(probe->ExitCode(), 0);
  // Loose on purpose: a loaded machine delays the probe's exit, while a
  // watcher that stopped noticing the marker would miss the 10 s deadline.
  EXPECT_LT(took, 5000);
  std::ifstream in(log);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  EXPECT_NE(text.find("Ready."), std::string::npos);
  size_t closing = text.find("closing");
  ASSERT_NE(closing, std::string::npos) << text;
  // Searched from "closing" onwards, so the two lines must also stand in the order of a normal
  // shutdown.
  EXPECT_NE(text.find("Closed", closing), std::string::npos) << text;
}
