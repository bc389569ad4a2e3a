// The tuner's test program, run as a user runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

// Exit status and standard output of stvtool with the arguments (quoted).
std::pair<int, std::string> RunStvtool(const std::string& args) {
  std::string out;
  FILE* pipe = popen((std::string(SOLVAN_STVTOOL) + " " + args + " 2>/dev/null").c_str(), "r");
  if (!pipe) return {-1, out};
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(StvTool, ChannelShowsKindTextDisplayAndFields) {
  auto [status, out] = RunStvtool("channel 'DVBS:11000:2:275'");
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("kind: dvbs\n"), std::string::npos) << out;
  EXPECT_NE(out.find("text: dvbs:11000:2:275:-1:"), std::string::npos) << out;
  EXPECT_NE(out.find("display: 11 (Polarisation: V, 275 ks/sec)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("field 20: -1\n"), std::string::npos) << out;
}

TEST(StvTool, WrongArgumentsPrintUsage) { EXPECT_EQ(RunStvtool("channel").first, 2); }

}  // namespace
