/*
 * Starts real shells through solvan::process and judges them by what they leave: exit statuses,
 * files, pipe contents and process ids. A test fills the first TChildOptions fields by position
 * (argv, working folder, idle priority) and the others by name; constructing the child starts it.
 * Redirected output is compared after Wait has returned true, when its text is complete. The
 * detached case has no handle to wait on and runs the message loop until the process is reaped.
 */
#include "platform/process/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/loop/message_loop.h"
#include "testing/temp_folder.h"

namespace {

using solvan::process::TChildInput;
using solvan::process::TChildOptions;
using solvan::process::TChildOutput;
using solvan::process::TChildProcess;

// True once the process is gone without trace: ended and reaped, no zombie.
bool Reaped(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT keeps this check from reaping the child itself. A running child or a zombie makes
  // waitid return 0; ECHILD means the caller has no such child any more.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// A file that is missing or cannot be opened reads as "", which the polling loops below rely on.
std::string FileText(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ChildProcessTest, TheChildRunsIdleInItsGroupAndFolderWithNothingButItsArguments) {
  solvan::testing::TempFolder folder("child-process");
  const std::string out = folder.File("out.txt");
  // After the script, "sh" becomes $0, "a b" $1 and "$HOME" $2, so the dollar sign arrives as
  // plain text. In /proc/$$/stat field 5 is the process group, 19 the nice value and 41 the
  // scheduling policy; splitting at blanks works because the name "(sh)" holds none.
  TChildProcess child({{"/bin/sh", "-c",
                        "{ pwd; echo \"$1|$2\"; cut -d' ' -f19,41 /proc/$$/stat; [ \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$ ] "
                        "&& echo leader; read x || echo no-input; ls /proc/self/fd | wc -l; } > " + out,
                        "sh", "a b", "$HOME"},
                       folder.Path(), true});
  ASSERT_TRUE(child.Wait(-1));
  EXPECT_EQ(child.ExitCode(), 0);
  std::istringstream lines(FileText(out));
  std::string line;
  std::getline(lines, line);
  // pwd prints no slash at the end, while Path() has one.
  EXPECT_EQ(line + "/", folder.Path());
  std::getline(lines, line);
  EXPECT_EQ(line, "a b|$HOME");
  std::getline(lines, line);
  std::istringstream fields(line);
  std::string nice, policy;
  fields >> nice >> policy;
  EXPECT_EQ(nice, "19");
  EXPECT_EQ(policy, "5") << "SCHED_IDLE";
  std::getline(lines, line);
  EXPECT_EQ(line, "leader");
  std::getline(lines, line);
  EXPECT_EQ(line, "no-input");
  std::getline(lines, line);
  // ls counts its own descriptors: what the shell would hold for the pipe
  // a moment longer is not counted.
  EXPECT_EQ(line, "4") << "0, 1 (the pipe), 2 and the one ls opens";
}

TEST(ChildProcessTest, ExitCodesAndSignalsAndAMissingProgram) {
  TChildProcess failing({{"/bin/sh", "-c", "exit 3"}, "", false});
  ASSERT_TRUE(failing.Wait(-1));
  EXPECT_EQ(failing.ExitCode(), 3);

  // The shell kills itself, so Wait takes the WIFSIGNALED branch: 128 + 9 = 137.
  TChildProcess killed({{"/bin/sh", "-c", "kill -9 $$"}, "", false});
  ASSERT_TRUE(killed.Wait(-1));
  EXPECT_EQ(killed.ExitCode(), 128 + SIGKILL);

  try {
    TChildProcess missing({{"/nonexistent/program"}, "", false});
    ADD_FAILURE() << "started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

TEST(ChildProcessTest, TerminateEndsTheWholeGroup) {
  solvan::testing::TempFolder folder("child-process");
  const std::string pids = folder.File("pids");
  // The redirection makes the file before echo fills it, so the loop waits for text, not for the
  // file. The shell's final wait keeps it running until Terminate.
  TChildProcess child({{"/bin/sh", "-c", "sleep 30 & echo $! > " + pids + "; wait"}, "", false});
  while (FileText(pids).empty()) ASSERT_FALSE(child.Wait(10));
  const pid_t sleeper = std::stoi(FileText(pids));
  EXPECT_FALSE(child.Wait(50));
  child.Terminate();
  EXPECT_EQ(child.ExitCode(), 128 + SIGTERM);
  // The sleeper was a member of the group: gone (a zombie of init at most).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The sleeper is the shell's child, not this process's, so it cannot be waited for here; signal
  // 0 only asks whether the id still exists.
  while (kill(sleeper, 0) == 0 && FileText("/proc/" + std::to_string(sleeper) + "/stat").find(" Z ") ==
                                      std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_TRUE(kill(sleeper, 0) != 0 ||
              FileText("/proc/" + std::to_string(sleeper) + "/stat").find(" Z ") != std::string::npos);
}

TEST(ChildProcessTest, ThePipesCarryInputAndBothOutputsInTheirOrder) {
  TChildOptions options{{"/bin/sh", "-c", "read a; echo \"got $a\"; echo err >&2; read b || echo eof"}, "", false};
  options.input = TChildInput::Pipe;
  options.output = TChildOutput::Pipe;
  TChildProcess child(options);
  // The shell is blocked in its first read, so the pipe is open and empty: poll finds nothing and
  // the answer is true.
  EXPECT_TRUE(child.ReadAvailable()) << "nothing written yet, and no wait for it";
  EXPECT_EQ(child.Output(), "");
  ASSERT_TRUE(child.WriteInput("x\n"));
  ASSERT_TRUE(child.ReadOutputUntil("got x\n"));
  // A match is looked for after the previous one only.
  child.CloseInput();
  // The first match left matched_ at 6, behind "got x\n". The search goes on from there through
  // "err\neof\n", meets the end of the output and closes it; ReadAllOutput then returns the text
  // already collected.
  EXPECT_FALSE(child.ReadOutputUntil("got x\n"));
  EXPECT_EQ(child.ReadAllOutput(), "got x\nerr\neof\n");
  ASSERT_TRUE(child.Wait(-1));
  EXPECT_EQ(child.ExitCode(), 0);
  // The child is gone: writing fails and does not end the caller.
  EXPECT_FALSE(child.WriteInput("late\n"));
}

TEST(ChildProcessTest, FilesAnEnvironmentAndAProgramFoundInPath) {
  solvan::testing::TempFolder folder("child-process");
  const std::string in = folder.File("in.txt"), out = folder.File("out.txt"), err = folder.File("err.txt");
  folder.Write("in.txt", "from the file\n");
  folder.Write("out.txt", "before\n");
  TChildOptions options{{"sh", "-c", "cat; echo \"$GREETING|$HOME\"; echo oops >&2"}, "", false};
  options.search_path = true;
  options.input = TChildInput::File;
  options.input_file = in;
  options.output = TChildOutput::Files;
  options.output_file = out;
  options.error_file = err;
  // This PATH serves the shell when it looks for cat. The program "sh" itself is looked up in the
  // caller's PATH.
  options.environment = {"GREETING=hello", "PATH=/usr/bin:/bin"};
  TChildProcess child(options);
  ASSERT_TRUE(child.Wait(-1));
  EXPECT_EQ(child.ExitCode(), 0);
  EXPECT_EQ(FileText(out), "before\nfrom the file\nhello|\n") << "appended; only the given environment";
  EXPECT_EQ(FileText(err), "oops\n");

  // A name PATH does not hold, and an input file that is missing.
  TChildOptions unknown{{"no-such-program-anywhere"}, "", false};
  // FindInPath hands the name back unchanged, and posix_spawn then finds no such file.
  unknown.search_path = true;
  TChildOptions no_input{{"/bin/cat"}, "", false};
  no_input.input = TChildInput::File;
  // Here the program exists, but opening its standard input fails before the exec; posix_spawn
  // returns that error the same way.
  no_input.input_file = folder.File("missing.txt");
  for (const TChildOptions& failing : {unknown, no_input}) {
    SCOPED_TRACE(failing.argv[0]);
    try {
      TChildProcess child(failing);
      ADD_FAILURE() << "started";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code().value(), ENOENT);
    }
  }
}

}  // namespace

TEST(ChildProcessTest, SplitParametersQuotesButNeverExpands) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  // The first two texts return before GLib is asked. In the last one the escaped blank joins "a b"
  // into one word, and ";" is an ordinary character.
  const Case cases[] = {
      {"", {}},
      {"  \t", {}},
      {"--ch 005 \"a b\"", {"--ch", "005", "a b"}},
      {"'$HOME' \"$(touch x)\" *", {"$HOME", "$(touch x)", "*"}},
      {"a\\ b c;d", {"a b", "c;d"}},
  };
  for (const Case& c : cases) EXPECT_EQ(solvan::process::SplitParameters(c.text), c.words) << c.text;
  EXPECT_THROW(solvan::process::SplitParameters("\"open"), std::invalid_argument);
}

TEST(ChildProcessTest, ADetachedChildRunsOnAndTheLoopReapsIt) {
  solvan::testing::TempFolder folder("child-detached");
  const std::string go = folder.File("go");
  // The child runs until the file named by $1 exists, so it cannot end before the first Reaped
  // check.
  TChildOptions options{{"/bin/sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done", "sh", go}};
  const pid_t pid = solvan::process::StartDetached(options);
  EXPECT_FALSE(Reaped(pid));
  std::ofstream(go).put('x');
  auto& loop = solvan::loop::MessageLoop::Instance();
  // The watch that StartDetached added reaps the child only while the default main context is
  // being run.
  EXPECT_TRUE(loop.RunUntil([&] { return Reaped(pid); }, 60000)) << "left as a zombie";
  // The constructor throws before a watch is added.
  EXPECT_THROW(solvan::process::StartDetached({{folder.File("missing")}}), std::system_error);
}
