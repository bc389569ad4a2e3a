/*
 * Tests the changer that runs an external program for each channel change, using a shell script as
 * that program. The script reports its process id, working folder and arguments through out.txt
 * and then stays alive until the test creates "go". That gives a test a window in which the child
 * is surely running, and a moment from which its end can be awaited through the message loop. The
 * two process probes only look at the child and never collect it.
 */
#include "tv/tuner/library/changers/exe_channel_changer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/loop/message_loop.h"
#include "testing/temp_folder.h"
#include "tv/tuner/library/changers/tests/changer_properties.h"

namespace {

using namespace solvan::tv::changers;

// Writes its id, its folder and its arguments to out.txt beside itself, then
// waits until a file "go" shows there (or its folder is gone).
constexpr const char* kStandIn =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "{ echo $$; pwd -P; printf '%s\\n' \"$@\"; } > \"$here/out.tmp\" && mv \"$here/out.tmp\" \"$here/out.txt\"\n"
    "while [ -d \"$here\" ] && [ ! -e \"$here/go\" ]; do sleep 0.01; done\n";

class ExeChangerTest : public ::testing::Test {
 protected:
  // The script is written and closed before the mode is set, because the stream is a temporary
  // that ends with its statement. With executable false the file exists but has no execute bit,
  // which separates the existence check from the later failure to run.
  std::string WriteStandIn(bool executable = true) {
    const std::string script = folder_.File("changer.sh");
    std::ofstream(script) << kStandIn;
    if (executable) chmod(script.c_str(), 0700);
    return script;
  }

  // The lines the stand-in wrote; waits for them (it runs on while the
  // changer has long returned).
  std::vector<std::string> StandInLines() {
    const std::string out = folder_.File("out.txt");
    // Waits at most 6000 times 10 ms, about a minute. On a timeout the list comes back empty, so
    // callers assert the line count before they index into it. The script renames out.tmp to
    // out.txt when complete, so a file that exists is never half written.
    for (int i = 0; i < 6000 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  solvan::testing::TempFolder folder_{"exe-changer"};
};

// ECHILD means the pid is no longer a child of this process, so its exit status has been
// collected. WNOWAIT leaves a zombie in place; without it the probe would do the reaping that the
// test wants to see done elsewhere.
bool Reaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD;
}

// True while the child runs (not ended, so not yet a zombie either).
bool Running(pid_t pid) {
  siginfo_t info{};
  // With WNOHANG, waitid also answers 0 when nothing has ended yet, and then si_pid stays 0. A
  // zombie would fill in its pid.
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

TEST_F(ExeChangerTest, StartsTheProgramInItsFolderWithoutWaitingAndTheLoopReapsIt) {
  const std::string script = WriteStandIn();
  auto changer = CreateChannelChanger(Properties({{"channel-changer", "exe"},
                                                  {"exe-changer-file", script},
                                                  {"exe-changer-params", "--ch {CHANNEL} {channel} \"a b\""}})
                                          .get());
  // No channel-digits is given, so the default of three applies and 5 becomes "005" for both
  // spellings of the placeholder.
  changer->SetChannel(5);
  EXPECT_EQ(changer->GetChannel(), 5);
  const std::vector<std::string> lines = StandInLines();
  // Six lines are the pid, the folder and four arguments; the quoted "a b" counts as one.
  ASSERT_EQ(lines.size(), 6u);
  const pid_t pid = std::stoi(lines[0]);
  // The script prints its folder with pwd -P, which resolves symbolic links, so the expected path
  // has to be canonical too.
  EXPECT_EQ(lines[1], std::filesystem::canonical(folder_.Path()).string());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"--ch", "005", "005", "a b"}));
  // Returned while the stand-in still waits for its go.
  EXPECT_TRUE(Running(pid));

  // Creating the file is what ends the script's loop; the child must then vanish while the message
  // loop runs.
  std::ofstream(folder_.File("go")).put('x');
  EXPECT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil([&] { return Reaped(pid); }, 60000))
      << "left as a zombie";
}

TEST_F(ExeChangerTest, ParametersReachTheProgramAsTextNeverThroughAShell) {
  const std::string script = WriteStandIn();
  auto changer = CreateChannelChanger(Properties({{"channel-changer", "exe"},
                                                  {"exe-changer-file", script},
                                                  {"exe-changer-params", "\"$(touch x)\" $HOME;touch y"}})
                                          .get());
  changer->SetChannel(12);
  const std::vector<std::string> lines = StandInLines();
  ASSERT_EQ(lines.size(), 5u);
  // Quotes group and blanks split, but "$", "(" and ";" are ordinary characters, so "$HOME;touch"
  // arrives as a single unexpanded word.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
            (std::vector<std::string>{"$(touch x)", "$HOME;touch", "y"}));
  std::ofstream(folder_.File("go")).put('x');
  EXPECT_TRUE(solvan::loop::MessageLoop::Instance().RunUntil([&] { return Reaped(std::stoi(lines[0])); }, 60000));
  // The child has ended by now, so a file that a shell had created in the working folder would
  // already be here.
  EXPECT_FALSE(std::filesystem::exists(folder_.File("x")));
  EXPECT_FALSE(std::filesystem::exists(folder_.File("y")));
}

TEST_F(ExeChangerTest, AMissingProgramFailsAtConstructionAndOneThatCannotRunAtTheChange) {
  EXPECT_EQ(FailureOf([] { CreateChannelChanger(Properties({{"channel-changer", "exe"}}).get()); }),
            "Invalid channel changer exe");
  const std::string missing = folder_.File("missing.sh");
  EXPECT_EQ(FailureOf([&] {
              CreateChannelChanger(
                  Properties({{"channel-changer", "exe"}, {"exe-changer-file", missing}}).get());
            }),
            "Channel changer exe \"" + missing + "\" does not exist");

  // The file exists, so construction succeeds, and the missing execute bit only shows when
  // SetChannel tries to start it.
  const std::string script = WriteStandIn(false);
  auto changer = CreateChannelChanger(
      Properties({{"channel-changer", "exe"}, {"exe-changer-file", script}, {"exe-changer-params", "-c {channel}"}})
          .get());
  EXPECT_EQ(FailureOf([&] { changer->SetChannel(7); }),
            "Failed to execute channel changer \"" + script + " -c 007\" : Permission denied");
  // A failed change leaves the channel at its initial -1.
  EXPECT_EQ(changer->GetChannel(), -1);
  // An unclosed quote is not refused at construction either. Only the start of the message is
  // compared, which leaves the reason after it open.
  auto unbalanced = CreateChannelChanger(
      Properties({{"channel-changer", "exe"}, {"exe-changer-file", script}, {"exe-changer-params", "\"open"}}).get());
  EXPECT_NE(FailureOf([&] { unbalanced->SetChannel(7); }).find("Failed to execute channel changer \""), std::string::npos);
}

}  // namespace
