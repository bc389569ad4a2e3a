/*
 * Checks how the player reacts to the system going to sleep and waking, with a pipe in place of
 * each real inhibitor. The fixture gives the player a source that stores the player's handler in a
 * shared record; a test then calls that handler with true for sleep and false for resume. Whether
 * the player still holds its inhibitor is read from the far end of the pipe. The last test uses
 * the real source with a bus address that does not exist.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/session/sleep_watch.h"
#include "players/music/engine/tests/engine_test_env.h"

using solvan::session::ISleepSource;
using Strings = std::vector<std::string>;

namespace {

// Stands in for logind: each inhibitor is a pipe whose far end tells
// whether it is still held; the test announces sleep and resume.
struct TFakeLogind {
  // Set by Subscribe and emptied when the source is destroyed, so an empty handler shows that the
  // watch has ended.
  std::function<void(bool)> handler;
  std::vector<int> far_ends;
  bool refuse = false;

  ~TFakeLogind() {
    for (int fd : far_ends) close(fd);
  }
  // Whether the newest inhibitor is still held.
  bool Held() const {
    if (far_ends.empty()) return false;
    // With a zero timeout poll returns 0 while the write end is open and nothing was written. Once
    // the holder closes it, the hang-up makes poll return 1.
    pollfd p{far_ends.back(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }
};

class TFakeSource : public ISleepSource {
 public:
  explicit TFakeSource(TFakeLogind* logind) : logind_(logind) {}
  ~TFakeSource() override { logind_->handler = nullptr; }
  int Inhibit(std::string* error) override {
    if (logind_->refuse) {
      *error = "Access denied";
      return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    logind_->far_ends.push_back(fds[0]);
    // The caller gets the write end and owns it; closing it is what lets go of the inhibitor. The
    // read end stays in far_ends.
    return fds[1];
  }
  void Subscribe(std::function<void(bool)> handler) override { logind_->handler = std::move(handler); }

 private:
  TFakeLogind* logind_;
};

class SleepWatchTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    player_->SetSleepSourceFactory([this](std::string*) { return std::make_unique<TFakeSource>(&logind_); });
  }
  TFakeLogind logind_;
};

TEST_F(SleepWatchTest, SleepShutsDownAndReleasesTheInhibitorAfterTheDeviceIsFreed) {
  Queue(2, 0);
  player_->SetAPM(true);
  ASSERT_TRUE(logind_.handler);
  EXPECT_TRUE(logind_.Held());
  bool held_while_freeing = false;
  // Samples the pipe in the middle of the release, which proves the order: device first, inhibitor
  // after.
  player_->OnFreeEngine = [&] { held_while_freeing = logind_.Held(); };
  logind_.handler(true);
  EXPECT_TRUE(held_while_freeing);
  EXPECT_FALSE(logind_.Held());
  EXPECT_TRUE(player_->IsShutDown());
  EXPECT_EQ(log_->lines.back(), "Music player shutting down");

  logind_.handler(false);
  EXPECT_FALSE(player_->IsShutDown());
  EXPECT_EQ(log_->lines.back(), "Music player starting");
  EXPECT_EQ(player_->calls, (Strings{"StopOutput", "FreeEngine", "InitEngine"}));
  EXPECT_TRUE(logind_.Held());  // for the next sleep

  player_->SetAPM(false);
  EXPECT_FALSE(logind_.Held());
  EXPECT_FALSE(logind_.handler);
}

TEST_F(SleepWatchTest, AFailureIsLoggedAndTheInhibitorStillGoes) {
  player_->SetAPM(true);
  player_->OnFreeEngine = [] { throw std::runtime_error("device busy"); };
  logind_.handler(true);
  // The exception ends in the log and does not leave the handler.
  EXPECT_EQ(log_->lines.back(), "Exception on APM message : device busy");
  EXPECT_FALSE(logind_.Held());
}

TEST_F(SleepWatchTest, ARefusedInhibitorIsLoggedAndSleepIsStillWatched) {
  logind_.refuse = true;
  player_->SetAPM(true);
  EXPECT_EQ(log_->lines.back(), "No sleep inhibitor : Access denied");
  // Without an inhibitor nothing delays the sleep, but the announcement still shuts the player
  // down.
  logind_.handler(true);
  EXPECT_TRUE(player_->IsShutDown());
}

TEST_F(EngineTest, WithoutASystemBusTheSleepWatchLogsWhyAndDoesNothing) {
  const char* saved = getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // Copied, because setenv may invalidate the pointer getenv returned. The pointer itself still
  // tells an unset variable from an empty one below.
  const std::string kept = saved != nullptr ? saved : "";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/solvan-test-bus", 1);
  player_->SetAPM(true);
  if (saved != nullptr)
    setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
  else
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  // The environment is already restored, so this early exit cannot leave the changed address to
  // later tests.
  ASSERT_FALSE(log_->lines.empty());
  // rfind from position 0 is a prefix test; the reason after the colon may vary.
  EXPECT_EQ(log_->lines.back().rfind("No power notifications : ", 0), 0u) << log_->lines.back();
  EXPECT_TRUE(player_->PowerAware());
  player_->SetAPM(false);
  EXPECT_TRUE(player_->calls.empty());
}

}  // namespace
