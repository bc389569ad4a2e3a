// The run-time property block as two processes of one user see it.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/loop/message_loop.h"
#include "testing/temp_folder.h"
#include "tv/runtime/run_time_props.h"

using solvan::com::ComPtr;
using solvan::loop::MessageLoop;
using solvan::tv::NewRunTimeProps;

namespace {

class RunTimePropsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SOLVAN_RUNTIME_DIR", (folder_.Path() + "run").c_str(), 1); }
  void TearDown() override { unsetenv("SOLVAN_RUNTIME_DIR"); }

  // Runs body in a child process; its exit status.
  template <class F>
  static int InChild(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
      int status = 99;
      try {
        status = body();
      } catch (...) {
      }
      _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  solvan::testing::TempFolder folder_{"run-time-props"};
};

TEST_F(RunTimePropsTest, ValuesAreSharedAndSurviveAnotherOpener) {
  ComPtr<IRunTimeProps> props = NewRunTimeProps();
  EXPECT_EQ(props->GetCount(), 256);
  EXPECT_EQ(props->GetValue(0), 0);
  props->SetValue(0, 1234567);
  props->SetValue(255, -1);
  // Another process opens the block, sees the values and writes one back.
  EXPECT_EQ(InChild([] {
              ComPtr<IRunTimeProps> other = NewRunTimeProps();
              if (other->GetValue(0) != 1234567 || other->GetValue(255) != -1) return 1;
              other->SetValue(2, 1);
              return 0;
            }),
            0);
  EXPECT_EQ(props->GetValue(0), 1234567);
  EXPECT_EQ(props->GetValue(2), 1);
  // After unmapping, reading maps again and sees the current value.
  props->UnmapView();
  EXPECT_EQ(props->GetValue(2), 1);
  props->SetValue(2, 0);
  props->UnmapView();
  EXPECT_EQ(NewRunTimeProps()->GetValue(2), 0);
}

TEST_F(RunTimePropsTest, IndexesOutsideTheBlockFail) {
  ComPtr<IRunTimeProps> props = NewRunTimeProps();
  for (int index : {-1, 256}) {
    try {
      props->GetValue(index);
      ADD_FAILURE() << index;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid MMF index " + std::to_string(index));
    }
    EXPECT_THROW(props->SetValue(index, 1), std::runtime_error);
  }
}

TEST_F(RunTimePropsTest, OnlyAChangedValuePulsesTheEvent) {
  ComPtr<IRunTimeProps> props = NewRunTimeProps();
  // A waiting child is woken by a write of 3 over 0 and not by a write of 3
  // over 3: it reports how many of its two waits were signalled. It says on
  // `up` when it is about to wait and when the first wait ended, and starts
  // the second wait only when told on `down`, so no pulse meant for the first
  // wait can reach the second.
  int up[2], down[2];
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(down), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    close(down[1]);
    ComPtr<IRunTimeProps> other = NewRunTimeProps();
    char c = 'r';
    if (write(up[1], &c, 1) != 1) _exit(98);
    int woken = other->WaitForChange(30000) ? 1 : 0;
    c = 'w';
    if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(98);
    woken += other->WaitForChange(1500) ? 1 : 0;
    _exit(woken * 10 + (other->GetValue(1) == 3 ? 1 : 0));
  }
  close(up[1]);
  close(down[0]);
  char c;
  ASSERT_EQ(read(up[0], &c, 1), 1);
  // The child may not be inside its wait yet: pulse until it reports back.
  pollfd report{up[0], POLLIN, 0};
  do {
    props->SetValue(1, 0);
    props->SetValue(1, 3);
  } while (poll(&report, 1, 20) == 0);
  ASSERT_EQ(read(up[0], &c, 1), 1);
  ASSERT_EQ(write(down[1], &c, 1), 1);
  usleep(100000);
  props->SetValue(1, 3);  // unchanged: no pulse during the child's second wait
  close(up[0]);
  close(down[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 11);
}

TEST_F(RunTimePropsTest, TheChangeHandlerRunsOnTheLoopThread) {
  ComPtr<IRunTimeProps> props = NewRunTimeProps();
  MessageLoop& loop = MessageLoop::Instance();
  ASSERT_TRUE(loop.IsLoopThread());
  int calls = 0;
  bool on_loop = false;
  props->SetChangeNotify([&] {
    ++calls;
    on_loop = loop.IsLoopThread();
  });
  // The watcher may be between two looks: write until it has seen one.
  int value = 0;
  EXPECT_TRUE(loop.RunUntil(
      [&] {
        if (calls == 0) props->SetValue(7, ++value);
        return calls > 0;
      },
      30000));
  EXPECT_TRUE(on_loop);
  props->SetChangeNotify(nullptr);
  const int seen = calls;
  props->SetValue(7, -5);
  loop.RunUntil([] { return false; }, 700);
  EXPECT_EQ(calls, seen);
}

}  // namespace
