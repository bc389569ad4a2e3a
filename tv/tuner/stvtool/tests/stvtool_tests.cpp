// The tuner's test program, run as a user runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "testing/temp_folder.h"
#include "tv/tuner/devices/testing/section_writer.h"

// The cases name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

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

TEST(StvTool, TablesShowsWhatAMultiplexFileCarries) {
  using namespace solvan::tv::testing;
  solvan::testing::TempFolder folder("stvtool");
  const std::string file = folder.File("506000.ts");
  WriteBytes(file, SectionMultiplex({{0x00, PatSection(7, {{1, 0x101}})},
                                     {0x11, SdtSection(7, 0x2114, {{.sid = 1, .provider = "P", .name = "One"}})},
                                     {0x1FFB, TvctSection(7, {{.short_name = u"KQED", .major = 9, .minor = 1}})}},
                                    400));
  auto [status, out] = RunStvtool("tables '" + file + "'");
  ASSERT_EQ(status, 0);
  EXPECT_NE(out.find("PAT TSID 7\n  program 1 PID 257\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SID 1 type 1 (digital television service) free-CA 0 : \"One\" from \"P\""), std::string::npos)
      << out;
  EXPECT_NE(out.find("9.1 \"KQED\""), std::string::npos) << out;
  EXPECT_EQ(RunStvtool("tables '" + folder.File("none.ts") + "'").first, 1);
}

TEST(StvTool, GraphBuildsRunsAndPrintsAGraphFile) {
  solvan::testing::TempFolder folder("stvtool-graph");
  const std::string file =
      folder.Write("plain.stv-graph",
                   "<graph><sink><filter id=\"Q\" category=\"AUDIODECODER\" name=\"videotestsrc\"/>"
                   "<filter id=\"S\" category=\"VIDEODECODER\" name=\"fakesink\"/>"
                   "<connect output_filter=\"Q\" output_pin=\"src\" input_filter=\"S\" input_pin=\"sink\"/>"
                   "</sink></graph>");
  auto [status, out] = RunStvtool("graph '" + file + "'");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("filter Q category AUDIODECODER name \"videotestsrc\" connected\n"), std::string::npos) << out;
  EXPECT_NE(out.find("all connected: yes\nrunning: yes\n"), std::string::npos) << out;
  EXPECT_EQ(RunStvtool("graph '" + folder.File("none.stv-graph") + "'").first, 1);
}

TEST(StvTool, WrongArgumentsPrintUsage) {
  EXPECT_EQ(RunStvtool("channel").first, 2);
  EXPECT_EQ(RunStvtool("make-multiplex /tmp --services x").first, 2);
  EXPECT_EQ(RunStvtool("make-multiplex /tmp --colour 3").first, 2);
}

}  // namespace
