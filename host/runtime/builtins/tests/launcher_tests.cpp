/*
 * Tests how the launcher splits parameters, names script files, starts programs and answers the
 * plug-in that asked. Requests go through the test queue; a started probe program leaves its
 * arguments in "args.txt", and the answer comes back as "execute.done", which WaitDone collects by
 * running the loop and delivering the queue. The probe's running time is set through an
 * environment variable that started programs inherit, so it must be set before the request and
 * cleared afterwards.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "host/runtime/builtins/launcher.h"
#include "host/runtime/builtins/tests/builtins_test_env.h"
#include "platform/loop/message_loop.h"

using solvan::oleauto::Variant;
using solvan::loop::MessageLoop;
using solvan::builtins::LaunchArguments;
using solvan::builtins::ScriptFileName;

namespace {

using Clock = std::chrono::steady_clock;

// Quoting follows the shell, but nothing is expanded: quotes group and vanish, neighbouring quoted
// pieces join ('it''s' gives its), and a backslash keeps the next blank or quote. $HOME,
// backquotes, * and | stay plain text. The program comes first even when the parameters are empty
// or blank, and an unclosed quote throws instead of yielding a partial list.
TEST(LaunchArguments, ParamsSplitOnceWithoutExpansion) {
  struct Case {
    const char* params;
    std::vector<std::string> args;
  } cases[] = {
      {R"(a "b c" $HOME;x)", {"prog", "a", "b c", "$HOME;x"}},
      {"", {"prog"}},
      {"   ", {"prog"}},
      {R"('it''s' `id` *.txt > out | x)", {"prog", "its", "`id`", "*.txt", ">", "out", "|", "x"}},
      {R"(a\ b "c\"d")", {"prog", "a b", "c\"d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(LaunchArguments("prog", c.params), c.args) << c.params;
  EXPECT_THROW(LaunchArguments("prog", R"(a "unclosed)"), std::runtime_error);
}

// A bare name is looked for in "scripts/" below the root, while a path with its own folder keeps
// it. The extension is matched without regard to case and otherwise appended, so "intro.txt"
// becomes "intro.txt.solvan-script"; the dot in the folder "a.b" does not count as an extension.
TEST(ScriptFileName, FolderAndExtension) {
  struct Case {
    const char* script;
    const char* file;
  } cases[] = {
      {"intro", "/root/scripts/intro.solvan-script"},
      {"intro.SOLVAN-SCRIPT", "/root/scripts/intro.SOLVAN-SCRIPT"},
      {"intro.txt", "/root/scripts/intro.txt.solvan-script"},
      {"/elsewhere/a.b/intro", "/elsewhere/a.b/intro.solvan-script"},
  };
  for (const auto& c : cases) EXPECT_EQ(ScriptFileName(c.script, "/root/"), c.file) << c.script;
}

class LauncherTest : public BuiltinTest {
 protected:
  void SetUp() override {
    BuiltinTest::SetUp();
    // The asker listens to an unrelated subject, so what it records is what was addressed to it.
    // "behind" listens to the requests themselves and therefore shows whether the launcher let one
    // go on.
    asker_ = AddWatcher("asker", {"nothing"});
    AddWatcher("behind", {"standard-action.*", "script.*"});
    launcher_ = Load(new TProgramLauncherBI());
    // A value inherited from the environment would slow down the probes of tests that do not set
    // one.
    unsetenv("PROBE_SLEEP_MS");
  }
  void TearDown() override {
    unsetenv("PROBE_SLEEP_MS");
    BuiltinTest::TearDown();
  }
  void Execute(std::vector<std::pair<std::string, Variant>> values) {
    Send("standard-action.execute", std::move(values), asker_->Handle());
  }
  // Runs the loop until "execute.done" reached the asker; the time it took in ms, -1 when it never came.
  long WaitDone(int timeout_ms = 5000) {
    // The time counts from this call, not from the request, so a program that is already running
    // has used up part of its sleep.
    const auto start = Clock::now();
    bool done = MessageLoop::Instance().RunUntil(
        [&] {
          // Answers are posted to the queue and reach seen_ on delivery, so each check delivers
          // first. An "execute.done" from an earlier request would also satisfy the check; a test
          // that asks repeatedly clears seen_ before the next request.
          queue_->Deliver();
          for (const auto& s : seen_)
            if (s.Who == "asker" && s.Subject == "execute.done") return true;
          return false;
        },
        timeout_ms);
    return done ? static_cast<long>(
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())
                : -1;
  }
  TTestRecord* asker_ = nullptr;
  TProgramLauncherBI* launcher_ = nullptr;
};

TEST_F(LauncherTest, ProgramGetsExactlyItsArgumentsAndDoneComesAfterItEnds) {
  setenv("PROBE_SLEEP_MS", "300", 1);
  Execute({{"program", Variant(LAUNCH_PROBE)},
           {"params", Variant(R"(a "b c" $HOME;x)")},
           {"dir", Variant(folder_.Path())},
           {"wait", Variant(true)}});
  EXPECT_TRUE(Subjects("behind").empty()) << "the request is consumed";
  const long ms = WaitDone();
  ASSERT_GE(ms, 0);
  // The limit is below the probe's 300 ms because the probe started before WaitDone began to
  // measure.
  EXPECT_GE(ms, 250);
  EXPECT_EQ(folder_.Read("args.txt"), "a\nb c\n$HOME;x\n") << "the program ended before the answer";
}

// The answer is due even when nothing was started: a missing program, an unclosed quote and an
// empty name each lead to "execute.done". The delay counts in seconds and applies to a failed
// start too, so delay 1 must land between 900 and 3000 ms. With "wait" true, a failed start must
// not wait for a program that does not exist.
TEST_F(LauncherTest, WithoutWaitTheAnswerComesAfterTheDelay) {
  struct Case {
    const char* what;
    std::string program, params;
    const char* wait;
    int delay;
    long min_ms, max_ms;
  } cases[] = {
      {"no wait, no delay", LAUNCH_PROBE, "", "false", 0, 0, 900},
      {"no wait, delay 1", LAUNCH_PROBE, "", "False", 1, 900, 3000},
      {"program that cannot start", "/nonexistent/program", "", "true", 1, 900, 3000},
      {"params that do not parse", LAUNCH_PROBE, "\"open", "true", 0, 0, 900},
      {"empty program", "", "", "true", 0, 0, 900},
  };
  for (const auto& c : cases) {
    seen_.clear();
    Execute({{"program", Variant(c.program)},
             {"params", Variant(c.params)},
             {"dir", Variant(folder_.Path())},
             {"wait", Variant(c.wait)},
             {"delay", Variant(std::to_string(c.delay))}});
    const long ms = WaitDone();
    // A missing answer gives -1, which fails even where the minimum is 0.
    EXPECT_GE(ms, c.min_ms) << c.what;
    EXPECT_LE(ms, c.max_ms) << c.what;
  }
}

TEST_F(LauncherTest, WorkingFolderDefaultsToTheProgramsFolder) {
  // The probe is copied into the test folder because the request names no "dir": "args.txt" can
  // turn up there only if the launcher took the program's own folder as the working folder.
  const std::string probe = folder_.Path() + "probe";
  std::filesystem::copy_file(LAUNCH_PROBE, probe);
  std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
  Execute({{"program", Variant(probe)}, {"params", Variant("x")}, {"wait", Variant("1")}});
  ASSERT_GE(WaitDone(), 0);
  EXPECT_EQ(folder_.Read("args.txt"), "x\n");
}

TEST_F(LauncherTest, NoAnswerAfterClosingOrUnloading) {
  Send("plugin.closing", {}, 1, launcher_->Handle());
  // An empty program is otherwise answered at once, so 300 ms of silence shows that closing
  // stopped the answers.
  Execute({{"program", Variant("")}});
  EXPECT_EQ(WaitDone(300), -1);
  // A launcher freed while its thread waits stops the thread and answers nothing.
  Send("plugin.loaded", {}, 1, launcher_->Handle());
  setenv("PROBE_SLEEP_MS", "5000", 1);
  Execute({{"program", Variant(LAUNCH_PROBE)}, {"dir", Variant(folder_.Path())}, {"wait", Variant(true)}});
  EXPECT_EQ(launcher_->RunningCount(), 1);
  const auto start = Clock::now();
  // Resetting the queue frees the launcher with it, so launcher_ must not be used after this. The
  // probe would sleep 5 s; finishing within 2 s shows that the launcher did not wait for it.
  queue_.reset();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// Neither kind of request is consumed, whether or not it can be carried out. Of the three, only
// the script missing from "scripts/" leaves a line in the main log; the existing script and the
// blank file name add none.
TEST_F(LauncherTest, ScriptsAndShellRequestsGoOn) {
  CapturedLogs logs;
  launcher_->RootFolder = folder_.Path();
  folder_.Write("present.solvan-script", "");
  std::filesystem::create_directory(folder_.Path() + "scripts");
  folder_.Write("scripts/present.solvan-script", "");
  Send("script.run", {{"script", Variant("intro")}}, asker_->Handle());
  Send("script.run", {{"script", Variant("present")}}, asker_->Handle());
  Send("standard-action.shell-execute", {{"file", Variant("  ")}}, asker_->Handle());
  EXPECT_EQ(Subjects("behind"),
            (std::vector<std::string>{"script.run", "script.run", "standard-action.shell-execute"}));
  const std::string expected = "FROM BuiltIns.ProgramLauncher (" + std::to_string(launcher_->Handle()) +
                               ") : Unable to run script \"" + folder_.Path() +
                               "scripts/intro.solvan-script\". The file does not exist";
  EXPECT_EQ(logs.Main(), (std::vector<std::string>{expected}));
}

// One network client cannot start hundreds of processes: beyond the limit
// its requests fail with the launcher's error and are answered at once, and
// the requests of the installation's own plug-ins are not held back.
TEST_F(LauncherTest, NetworkRequestsRunAtMostTheLimitAtOnce) {
  CapturedLogs logs;
  TTestRecord* remote = AddWatcher("remote", {"nothing"}, kNetworkPluginKind);
  // The probes sleep longer than the requests and the wait below take, so none ends early and
  // frees a place; that keeps the count of running programs and of refusals exact.
  setenv("PROBE_SLEEP_MS", "5000", 1);
  constexpr int kAsked = 200;
  for (int i = 0; i < kAsked; ++i)
    Send("standard-action.execute", {{"program", Variant(LAUNCH_PROBE)}, {"dir", Variant(folder_.Path())}},
         remote->Handle());
  EXPECT_EQ(launcher_->RunningCount(), solvan::builtins::kMaxNetworkLaunches);
  const auto refusals = logs.Debug();
  const std::string refusal = "Unable to start \"" + std::string(LAUNCH_PROBE) + "\" : " +
                              std::to_string(solvan::builtins::kMaxNetworkLaunches) +
                              " programs started from the network are running";
  EXPECT_EQ(std::count(refusals.begin(), refusals.end(), refusal), kAsked - solvan::builtins::kMaxNetworkLaunches);
  const auto answered = [&] {
    return std::count_if(seen_.begin(), seen_.end(),
                         [](const Seen& s) { return s.Who == "remote" && s.Subject == "execute.done"; });
  };
  MessageLoop::Instance().RunUntil(
      [&] {
        queue_->Deliver();
        return answered() >= kAsked;
      },
      3000);
  EXPECT_EQ(answered(), kAsked) << "every request is answered, a refusal too";

  unsetenv("PROBE_SLEEP_MS");
  // The probe no longer sleeps, so this one can write "args.txt" and end while the network's
  // probes are still asleep. WaitDone looks for the asker's answer and is not misled by those sent
  // to "remote".
  Execute({{"program", Variant(LAUNCH_PROBE)}, {"dir", Variant(folder_.Path())}, {"wait", Variant(true)}});
  EXPECT_GE(WaitDone(), 0) << "a local request still starts";
  EXPECT_TRUE(std::filesystem::exists(folder_.Path() + "args.txt"));
}

// The desktop's default application for a file type opens the file; the
// fixture's application is the probe, registered in a private data folder.
TEST_F(LauncherTest, ShellExecuteOpensWithTheDefaultApplication) {
  setenv("XDG_DATA_HOME", (folder_.Path() + "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (folder_.Path() + "config").c_str(), 1);
  std::filesystem::create_directories(folder_.Path() + "data/applications");
  std::filesystem::create_directories(folder_.Path() + "config");
  folder_.Write("data/applications/solvan-probe.desktop",
                "[Desktop Entry]\nType=Application\nName=Probe\nExec=" + std::string(LAUNCH_PROBE) +
                    " %f\nPath=" + folder_.Path() + "\nMimeType=text/plain;\n");
  folder_.Write("config/mimeapps.list", "[Default Applications]\ntext/plain=solvan-probe.desktop\n");
  const std::string document = folder_.Write("notes with blanks.txt", "text");
  // The blanks around the name must be trimmed, while those inside it must survive: %f hands the
  // path to the probe as a single argument, hence one line in "args.txt".
  Send("standard-action.shell-execute", {{"file", Variant("  " + document + " ")}}, asker_->Handle());
  EXPECT_EQ(Subjects("behind"), (std::vector<std::string>{"standard-action.shell-execute"})) << "not consumed";
  // The probe writes under another name and renames the finished file, so once "args.txt" exists
  // its content is complete.
  MessageLoop::Instance().RunUntil([&] { return std::filesystem::exists(folder_.Path() + "args.txt"); }, 5000);
  EXPECT_EQ(folder_.Read("args.txt"), document + "\n");
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
